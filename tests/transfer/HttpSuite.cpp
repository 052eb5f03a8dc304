// The transfers over a backend's real HTTP client, real files and real
// servers (HttpSuite.h): nginx for what a content-delivery server does, the
// fault server for what it does wrong.
#include "tests/transfer/HttpSuite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/common/Text.h"
#include "tests/support/SuiteFiles.h"
#include "tests/transfer/LogCapture.h"
#include "transfer/HttpTransfer.h"

namespace httpsuite {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kBigSize = 5 * 1024 * 1024 + 123;

std::wstring W(const std::string& text) { return platform::FromUtf8(text); }

// The fault server's log line: path, range, user agent, If-Range, status.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  fields.resize(5, "?");
  return fields;
}

// The fault server's files: byte i is i % 251.
std::string Pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

// Bounds a wait for what must happen: only a hang outlasts it.
constexpr auto kHang = 60s;

template <typename Condition>
void WaitUntil(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
}

using testsupport::LogCapture;
using testsupport::Native;
using testsupport::ReadWholeFile;
using testsupport::TempFolder;

std::string ReadFile(const fs::path& path) { return ReadWholeFile(path); }
void WriteFile(const fs::path& path, const std::string& bytes) {
  ASSERT_TRUE(testsupport::WriteWholeFile(path, bytes)) << path.string();
}

// nginx logs "-" for a request without a Range header.
bool AsksForARange(const ServedRequest& request) { return request.range.rfind("bytes=", 0) == 0; }

// One client and the transfers on it.
struct Client {
  explicit Client(std::unique_ptr<platform::IHttpClient> client)
      : http(std::move(client)),
        transfer(*http, platform::SystemClock(), platform::SystemFileSystem(), log.stream()) {}

  LogCapture log;
  std::unique_ptr<platform::IHttpClient> http;
  CTransfer transfer;
};

// --- nginx -----------------------------------------------------------------------

class HttpContentTest : public ::testing::Test {
 protected:
  HttpContentTest() : server(StartContentServer()), body(Pattern(kBigSize)) {}

  void SetUp() override {
    if (const auto why = server->SkipReason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(server->Failure(), "");
    WriteFile(server->LiveFolder() / "a.version", "1.0.2.0");
    WriteFile(server->LiveFolder() / "big.ex_", body);
    client = std::make_unique<Client>(server->Client());
    before = server->Requests().size();
  }

  // nginx logs a request when it has finished it: one the client gave up on
  // (a size probe, a download cut by the deadline) only once nginx notices,
  // which may be after later requests. So requests are told apart by what
  // they asked for, never by their place in the log.

  // The requests made since the case began, once `count` of them are logged.
  std::vector<ServedRequest> ServedSince(std::size_t count) const {
    WaitUntil([&] { return server->Requests().size() >= before + count; }, kHang);
    auto all = server->Requests();
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())));
    return all;
  }
  // The requests since the case began that `matches`, once `count` of them are logged.
  template <typename Matches>
  std::vector<ServedRequest> ServedWhere(Matches matches, std::size_t count = 1) const {
    std::vector<ServedRequest> found;
    WaitUntil(
        [&] {
          found.clear();
          for (const auto& request : ServedSince(0)) {
            if (matches(request)) found.push_back(request);
          }
          return found.size() >= count;
        },
        kHang);
    return found;
  }
  // The first request since the case began.
  ServedRequest First() const {
    const auto requests = ServedSince(1);
    return requests.empty() ? ServedRequest{} : requests.front();
  }

  const std::wstring base = W(Host()) + L"/live/";
  std::unique_ptr<ContentServer> server;
  std::string body;
  std::unique_ptr<Client> client;
  std::size_t before = 0;
  TempFolder local;
};

TEST_F(HttpContentTest, ProbeReportsTheSizeFromTheHeaders) {
  std::uint64_t size = 0;
  EXPECT_EQ(client->transfer.QueryRemoteSize(base, L"big.ex_", size), 0);
  EXPECT_EQ(size, kBigSize);
  const ServedRequest probe = First();
  EXPECT_EQ(probe.method, "GET");
  EXPECT_EQ(probe.uri, "/live/big.ex_");
  EXPECT_EQ(probe.status, 200);
  EXPECT_EQ(probe.host, Host());
  EXPECT_EQ(probe.agent.rfind("VAZADERUDEVODEZI_", 0), 0u) << probe.agent;
  EXPECT_TRUE(probe.range == "-" || probe.range.empty()) << probe.range;
  EXPECT_EQ(probe.cacheControl, "no-cache");
  EXPECT_EQ(probe.pragma, "no-cache");
  EXPECT_FALSE(probe.tls);

  EXPECT_EQ(client->transfer.QueryRemoteSize(base, L"missing.ex_", size), 404);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(client->log.Text(), "");
}

// The probe tells one published file from another by its size and its
// validator, as this system's client reads them from the response.
TEST_F(HttpContentTest, ProbeTellsTheFileByItsSizeAndValidator) {
  RemoteFileFacts facts;
  ASSERT_EQ(client->transfer.ProbeRemoteFile(base, L"big.ex_", facts), 0);
  EXPECT_EQ(facts.size, kBigSize);
  // nginx's ETag: the file's time and size in hexadecimal, quoted.
  ASSERT_EQ(facts.identity.rfind(std::to_string(kBigSize) + " \"", 0), 0u) << facts.identity;
  EXPECT_EQ(facts.identity.back(), '"') << facts.identity;
  RemoteFileFacts again;
  ASSERT_EQ(client->transfer.ProbeRemoteFile(base, L"big.ex_", again), 0);
  EXPECT_EQ(again.identity, facts.identity);

  // The same bytes published anew (another time) are another file.
  const fs::path published = server->LiveFolder() / "big.ex_";
  fs::last_write_time(published, fs::last_write_time(published) - std::chrono::hours(1));
  ASSERT_EQ(client->transfer.ProbeRemoteFile(base, L"big.ex_", again), 0);
  EXPECT_EQ(again.size, kBigSize);
  EXPECT_NE(again.identity, facts.identity);

  EXPECT_EQ(client->transfer.ProbeRemoteFile(base, L"missing.ex_", again), 404);
  EXPECT_EQ(again.identity, "");
}

TEST_F(HttpContentTest, FetchOverHttpsChecksTheCertificate) {
  std::wstring text;
  EXPECT_EQ(client->transfer.FetchRemoteText(base, L"a.version", 1, text), 0);
  EXPECT_EQ(text, L"1.0.2.0");
  EXPECT_TRUE(First().tls);  // to the real host name

  // secure = 2 is plain HTTP.
  text.clear();
  EXPECT_EQ(client->transfer.FetchRemoteText(base, L"a.version", 2, text), 0);
  EXPECT_EQ(text, L"1.0.2.0");
  const auto plain = ServedWhere([](const ServedRequest& r) { return !r.tls; });
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].uri, "/live/a.version");

  // The same server under a name its certificate was not made for.
  text = L"kept";
  EXPECT_NE(client->transfer.FetchRemoteText(L"other." + base, L"a.version", 1, text), 0);
  EXPECT_EQ(text, L"kept");
}

TEST_F(HttpContentTest, CertificateOfAnAuthorityTheClientDoesNotTrustIsRefused) {
  std::string whyNot;
  auto http = server->UntrustingClient(whyNot);
  if (!http) GTEST_SKIP() << whyNot;
  Client untrusting(std::move(http));
  std::wstring text = L"kept";
  EXPECT_NE(untrusting.transfer.FetchRemoteText(base, L"a.version", 1, text), 0);
  EXPECT_EQ(text, L"kept");
}

TEST_F(HttpContentTest, RedirectsAreFollowedButNeverFromHttpsToHttp) {
  std::wstring text;
  EXPECT_EQ(client->transfer.FetchRemoteText(base, L"to-https", 2, text), 0);
  EXPECT_EQ(text, L"1.0.2.0");
  text = L"kept";
  EXPECT_NE(client->transfer.FetchRemoteText(base, L"to-http", 1, text), 0);
  EXPECT_EQ(text, L"kept");
}

TEST_F(HttpContentTest, FullDownloadIsByteIdentical) {
  const fs::path path = local / "sub" / "dir" / "big.ex_";
  EXPECT_EQ(client->transfer.DownloadRemoteFile(0, 0, base, L"big.ex_", Native(path), 0), 0);
  EXPECT_TRUE(ReadFile(path) == body);
  // The size probe asks for no range, the download for all of the file.
  const auto ranged = ServedWhere([](const ServedRequest& r) { return AsksForARange(r); });
  ASSERT_EQ(ranged.size(), 1u);
  EXPECT_EQ(ranged[0].status, 206);
  EXPECT_EQ(ranged[0].bytes, kBigSize);
  EXPECT_EQ(ranged[0].range, "bytes=0-" + std::to_string(kBigSize - 1));
  EXPECT_EQ(ServedSince(2).size(), 2u);
  EXPECT_EQ(client->log.Text(), "");
}

TEST_F(HttpContentTest, ResumedDownloadAppendsTheRest) {
  const fs::path path = local / "big.ex_";
  WriteFile(path, body.substr(0, 1000000));
  EXPECT_EQ(client->transfer.DownloadRemoteFile(1, 0, base, L"big.ex_", Native(path), kBigSize), 0);
  EXPECT_TRUE(ReadFile(path) == body);
  const ServedRequest resumed = First();
  EXPECT_EQ(resumed.status, 206);
  EXPECT_EQ(resumed.range, "bytes=1000000-" + std::to_string(kBigSize - 1));
}

TEST_F(HttpContentTest, RangeAtTheEndOfTheFileIsNotSatisfiable) {
  const fs::path path = local / "a.version";
  // Resuming a file not begun yet fetches all of it.
  EXPECT_EQ(client->transfer.DownloadRemoteFile(1, 0, base, L"a.version", Native(path), 0), 0);
  EXPECT_EQ(ReadFile(path), "1.0.2.0");
  EXPECT_EQ(client->transfer.DownloadRemoteFile(1, 0, base, L"a.version", Native(path), 7), 416);
  const auto atTheEnd = ServedWhere([](const ServedRequest& r) { return r.range == "bytes=7-7"; });
  ASSERT_EQ(atTheEnd.size(), 1u);
  EXPECT_EQ(atTheEnd[0].status, 416);
  EXPECT_EQ(ReadFile(path), "1.0.2.0");
}

TEST_F(HttpContentTest, ThrottledDownloadIsComplete) {
  // 1 MiB/s over 300 KiB: the pauses run for real, the bytes stay right.
  const std::string small = Pattern(300 * 1024);
  WriteFile(server->LiveFolder() / "t.ex_", small);
  const fs::path path = local / "t.ex_";
  EXPECT_EQ(client->transfer.DownloadRemoteFile(0, 1, base, L"t.ex_", Native(path), 0), 0);
  EXPECT_TRUE(ReadFile(path) == small);
}

// A download the deadline cut short goes on at the next call from where it
// stopped while nginx publishes the same file, and afresh once it publishes
// another one (its ETag changed), never spliced.
TEST_F(HttpContentTest, DownloadCutByTheDeadlineContinuesOnlyWhileTheFileIsTheSame) {
  const fs::path path = local / "big.ex_";
  const fs::path validator = local / "big.ex_.validator";
  const std::wstring slowBase = W(Host()) + L"/slow/";
  const auto cut = [&] {
    Client slow(server->Client());
    slow.transfer.SetDeadline(platform::SystemClock().GetTickCount() + 1500);
    EXPECT_EQ(slow.transfer.ContinueRemoteFile(0, slowBase, L"big.ex_", Native(path), 0),
              static_cast<std::int32_t>(platform::kHttpErrorTimeout));
    const std::string part = ReadFile(path);
    EXPECT_GT(part.size(), 0u);
    EXPECT_LT(part.size(), kBigSize);
    EXPECT_EQ(ReadFile(validator).substr(0, 1), "\"");  // nginx's ETag
    return part.size();
  };

  // The continuations: the requests for /live/ that ask for a range (the size
  // probes ask for none, the cut downloads go to /slow/).
  const auto continued = [&](std::size_t count) {
    return ServedWhere(
        [](const ServedRequest& r) { return r.uri == "/live/big.ex_" && AsksForARange(r); }, count);
  };

  const std::size_t kept = cut();
  EXPECT_EQ(client->transfer.ContinueRemoteFile(0, base, L"big.ex_", Native(path), 0), 0);
  EXPECT_TRUE(ReadFile(path) == body);
  EXPECT_FALSE(fs::exists(validator));
  const auto resumed = continued(1);
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0].status, 206);
  EXPECT_EQ(resumed[0].range.rfind("bytes=" + std::to_string(kept) + "-", 0), 0u)
      << resumed[0].range;

  const std::size_t keptAgain = cut();
  std::string other = body;
  std::reverse(other.begin(), other.end());
  const fs::path published = server->LiveFolder() / "big.ex_";
  WriteFile(published, other);
  fs::last_write_time(published, fs::last_write_time(published) + std::chrono::hours(1));
  EXPECT_EQ(client->transfer.ContinueRemoteFile(0, base, L"big.ex_", Native(path), 0), 0);
  EXPECT_TRUE(ReadFile(path) == other);
  const auto both = continued(2);
  ASSERT_EQ(both.size(), 2u);
  const ServedRequest& afresh =
      both[0].status == 206 && both[0].range == resumed[0].range ? both[1] : both[0];
  EXPECT_EQ(afresh.range.rfind("bytes=" + std::to_string(keptAgain) + "-", 0), 0u) << afresh.range;
  EXPECT_EQ(afresh.status, 200);
}

// --- faults ----------------------------------------------------------------------

class HttpFaultTest : public ::testing::Test {
 protected:
  HttpFaultTest() : server(StartFaultServer()) {}

  void SetUp() override {
    if (const auto why = server->SkipReason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(server->Failure(), "");
    std::string whyNot;
    auto http = server->Client(std::nullopt, whyNot);
    ASSERT_NE(http, nullptr) << whyNot;
    client = std::make_unique<Client>(std::move(http));
    before = server->Requests().size();
  }

  // The requests made since the case began.
  std::vector<std::string> Requests() const {
    auto all = server->Requests();
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())));
    return all;
  }
  std::vector<std::string> Ranges() const {
    std::vector<std::string> ranges;
    for (const auto& line : Requests()) {
      const auto first = line.find('\t');
      ranges.push_back(line.substr(first + 1, line.find('\t', first + 1) - first - 1));
    }
    return ranges;
  }

  std::unique_ptr<FaultServer> server;
  const std::wstring base = server->Base();
  // Gives up after 30 s without a byte, as the program: a loaded machine may
  // keep the server from answering for a while (the stalls have clients of
  // their own).
  std::unique_ptr<Client> client;
  std::size_t before = 0;
  TempFolder local;
};

TEST_F(HttpFaultTest, DroppedConnectionIsRetriedFromZeroOrResumed) {
  const fs::path path = local / "drop.ex_";
  EXPECT_EQ(
      client->transfer.DownloadRemoteFile(0, 0, base, L"drop/5000/3000/1", Native(path), 5000), 0);
  EXPECT_TRUE(ReadFile(path) == Pattern(5000));
  if (server->CutFailsTheRead()) {
    EXPECT_EQ(client->log.Text().rfind("Data not available. ", 0), 0u) << client->log.Text();
  }

  fs::remove(path);
  EXPECT_EQ(
      client->transfer.DownloadRemoteFile(1, 0, base, L"drop/6000/3000/1", Native(path), 6000), 0);
  EXPECT_TRUE(ReadFile(path) == Pattern(6000));
  const auto ranges = Ranges();
  ASSERT_GE(ranges.size(), 2u);
  EXPECT_EQ(ranges[ranges.size() - 2], "bytes=0-5999");
  EXPECT_EQ(ranges.back(), "bytes=3000-5999");
}

TEST_F(HttpFaultTest, WholeFileAnswerToARangeReplacesThePartialFile) {
  const fs::path path = local / "x.ex_";
  WriteFile(path, Pattern(1000));
  EXPECT_EQ(
      client->transfer.DownloadRemoteFile(1, 0, base, L"ignore-range/5000", Native(path), 5000), 0);
  EXPECT_TRUE(ReadFile(path) == Pattern(5000));
}

TEST_F(HttpFaultTest, PartFromTheWrongOffsetIsNeverAppended) {
  const fs::path path = local / "x.ex_";
  WriteFile(path, Pattern(1000));
  EXPECT_EQ(
      client->transfer.DownloadRemoteFile(1, 0, base, L"wrong-range/5000/2000", Native(path), 5000),
      1);
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(Requests().size(), 4u) << testing::PrintToString(Requests());
}

TEST_F(HttpFaultTest, MissingContentLength) {
  std::uint64_t size = 1;
  EXPECT_EQ(client->transfer.QueryRemoteSize(base, L"no-length/100", size),
            static_cast<std::int32_t>(platform::kHttpErrorHeaderNotFound));
  // A known size needs no header: the body ends with the connection.
  const fs::path path = local / "n.ex_";
  EXPECT_EQ(client->transfer.DownloadRemoteFile(0, 0, base, L"no-length/100", Native(path), 100),
            0);
  EXPECT_TRUE(ReadFile(path) == Pattern(100));
}

// The identity is the size and the validator as sent, the ETag before
// Last-Modified, and there is none without either.
TEST_F(HttpFaultTest, ProbeIdentityIsTheSizeAndTheValidatorAsSent) {
  const struct {
    const wchar_t* name;
    std::string identity;
  } cases[] = {
      {L"file/5000", "5000 \"file-5000\""},
      {L"no-continue/700", "700 \"file-700\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.name));
    RemoteFileFacts facts;
    ASSERT_EQ(client->transfer.ProbeRemoteFile(base, c.name, facts), 0);
    EXPECT_EQ(facts.identity, c.identity);
  }
  RemoteFileFacts facts;
  EXPECT_EQ(client->transfer.ProbeRemoteFile(base, L"claim/100", facts), 0);
  EXPECT_EQ(facts.size, 100u);
  EXPECT_EQ(facts.identity, "");
}

TEST_F(HttpFaultTest, UnacceptedStatusesAreTheResult) {
  for (int status : {304, 404, 416, 500}) {
    SCOPED_TRACE(status);
    const std::wstring name = L"status/" + std::to_wstring(status);
    std::wstring text = L"kept";
    EXPECT_EQ(client->transfer.FetchRemoteText(base, name, 2, text), status);
    EXPECT_EQ(text, L"kept");
    std::uint64_t size = 1;
    EXPECT_EQ(client->transfer.QueryRemoteSize(base, name, size), status);
    const fs::path path = local / "s.ex_";
    EXPECT_EQ(client->transfer.DownloadRemoteFile(0, 0, base, name, Native(path), 10), status);
  }
}

TEST_F(HttpFaultTest, FetchedBodies) {
  struct Case {
    const wchar_t* name;
    std::int32_t result;
    std::wstring text;
  };
  const Case cases[] = {
      {L"html", 2, L"<!DOCTYPE html>\n<html><head><title>x</title></head></html>\n"},
      {L"body300", 0, std::wstring(259, L'a') + L"\uFFFD"},
      {L"zero", 0, L"1.0.2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.name));
    std::wstring text;
    EXPECT_EQ(client->transfer.FetchRemoteText(base, c.name, 2, text), c.result);
    EXPECT_EQ(text, c.text);
  }
  // The client name goes out as the user agent.
  ASSERT_FALSE(Requests().empty());
  EXPECT_NE(Requests().back().find("\tVAZADERUDEVODEZI_"), std::string::npos);
}

TEST_F(HttpFaultTest, StalledServerTimesOut) {
  std::string whyNot;
  auto http = server->Client(1, whyNot);
  if (!http) GTEST_SKIP() << whyNot;
  Client quick(std::move(http));  // gives up after 1 s without a byte (30 s in the program)
  std::wstring text = L"kept";
  EXPECT_EQ(quick.transfer.FetchRemoteText(base, L"stall-headers", 2, text), 28);
  EXPECT_EQ(text, L"kept");

  // A stall in the body ends the attempt; the next one resumes.
  const fs::path path = local / "stall.ex_";
  EXPECT_EQ(quick.transfer.DownloadRemoteFile(1, 0, base, L"stall-body/3000/1", Native(path), 3000),
            0);
  EXPECT_TRUE(ReadFile(path) == Pattern(3000));
  EXPECT_EQ(Ranges().back(), "bytes=10-2999");
  EXPECT_EQ(quick.log.Text(), "Data not available. 28\n");
}

// The deadline bounds what the rule of 30 s without progress does not: a
// server that answers nothing for long, and one that trickles a byte now and
// then. The download's part file keeps what came.
TEST_F(HttpFaultTest, DeadlineEndsAStalledOrTricklingTransfer) {
  std::string whyNot;
  Client patient(server->Client(std::nullopt, whyNot));  // 30 s without a byte, as the program
  const auto timeout = static_cast<std::int32_t>(platform::kHttpErrorTimeout);
  const fs::path path = local / "slow.ex_";
  for (const wchar_t* name : {L"stall-headers", L"trickle/100000/100"}) {
    SCOPED_TRACE(platform::ToUtf8(name));
    const auto started = std::chrono::steady_clock::now();
    if (name == std::wstring(L"stall-headers")) {
      patient.transfer.SetDeadline(platform::SystemClock().GetTickCount() + 2000);
      std::wstring text = L"kept";
      EXPECT_EQ(patient.transfer.FetchRemoteText(base, name, 2, text), timeout);
      EXPECT_EQ(text, L"kept");
    }
    // The trickle's first bytes must have come by the deadline, also on a
    // loaded machine: its deadline is longer.
    const bool trickle = name != std::wstring(L"stall-headers");
    patient.transfer.SetDeadline(platform::SystemClock().GetTickCount() + (trickle ? 8000 : 2000));
    EXPECT_EQ(patient.transfer.ContinueRemoteFile(0, base, name, Native(path), 100000), timeout);
    // Far below the 30 s that the client's own rule would have waited.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);
  }
  const std::string part = ReadFile(path);
  EXPECT_GT(part.size(), 0u);
  EXPECT_TRUE(part == Pattern(100000).substr(0, part.size()));
  EXPECT_EQ(patient.log.Text(),
            "Data not available. " + std::to_string(server->ReadErrorAtTheDeadline()) + "\n");
}

// The part file's validator goes out as If-Range; a server whose file is
// another one by now answers with all of it, which replaces the part.
TEST_F(HttpFaultTest, ContinuedDownloadNamesItsFileAndNeverSplicesAnother) {
  struct Case {
    const char* name;
    const char* validator;
  };
  const Case cases[] = {
      {"same file by ETag", "\"file-5000\""},
      {"same file by date", "Sat, 02 Jan 2027 00:00:00 GMT"},
      {"another file", "\"file-4000\""},
  };
  const fs::path path = local / "part.ex_";
  const fs::path validator = local / "part.ex_.validator";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, Pattern(1000));
    WriteFile(validator, c.validator);
    EXPECT_EQ(client->transfer.ContinueRemoteFile(0, base, L"file/5000", Native(path), 0), 0);
    EXPECT_TRUE(ReadFile(path) == Pattern(5000));
    EXPECT_FALSE(fs::exists(validator));
    const auto requests = Requests();
    ASSERT_FALSE(requests.empty());
    const auto fields = Fields(requests.back());
    EXPECT_EQ(fields[0] + "\t" + fields[1], "/file/5000\tbytes=1000-4999");
    EXPECT_EQ(fields[3], c.validator) << requests.back();
  }
}

// A part the server will not continue (416 to its range) goes with its
// validator, and the download begins again from byte 0 in the same call.
TEST_F(HttpFaultTest, RangeTheServerWillNotSatisfyStartsThePartAfresh) {
  const fs::path path = local / "part.ex_";
  const fs::path validator = local / "part.ex_.validator";
  WriteFile(path, Pattern(1000));
  WriteFile(validator, "\"file-5000\"");
  EXPECT_EQ(client->transfer.ContinueRemoteFile(0, base, L"no-continue/5000", Native(path), 0), 0);
  EXPECT_TRUE(ReadFile(path) == Pattern(5000));
  EXPECT_FALSE(fs::exists(validator));
  std::vector<std::string> answered;
  for (const auto& line : Requests()) {
    const auto fields = Fields(line);
    if (fields[1] != "-") answered.push_back(fields[1] + " " + fields[4]);
  }
  std::sort(answered.begin(), answered.end());
  EXPECT_EQ(answered, (std::vector<std::string>{"bytes=0-4999 206", "bytes=1000-4999 416"}));
}

// An ETag with bytes past ASCII (HTTP allows 0x80-0xFF) is kept and sent back
// byte for byte, so the next start continues the part (206) instead of
// beginning it again; a client that cannot send such bytes names the file by
// its Last-Modified instead, and continues it all the same.
TEST_F(HttpFaultTest, ValidatorWithBytesPastAsciiGoesBackAsItCame) {
  struct Case {
    const wchar_t* remote;  // cut after 1000 bytes for the probe and the first start's four tries
    std::string etag;
  };
  const Case cases[] = {
      {L"etag-bytes/5000/1000/5", "\"e\xe9t\x80\xff\""},
      {L"etag-latin/5000/1000/5", "\"\xe9t\xe9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.remote));
    const std::string named = server->HeaderBytesGoBackAsTheyCame()
                                  ? c.etag
                                  : std::string("Sat, 02 Jan 2027 00:00:00 GMT");
    const fs::path path = local / "part.ex_";
    const fs::path validator = local / "part.ex_.validator";
    before = server->Requests().size();
    EXPECT_EQ(client->transfer.ContinueRemoteFile(0, base, c.remote, Native(path), 0), 1);
    EXPECT_TRUE(ReadFile(validator) == named) << ReadFile(validator);
    EXPECT_TRUE(ReadFile(path) == Pattern(4000)) << ReadFile(path).size();

    // The next start.
    std::string whyNot;
    Client next(server->Client(std::nullopt, whyNot));
    EXPECT_EQ(next.transfer.ContinueRemoteFile(0, base, c.remote, Native(path), 0), 0);
    EXPECT_TRUE(ReadFile(path) == Pattern(5000));
    EXPECT_FALSE(fs::exists(validator));
    std::vector<std::string> continued;
    for (const auto& line : Requests()) {
      const auto fields = Fields(line);
      if (fields[3] == "-") continue;
      EXPECT_TRUE(fields[3] == named) << line;
      continued.push_back(fields[1] + " " + fields[4]);
    }
    std::sort(continued.begin(), continued.end());
    EXPECT_EQ(continued, (std::vector<std::string>{"bytes=1000-4999 206", "bytes=2000-4999 206",
                                                   "bytes=3000-4999 206", "bytes=4000-4999 206"}));
  }
}

// No payload past the limit is kept: a size given as larger is refused before
// any ranged request, a body that grows past it is cut off, and the part file
// (one left over the limit by an earlier start included) is removed.
TEST_F(HttpFaultTest, PayloadLargerThanTheLimitIsRefusedAndNothingOfItIsKept) {
  // Not a multiple of any chunk size, so that the chunk reaching it passes it.
  constexpr std::size_t kLimit = 64 * 1024 + 7;
  struct Case {
    const char* name;
    const wchar_t* remote;
    std::size_t part;  // left by an earlier start, with a validator; 0 for none
    bool ranged;       // whether a ranged request goes out
  };
  const Case cases[] = {
      {"size given as 10^12 bytes", L"claim/1000000000000", 0, false},
      {"size given as 10^12 bytes, a part over the limit left", L"claim/1000000000000", 3 * kLimit,
       false},
      {"size given as the limit, the body without a length", L"overlong/65543", 0, true},
      {"size given as small, the body with a larger length", L"overlong/1000/1048576", 0, true},
  };
  const fs::path path = local / "big.ex_";
  const fs::path validator = local / "big.ex_.validator";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.part != 0) {
      WriteFile(path, Pattern(c.part));
      WriteFile(validator, "\"file-1000000000000\"");
    }
    before = server->Requests().size();
    std::string whyNot;
    Client limited(server->Client(std::nullopt, whyNot));
    limited.transfer.SetPayloadLimit(kLimit);
    EXPECT_EQ(limited.transfer.ContinueRemoteFile(0, base, c.remote, Native(path), 0),
              ITransfer::kResultTooLarge);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(validator));
    EXPECT_NE(limited.log.Text().find("Payload refused: "), std::string::npos)
        << limited.log.Text();
    const auto ranges = Ranges();
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "-"), 1) << testing::PrintToString(ranges);
    EXPECT_EQ(ranges.size(), c.ranged ? 2u : 1u) << testing::PrintToString(ranges);
  }
  // The plain download keeps nothing past the limit either.
  client->transfer.SetPayloadLimit(kLimit);
  EXPECT_EQ(client->transfer.DownloadRemoteFile(1, 0, base, L"overlong/65543", Native(path), 0),
            ITransfer::kResultTooLarge);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace httpsuite
