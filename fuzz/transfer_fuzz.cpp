// Fuzzes what the transfers do with a server's answers: status codes, the
// Content-Length and Content-Range texts, body chunks and failing steps, fed
// to the size probe, the text fetch and the download over fake services.
// Checks beyond the sanitizers: 0 only when the download's file has exactly
// the expected size, and a fetch that fails leaves the caller's text alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

#include "tests/transfer/FakeServices.h"
#include "transfer/HttpTransfer.h"

namespace {

using fakes::Exchange;
using fakes::Step;

Exchange MakeExchange(FuzzedDataProvider& data) {
  Exchange exchange;
  exchange.failAt =
      static_cast<Step>(data.ConsumeIntegralInRange<int>(0, 14));  // beyond Read: none
  if (exchange.failAt > Step::Read) exchange.failAt = Step::None;
  exchange.error = data.ConsumeIntegralInRange<std::uint32_t>(0, 20000);
  exchange.status = data.ConsumeBool() ? (data.ConsumeBool() ? 200u : 206u)
                                       : data.ConsumeIntegralInRange<std::uint32_t>(0, 999);
  if (data.ConsumeBool()) exchange.contentLength = data.ConsumeRandomLengthString(32);
  if (data.ConsumeBool()) exchange.contentRange = data.ConsumeRandomLengthString(48);
  const int chunks = data.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < chunks; ++i) {
    exchange.body.push_back(
        {data.ConsumeRandomLengthString(600), data.ConsumeIntegralInRange<std::uint32_t>(0, 40)});
  }
  exchange.failAfterChunks = data.ConsumeIntegralInRange<std::size_t>(0, 4);
  return exchange;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  fakes::Events events;
  fakes::FakeClock clock;
  fakes::FakeHttp http(events, clock);
  fakes::FakeFiles files(events);
  files.folders = {L"/d"};
  CTransfer transfer(http, clock, files, nullptr);

  const int operation = data.ConsumeIntegralInRange<int>(0, 2);
  const std::int32_t resume = data.ConsumeIntegralInRange<std::int32_t>(0, 1);
  const std::int32_t speedLimit = data.ConsumeIntegralInRange<std::int32_t>(-1, 4);
  const std::uint64_t expected =
      data.ConsumeBool() ? 0 : data.ConsumeIntegralInRange<std::uint64_t>(0, 3000);
  if (data.ConsumeBool()) files.files[L"/d/f"] = data.ConsumeRandomLengthString(3000);
  for (int i = 0; i < 5 && data.remaining_bytes() > 0; ++i)
    http.script.push_back(MakeExchange(data));

  if (operation == 0) {
    std::uint64_t remoteSize = 1;
    transfer.QueryRemoteSize(L"h/p/", L"f", remoteSize);
  } else if (operation == 1) {
    std::wstring text = L"kept";
    const std::int32_t result = transfer.FetchRemoteText(L"h/p/", L"f", 1, text);
    if (result != 0 && result != 2 && text != L"kept") __builtin_trap();
  } else {
    const std::int32_t result =
        transfer.DownloadRemoteFile(resume, speedLimit, L"h/p/", L"f", L"/d/f", expected);
    if (result == 0 && expected != 0 && files.files[L"/d/f"].size() != expected) __builtin_trap();
  }
  return 0;
}
