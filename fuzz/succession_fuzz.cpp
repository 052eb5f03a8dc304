// Fuzzes the chain of succession records: the parser, re-encoding what it
// accepts, and the update rule over whatever links it yields (with a stand-in
// signature check, so the walk past the signatures is reached too); and the
// PE section lookup that finds a Windows program's chain.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/common/PeSections.h"
#include "platform/common/SuccessionChain.h"

namespace {

// A "signature" is valid when it starts with its key's first byte.
class FirstByteCheck final : public platform::ISuccessionSignatureCheck {
 public:
  bool Verify(platform::Bytes key, platform::Bytes message,
              platform::Bytes signature) const override {
    if (message.empty()) __builtin_trap();
    return !key.empty() && !signature.empty() && key[0] == signature[0];
  }
};

bool Inside(platform::Bytes part, platform::Bytes whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const platform::Bytes input(data, size);
  std::vector<platform::SuccessionLink> links;
  if (platform::ParseSuccessionChain(input, links)) {
    std::vector<std::uint8_t> again;
    bool whole = true;
    for (const platform::SuccessionLink& link : links) {
      if (!Inside(link.oldKey, input) || !Inside(link.newKey, input) ||
          !Inside(link.oldSignature, input) || !Inside(link.newSignature, input)) {
        __builtin_trap();
      }
      whole = whole && platform::AppendSuccessionLink(again, link);
    }
    // A chain that re-encodes link by link comes out byte for byte the same.
    if (whole && !links.empty() && !std::ranges::equal(again, input)) __builtin_trap();
  }
  const FirstByteCheck check;
  const platform::Bytes running = input.first(std::min<std::size_t>(size, 32));
  const platform::Bytes signer = input.last(std::min<std::size_t>(size, 32));
  if (!links.empty()) {
    platform::AcceptsSuccessor(links.front().oldKey, links.back().newKey, input, check);
  }
  platform::AcceptsSuccessor(running, signer, input, check);

  // The section's data must lie inside the file for the chain to be read.
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  if (platform::FindPeSection(input, platform::kSuccessionSectionName, offset, length) &&
      static_cast<std::uint64_t>(offset) + length <= size) {
    platform::ParseSuccessionChain(input.subspan(offset, length), links);
  }
  return 0;
}
