// The transfers over the real libcurl client, real files and real servers:
// nginx for what a content-delivery server does, the fault server for what it
// does wrong. The real host name is kept; only the connection is mapped to the
// loopback ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/linux/CurlHttp.h"
#include "tests/support/Process.h"
#include "tests/support/http_FaultServer.h"
#include "tests/support/http_NginxServer.h"
#include "transfer/HttpTransfer.h"

namespace {

using testsupport::FaultServer;
using testsupport::NginxServer;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kHost = NginxServer::kDefaultHost;
const std::wstring kBase = platform::FromUtf8(kHost) + L"/live/";
const std::wstring kFaultBase = platform::FromUtf8(kHost) + L"/";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class LogCapture {
 public:
  LogCapture() : m_stream(open_memstream(&m_text, &m_size)) {}
  ~LogCapture() {
    std::fclose(m_stream);
    std::free(m_text);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::FILE* stream() const { return m_stream; }
  std::string Text() const {
    std::fflush(m_stream);
    return std::string(m_text, m_size);
  }

 private:
  char* m_text = nullptr;
  std::size_t m_size = 0;
  std::FILE* m_stream;
};

std::wstring W(const std::string& text) { return platform::FromUtf8(text); }

// One client, with the mapping and trust a test chooses, and the transfers on it.
struct Client {
  Client(int httpPort, int httpsPort, const std::string& caFile, long receiveTimeout = 30)
      : http(platform::CreateCurlHttpClientForTest({{":80:127.0.0.1:" + std::to_string(httpPort),
                                                     ":443:127.0.0.1:" + std::to_string(httpsPort)},
                                                    caFile,
                                                    receiveTimeout})),
        transfer(*http, platform::SystemClock(), platform::SystemFileSystem(), log.stream()) {}

  LogCapture log;
  std::unique_ptr<platform::IHttpClient> http;
  CTransfer transfer;
};

class NginxTransferTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kBigSize = 5 * 1024 * 1024 + 123;

  NginxTransferTest()
      : body(FaultServer::Body(kBigSize)),
        nginx(PrepareRoot(root, body), {kHost},
              "location = /live/to-http { return 302 http://$host/live/a.version; }\n"
              "    location = /live/to-https { return 302 https://$host/live/a.version; }\n"
              "    location /slow/ { alias " +
                  root.path() + "/live/; limit_rate 256k; }"),
        client(nginx.HttpPort(), nginx.HttpsPort(), nginx.CaFile()) {}

  static std::string PrepareRoot(const TempDir& folder, const std::string& big) {
    std::filesystem::create_directories(folder / "live");
    WriteFile(folder / "live/a.version", "1.0.2.0");
    WriteFile(folder / "live/big.ex_", big);
    return folder.path();
  }

  void SetUp() override { ASSERT_TRUE(nginx.Ok()) << nginx.ErrorLog(); }

  // nginx logs a request a moment after the client has what it wanted.
  std::string LogLine(std::size_t index) const {
    testsupport::WaitUntil([&] { return nginx.AccessLogLines().size() > index; },
                           std::chrono::seconds(5));
    const auto lines = nginx.AccessLogLines();
    return index < lines.size() ? lines[index] : "";
  }

  TempDir root;
  TempDir local;
  std::string body;
  NginxServer nginx;
  Client client;
};

TEST_F(NginxTransferTest, ProbeReportsTheSizeFromTheHeaders) {
  std::uint64_t size = 0;
  EXPECT_EQ(client.transfer.QueryRemoteSize(kBase, L"big.ex_", size), 0);
  EXPECT_EQ(size, kBigSize);
  const std::string line = LogLine(0);
  EXPECT_EQ(line.rfind("GET /live/big.ex_ 200 ", 0), 0u) << line;
  EXPECT_NE(line.find("\"" + kHost + "\" \"VAZADERUDEVODEZI_"), std::string::npos) << line;
  EXPECT_NE(line.find("\"-\" \"no-cache\" \"no-cache\" \"-\""), std::string::npos) << line;

  EXPECT_EQ(client.transfer.QueryRemoteSize(kBase, L"missing.ex_", size), 404);
  EXPECT_EQ(size, 0u);
}

TEST_F(NginxTransferTest, FetchOverHttpsChecksTheCertificate) {
  std::wstring text;
  EXPECT_EQ(client.transfer.FetchRemoteText(kBase, L"a.version", 1, text), 0);
  EXPECT_EQ(text, L"1.0.2.0");
  // Served over TLS to the real host name.
  EXPECT_TRUE(EndsWith(LogLine(0), "\"" + kHost + "\"")) << LogLine(0);

  // secure = 2 is plain HTTP.
  text.clear();
  EXPECT_EQ(client.transfer.FetchRemoteText(kBase, L"a.version", 2, text), 0);
  EXPECT_EQ(text, L"1.0.2.0");
  EXPECT_TRUE(EndsWith(LogLine(1), "\"-\"")) << LogLine(1);

  // A certificate authority the client does not trust.
  TempDir otherFolder;
  testsupport::HttpTestPki other(otherFolder.path(), {kHost});
  ASSERT_TRUE(other.Ok());
  Client untrusting(nginx.HttpPort(), nginx.HttpsPort(), other.CaFile());
  text = L"kept";
  EXPECT_NE(untrusting.transfer.FetchRemoteText(kBase, L"a.version", 1, text), 0);
  EXPECT_EQ(text, L"kept");

  // A host name the certificate was not made for.
  EXPECT_NE(client.transfer.FetchRemoteText(L"other.example/live/", L"a.version", 1, text), 0);
  EXPECT_EQ(text, L"kept");
}

bool LibcurlMapped() {
  return ReadFile("/proc/self/maps").find("/libcurl.so") != std::string::npos;
}

// libcurl is mapped only while a transfer runs: not when the client is made,
// and no longer once its last session, connection and request are closed (this
// test's process has no other thread that could keep it); a later transfer
// loads it again and works.
TEST_F(NginxTransferTest, LibcurlIsLoadedForEachTransferAndUnloadedAfter) {
  EXPECT_FALSE(LibcurlMapped());
  std::uint32_t error = 0;
  auto session = client.http->OpenSession(L"agent", error);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(LibcurlMapped());
  auto connection = session->Connect(W(kHost), 80, error);
  ASSERT_NE(connection, nullptr);
  session.reset();
  EXPECT_TRUE(LibcurlMapped()) << "the connection still uses it";
  connection.reset();
  EXPECT_FALSE(LibcurlMapped());
  for (int round = 0; round < 2; ++round) {
    std::wstring text;
    EXPECT_EQ(client.transfer.FetchRemoteText(kBase, L"a.version", 1, text), 0) << round;
    EXPECT_EQ(text, L"1.0.2.0");
    EXPECT_FALSE(LibcurlMapped()) << round;
  }
}

TEST_F(NginxTransferTest, RedirectsAreFollowedButNeverFromHttpsToHttp) {
  std::wstring text;
  EXPECT_EQ(client.transfer.FetchRemoteText(kBase, L"to-https", 2, text), 0);
  EXPECT_EQ(text, L"1.0.2.0");
  text = L"kept";
  EXPECT_NE(client.transfer.FetchRemoteText(kBase, L"to-http", 1, text), 0);
  EXPECT_EQ(text, L"kept");
}

TEST_F(NginxTransferTest, FullDownloadIsByteIdentical) {
  const std::string path = local / "sub/dir/big.ex_";
  EXPECT_EQ(client.transfer.DownloadRemoteFile(0, 0, kBase, L"big.ex_", W(path), 0), 0);
  EXPECT_TRUE(ReadFile(path) == body);
  const std::string line = LogLine(1);
  EXPECT_NE(line.find("GET /live/big.ex_ 206 " + std::to_string(kBigSize)), std::string::npos)
      << line;
  EXPECT_NE(line.find("\"bytes=0-" + std::to_string(kBigSize - 1) + "\""), std::string::npos)
      << line;
  EXPECT_EQ(nginx.AccessLogLines().size(), 2u);
  EXPECT_EQ(client.log.Text(), "");
}

TEST_F(NginxTransferTest, ResumedDownloadAppendsTheRest) {
  const std::string path = local / "big.ex_";
  WriteFile(path, body.substr(0, 1000000));
  EXPECT_EQ(client.transfer.DownloadRemoteFile(1, 0, kBase, L"big.ex_", W(path), kBigSize), 0);
  EXPECT_TRUE(ReadFile(path) == body);
  EXPECT_NE(LogLine(0).find("\"bytes=1000000-" + std::to_string(kBigSize - 1) + "\""),
            std::string::npos)
      << LogLine(0);
}

TEST_F(NginxTransferTest, RangeAtTheEndOfTheFileIsNotSatisfiable) {
  const std::string path = local / "a.version";
  WriteFile(path, "1.0.2.0");
  EXPECT_EQ(client.transfer.DownloadRemoteFile(1, 0, kBase, L"a.version", W(path), 7), 416);
  EXPECT_NE(LogLine(0).find("\"bytes=7-7\""), std::string::npos) << LogLine(0);
  EXPECT_EQ(ReadFile(path), "1.0.2.0");
}

TEST_F(NginxTransferTest, ThrottledDownloadIsComplete) {
  // 1 MiB/s over a small file: the pauses run for real, the bytes stay right.
  const std::string path = local / "a.version";
  EXPECT_EQ(client.transfer.DownloadRemoteFile(0, 1, kBase, L"a.version", W(path), 0), 0);
  EXPECT_EQ(ReadFile(path), "1.0.2.0");
}

// A download the deadline cut short goes on at the next call from where it
// stopped while nginx publishes the same file, and afresh once it publishes
// another one (its ETag changed), never spliced.
TEST_F(NginxTransferTest, DownloadCutByTheDeadlineContinuesOnlyWhileTheFileIsTheSame) {
  const std::string path = local / "big.ex_";
  const std::string validator = path + ".validator";
  const std::wstring slowBase = W(kHost) + L"/slow/";
  const auto cut = [&] {
    Client slow(nginx.HttpPort(), nginx.HttpsPort(), nginx.CaFile());
    slow.transfer.SetDeadline(platform::SystemClock().GetTickCount() + 1500);
    EXPECT_EQ(slow.transfer.ContinueRemoteFile(0, slowBase, L"big.ex_", W(path), 0),
              static_cast<std::int32_t>(platform::kHttpErrorTimeout));
    const std::string part = ReadFile(path);
    EXPECT_GT(part.size(), 0u);
    EXPECT_LT(part.size(), kBigSize);
    EXPECT_EQ(ReadFile(validator).front(), '"');  // nginx's ETag
    return part.size();
  };

  const std::size_t kept = cut();
  const std::size_t before = nginx.AccessLogLines().size();
  EXPECT_EQ(client.transfer.ContinueRemoteFile(0, kBase, L"big.ex_", W(path), 0), 0);
  EXPECT_TRUE(ReadFile(path) == body);
  EXPECT_FALSE(std::filesystem::exists(validator));
  const std::string resumed = LogLine(before + 1);
  EXPECT_NE(resumed.find("GET /live/big.ex_ 206 "), std::string::npos) << resumed;
  EXPECT_NE(resumed.find("\"bytes=" + std::to_string(kept) + "-"), std::string::npos) << resumed;

  cut();
  std::string other = body;
  std::reverse(other.begin(), other.end());
  WriteFile(root / "live/big.ex_", other);
  const auto published = std::filesystem::last_write_time(root / "live/big.ex_");
  std::filesystem::last_write_time(root / "live/big.ex_", published + std::chrono::hours(1));
  const std::size_t second = nginx.AccessLogLines().size();
  EXPECT_EQ(client.transfer.ContinueRemoteFile(0, kBase, L"big.ex_", W(path), 0), 0);
  EXPECT_TRUE(ReadFile(path) == other);
  const std::string afresh = LogLine(second + 1);
  EXPECT_NE(afresh.find("GET /live/big.ex_ 200 "), std::string::npos) << afresh;
}

// --- faults ----------------------------------------------------------------------

class FaultTransferTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Ok()); }

  std::vector<std::string> Ranges() const {
    std::vector<std::string> ranges;
    for (const auto& line : server.Requests()) {
      const auto first = line.find('\t');
      ranges.push_back(line.substr(first + 1, line.find('\t', first + 1) - first - 1));
    }
    return ranges;
  }

  FaultServer server;
  TempDir local;
  Client client{server.Port(), server.Port(), "", 1};
};

TEST_F(FaultTransferTest, DroppedConnectionIsRetriedFromZeroOrResumed) {
  const std::string path = local / "drop.ex_";
  EXPECT_EQ(
      client.transfer.DownloadRemoteFile(0, 0, kFaultBase, L"drop/5000/3000/1", W(path), 5000), 0);
  EXPECT_TRUE(ReadFile(path) == FaultServer::Body(5000));
  EXPECT_EQ(client.log.Text().rfind("Data not available. ", 0), 0u) << client.log.Text();

  std::filesystem::remove(path);
  EXPECT_EQ(
      client.transfer.DownloadRemoteFile(1, 0, kFaultBase, L"drop/6000/3000/1", W(path), 6000), 0);
  EXPECT_TRUE(ReadFile(path) == FaultServer::Body(6000));
  const auto ranges = Ranges();
  ASSERT_GE(ranges.size(), 2u);
  EXPECT_EQ(ranges[ranges.size() - 2], "bytes=0-5999");
  EXPECT_EQ(ranges.back(), "bytes=3000-5999");
}

TEST_F(FaultTransferTest, WholeFileAnswerToARangeReplacesThePartialFile) {
  const std::string path = local / "x.ex_";
  WriteFile(path, FaultServer::Body(1000));
  EXPECT_EQ(
      client.transfer.DownloadRemoteFile(1, 0, kFaultBase, L"ignore-range/5000", W(path), 5000), 0);
  EXPECT_TRUE(ReadFile(path) == FaultServer::Body(5000));
}

TEST_F(FaultTransferTest, PartFromTheWrongOffsetIsNeverAppended) {
  const std::string path = local / "x.ex_";
  WriteFile(path, FaultServer::Body(1000));
  EXPECT_EQ(
      client.transfer.DownloadRemoteFile(1, 0, kFaultBase, L"wrong-range/5000/2000", W(path), 5000),
      1);
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(server.Requests().size(), 4u) << testing::PrintToString(server.Requests());
}

TEST_F(FaultTransferTest, MissingContentLength) {
  std::uint64_t size = 1;
  EXPECT_EQ(client.transfer.QueryRemoteSize(kFaultBase, L"no-length/100", size),
            static_cast<std::int32_t>(platform::kHttpErrorHeaderNotFound));
  // A known size needs no header: the body ends with the connection.
  const std::string path = local / "n.ex_";
  EXPECT_EQ(client.transfer.DownloadRemoteFile(0, 0, kFaultBase, L"no-length/100", W(path), 100),
            0);
  EXPECT_TRUE(ReadFile(path) == FaultServer::Body(100));
}

TEST_F(FaultTransferTest, UnacceptedStatusesAreTheResult) {
  for (int status : {304, 404, 416, 500}) {
    SCOPED_TRACE(status);
    const std::wstring name = L"status/" + std::to_wstring(status);
    std::wstring text = L"kept";
    EXPECT_EQ(client.transfer.FetchRemoteText(kFaultBase, name, 2, text), status);
    EXPECT_EQ(text, L"kept");
    std::uint64_t size = 1;
    EXPECT_EQ(client.transfer.QueryRemoteSize(kFaultBase, name, size), status);
    const std::string path = local / "s.ex_";
    EXPECT_EQ(client.transfer.DownloadRemoteFile(0, 0, kFaultBase, name, W(path), 10), status);
  }
}

TEST_F(FaultTransferTest, FetchedBodies) {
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
    std::wstring text;
    EXPECT_EQ(client.transfer.FetchRemoteText(kFaultBase, c.name, 2, text), c.result);
    EXPECT_EQ(text, c.text);
  }
  // The client name goes out as the user agent.
  EXPECT_NE(server.Requests().back().find("\tVAZADERUDEVODEZI_"), std::string::npos);
}

// The program's own client: no mapping and no test CA, but the proxy of the
// environment, which here is the fault server.
TEST_F(FaultTransferTest, ProgramClientUsesTheProxyOfTheEnvironment) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(server.Port());
  setenv("http_proxy", proxy.c_str(), 1);
  const auto http = platform::CreateHttpClient();
  CTransfer transfer(*http, platform::SystemClock(), platform::SystemFileSystem(), stdout);
  std::wstring text;
  const std::int32_t result = transfer.FetchRemoteText(kFaultBase, L"zero", 2, text);
  unsetenv("http_proxy");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(text, L"1.0.2.0");
  ASSERT_FALSE(server.Requests().empty());
  EXPECT_EQ(server.Requests().back().rfind("/zero\t-\tVAZADERUDEVODEZI_", 0), 0u);
}

TEST_F(FaultTransferTest, StalledServerTimesOut) {
  // The client here gives up after 1 s without a byte (30 s in the program).
  std::wstring text = L"kept";
  EXPECT_EQ(client.transfer.FetchRemoteText(kFaultBase, L"stall-headers", 2, text), 28);
  EXPECT_EQ(text, L"kept");

  // A stall in the body ends the attempt; the next one resumes.
  const std::string path = local / "stall.ex_";
  EXPECT_EQ(
      client.transfer.DownloadRemoteFile(1, 0, kFaultBase, L"stall-body/3000/1", W(path), 3000), 0);
  EXPECT_TRUE(ReadFile(path) == FaultServer::Body(3000));
  EXPECT_EQ(Ranges().back(), "bytes=10-2999");
  EXPECT_EQ(client.log.Text(), "Data not available. 28\n");
}

// The deadline bounds what the rule of 30 s without progress does not: a
// server that answers nothing for long, and one that trickles a byte now and
// then. The download's part file keeps what came.
TEST_F(FaultTransferTest, DeadlineEndsAStalledOrTricklingTransfer) {
  Client patient{server.Port(), server.Port(), ""};  // 30 s without a byte, as the program
  const auto timeout = static_cast<std::int32_t>(platform::kHttpErrorTimeout);
  const std::string path = local / "slow.ex_";
  for (const wchar_t* name : {L"stall-headers", L"trickle/100000/100"}) {
    SCOPED_TRACE(platform::ToUtf8(name));
    const auto started = std::chrono::steady_clock::now();
    if (name == std::wstring(L"stall-headers")) {
      patient.transfer.SetDeadline(platform::SystemClock().GetTickCount() + 2000);
      std::wstring text = L"kept";
      EXPECT_EQ(patient.transfer.FetchRemoteText(kFaultBase, name, 2, text), timeout);
      EXPECT_EQ(text, L"kept");
    }
    patient.transfer.SetDeadline(platform::SystemClock().GetTickCount() + 2000);
    EXPECT_EQ(patient.transfer.ContinueRemoteFile(0, kFaultBase, name, W(path), 100000), timeout);
    // Far below the 30 s that the client's own rule would have waited.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
  }
  const std::string part = ReadFile(path);
  EXPECT_GT(part.size(), 0u);
  EXPECT_TRUE(part == FaultServer::Body(100000).substr(0, part.size()));
  EXPECT_EQ(patient.log.Text(), "Data not available. 12002\n");
}

// The part file's validator goes out as If-Range; a server whose file is
// another one by now answers with all of it, which replaces the part.
TEST_F(FaultTransferTest, ContinuedDownloadNamesItsFileAndNeverSplicesAnother) {
  struct Case {
    const char* name;
    const char* validator;
    const char* range;
  };
  const Case cases[] = {
      {"same file by ETag", "\"file-5000\"", "bytes=1000-4999"},
      {"same file by date", "Sat, 02 Jan 2027 00:00:00 GMT", "bytes=1000-4999"},
      {"another file", "\"file-4000\"", "bytes=1000-4999"},
  };
  const std::string path = local / "part.ex_";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, FaultServer::Body(5000).substr(0, 1000));
    WriteFile(path + ".validator", c.validator);
    EXPECT_EQ(client.transfer.ContinueRemoteFile(0, kFaultBase, L"file/5000", W(path), 0), 0);
    EXPECT_TRUE(ReadFile(path) == FaultServer::Body(5000));
    EXPECT_FALSE(std::filesystem::exists(path + ".validator"));
    const std::string line = server.Requests().back();
    EXPECT_EQ(line.substr(0, line.find('\t', line.find('\t') + 1)),
              std::string("/file/5000\t") + c.range);
    EXPECT_TRUE(EndsWith(line, std::string("\t") + c.validator))
        << testing::PrintToString(server.Requests());
  }
}

}  // namespace
