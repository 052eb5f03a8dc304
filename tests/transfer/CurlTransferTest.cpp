// The libcurl backend under the suite of platform/Http.h (HttpSuite.cpp):
// nginx and the fault server run as the test's own processes on loopback
// ports, and the client's test-only connection mapping brings the program's
// host name to them. Below the backend, what only libcurl does.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/linux/CurlHttp.h"
#include "tests/support/Process.h"
#include "tests/support/http_FaultServer.h"
#include "tests/support/http_NginxServer.h"
#include "tests/transfer/HttpSuite.h"
#include "transfer/HttpTransfer.h"

namespace httpsuite {
namespace {

using testsupport::TempDir;

const std::string kHost = testsupport::NginxServer::kDefaultHost;

std::unique_ptr<platform::IHttpClient> MappedClient(int httpPort, int httpsPort,
                                                    const std::string& caFile,
                                                    long receiveTimeout = 30) {
  return platform::CreateCurlHttpClientForTest(
      {{":80:127.0.0.1:" + std::to_string(httpPort), ":443:127.0.0.1:" + std::to_string(httpsPort)},
       caFile,
       receiveTimeout});
}

// One line of the access log as testsupport::NginxServer::kAccessLogFormat
// writes it: four words, then six quoted fields.
ServedRequest Parse(const std::string& line) {
  ServedRequest out;
  std::istringstream words(line);
  words >> out.method >> out.uri >> out.status >> out.bytes;
  std::vector<std::string> quoted;
  for (std::size_t open = line.find('"'); open != std::string::npos;) {
    const std::size_t close = line.find("\" ", open + 1) != std::string::npos
                                  ? line.find("\" ", open + 1)
                                  : line.rfind('"');
    if (close <= open) break;
    quoted.push_back(line.substr(open + 1, close - open - 1));
    open = line.find('"', close + 1);
  }
  quoted.resize(6);
  out.host = quoted[0];
  out.agent = quoted[1];
  out.range = quoted[2];
  out.cacheControl = quoted[3];
  out.pragma = quoted[4];
  out.tls = quoted[5] != "-" && !quoted[5].empty();
  return out;
}

class NginxContentServer final : public ContentServer {
 public:
  NginxContentServer()
      : m_nginx(Prepare(m_root), {kHost},
                "location = /live/to-http { return 302 http://$host/live/a.version; }\n"
                "    location = /live/to-https { return 302 https://$host/live/a.version; }\n"
                "    location /slow/ { alias " +
                    m_root.path() + "/live/; limit_rate 256k; }") {}

  std::string SkipReason() const override { return ""; }
  std::string Failure() const override {
    return m_nginx.Ok() ? "" : "nginx did not start: " + m_nginx.ErrorLog();
  }
  std::filesystem::path LiveFolder() const override { return m_root / "live"; }
  std::vector<ServedRequest> Requests() const override {
    std::vector<ServedRequest> out;
    for (const auto& line : m_nginx.AccessLogLines()) out.push_back(Parse(line));
    return out;
  }
  std::unique_ptr<platform::IHttpClient> Client() const override {
    return MappedClient(m_nginx.HttpPort(), m_nginx.HttpsPort(), m_nginx.CaFile());
  }
  std::unique_ptr<platform::IHttpClient> UntrustingClient(std::string& whyNot) const override {
    m_otherPki = std::make_unique<testsupport::HttpTestPki>(m_otherFolder.path(),
                                                            std::vector<std::string>{kHost});
    if (!m_otherPki->Ok()) {
      whyNot = "openssl made no second certificate authority";
      return nullptr;
    }
    return MappedClient(m_nginx.HttpPort(), m_nginx.HttpsPort(), m_otherPki->CaFile());
  }

 private:
  static std::string Prepare(const TempDir& root) {
    std::filesystem::create_directories(root / "live");
    return root.path();
  }

  TempDir m_root;
  testsupport::NginxServer m_nginx;
  TempDir m_otherFolder;
  mutable std::unique_ptr<testsupport::HttpTestPki> m_otherPki;
};

class LoopbackFaultServer final : public FaultServer {
 public:
  std::string SkipReason() const override { return ""; }
  std::string Failure() const override {
    return m_server.Ok() ? "" : "the fault server did not start";
  }
  std::wstring Base() const override { return platform::FromUtf8(kHost) + L"/"; }
  std::vector<std::string> Requests() const override { return m_server.Requests(); }
  std::unique_ptr<platform::IHttpClient> Client(std::optional<int> receiveTimeoutSeconds,
                                                std::string&) const override {
    return MappedClient(m_server.Port(), m_server.Port(), "", receiveTimeoutSeconds.value_or(30));
  }
  bool CutFailsTheRead() const override { return true; }
  std::uint32_t ReadErrorAtTheDeadline() const override { return platform::kHttpErrorTimeout; }
  int Port() const { return m_server.Port(); }

 private:
  testsupport::FaultServer m_server;
};

}  // namespace

std::string Host() { return kHost; }
std::unique_ptr<ContentServer> StartContentServer() {
  return std::make_unique<NginxContentServer>();
}
std::unique_ptr<FaultServer> StartFaultServer() { return std::make_unique<LoopbackFaultServer>(); }

namespace {

using testsupport::ReadFile;

bool LibcurlMapped() {
  return ReadFile("/proc/self/maps").find("/libcurl.so") != std::string::npos;
}

// libcurl is mapped only while a transfer runs: not when the client is made,
// and no longer once its last session, connection and request are closed (this
// test's process has no other thread that could keep it); a later transfer
// loads it again and works.
TEST(CurlHttpTest, LibcurlIsLoadedForEachTransferAndUnloadedAfter) {
  NginxContentServer server;
  ASSERT_EQ(server.Failure(), "");
  testsupport::WriteFile(server.LiveFolder() / "a.version", "1.0.2.0");
  const auto http = server.Client();
  CTransfer transfer(*http, platform::SystemClock(), platform::SystemFileSystem(), stdout);
  EXPECT_FALSE(LibcurlMapped());
  std::uint32_t error = 0;
  auto session = http->OpenSession(L"agent", error);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(LibcurlMapped());
  auto connection = session->Connect(platform::FromUtf8(kHost), 80, error);
  ASSERT_NE(connection, nullptr);
  session.reset();
  EXPECT_TRUE(LibcurlMapped()) << "the connection still uses it";
  connection.reset();
  EXPECT_FALSE(LibcurlMapped());
  for (int round = 0; round < 2; ++round) {
    std::wstring text;
    EXPECT_EQ(
        transfer.FetchRemoteText(platform::FromUtf8(kHost) + L"/live/", L"a.version", 1, text), 0)
        << round;
    EXPECT_EQ(text, L"1.0.2.0");
    EXPECT_FALSE(LibcurlMapped()) << round;
  }
}

// The program's own client: no mapping and no test CA, but the proxy of the
// environment (libcurl's rule; WinHTTP has its own settings), which here is
// the fault server.
TEST(CurlHttpTest, ProgramClientUsesTheProxyOfTheEnvironment) {
  LoopbackFaultServer server;
  ASSERT_EQ(server.Failure(), "");
  const std::string proxy = "http://127.0.0.1:" + std::to_string(server.Port());
  setenv("http_proxy", proxy.c_str(), 1);
  const auto http = platform::CreateHttpClient();
  CTransfer transfer(*http, platform::SystemClock(), platform::SystemFileSystem(), stdout);
  std::wstring text;
  const std::int32_t result = transfer.FetchRemoteText(server.Base(), L"zero", 2, text);
  unsetenv("http_proxy");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(text, L"1.0.2.0");
  ASSERT_FALSE(server.Requests().empty());
  EXPECT_EQ(server.Requests().back().rfind("/zero\t-\tVAZADERUDEVODEZI_", 0), 0u);
}

}  // namespace
}  // namespace httpsuite
