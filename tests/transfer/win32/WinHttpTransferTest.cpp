// The WinHTTP backend under the suite of platform/Http.h
// (tests/transfer/HttpSuite.cpp), in a private network that
// tests/support/wine_netns.py sets up before it runs this program: the
// program's host name resolves there to nginx on ports 80 and 443, with a
// certificate authority the system trusts, and "fault.<host>" to the fault
// server, whose port the client below puts in place of 80.
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Http.h"
#include "platform/common/Text.h"
#include "tests/support/win32/Win32Process.h"
#include "tests/transfer/HttpSuite.h"

namespace httpsuite {
namespace {

// An unset variable becomes an empty string, since building std::string from a null pointer is
// undefined. SetUp relies on this to recognise a run outside the test network.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::wstring W(const std::string& text) { return platform::FromUtf8(text); }

const char* const kOutsideTheNetwork = "run through tests/support/wine_netns.py";

std::vector<std::string> Lines(const std::wstring& path) {
  std::vector<std::string> lines;
  const std::string text = testsupport::win32::ReadFile(path);
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The program's client, with one change: the fault server's host answers on
// the fault server's port instead of 80. Host name, headers and everything
// else stay as the program sends them.
class FaultPortClient final : public platform::IHttpClient {
 public:
  FaultPortClient(std::wstring faultHost, std::uint16_t faultPort)
      : m_inner(platform::CreateHttpClient()),
        m_faultHost(std::move(faultHost)),
        m_faultPort(faultPort) {}
  std::unique_ptr<platform::IHttpSession> OpenSession(std::wstring_view clientName,
                                                      std::uint32_t& error) override {
    // On failure the inner client has the error reference, so the null return needs no code of its
    // own.
    auto session = m_inner->OpenSession(clientName, error);
    if (!session) return nullptr;
    return std::make_unique<Session>(std::move(session), *this);
  }

 private:
  // Holds a reference to the client that opened it, so the client must outlive the session.
  struct Session final : platform::IHttpSession {
    Session(std::unique_ptr<platform::IHttpSession> inner, const FaultPortClient& owner)
        : m_session(std::move(inner)), m_owner(owner) {}
    std::unique_ptr<platform::IHttpConnection> Connect(std::wstring_view serverName,
                                                       std::uint16_t port,
                                                       std::uint32_t& error) override {
      // The name must match exactly and the port must be 80. A request to the fault host on 443,
      // or to nginx on 80, passes through unchanged.
      if (serverName == m_owner.m_faultHost && port == 80) port = m_owner.m_faultPort;
      return m_session->Connect(serverName, port, error);
    }
    std::unique_ptr<platform::IHttpSession> m_session;
    const FaultPortClient& m_owner;
  };
  std::unique_ptr<platform::IHttpClient> m_inner;
  std::wstring m_faultHost;
  std::uint16_t m_faultPort;
};

std::unique_ptr<platform::IHttpClient> NetworkClient() {
  return std::make_unique<FaultPortClient>(
      L"fault." + W(Env("DZ_NET_HOST")),
      static_cast<std::uint16_t>(std::atoi(Env("DZ_NET_FAULT_PORT").c_str())));
}

// The value of `key="..."` in an access-log line.
std::string Quoted(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(" " + key + "=\"");
  if (at == std::string::npos) return "";
  const std::size_t from = at + key.size() + 3;
  return line.substr(from, line.find('"', from) - from);
}

// One line of the access log as tests/support/netns_fixture.py's nginx
// writes it: four words, then key="value" fields.
ServedRequest Parse(const std::string& line) {
  ServedRequest out;
  std::istringstream words(line);
  words >> out.method >> out.uri >> out.status >> out.bytes;
  out.host = Quoted(line, "host");
  out.agent = Quoted(line, "agent");
  out.range = Quoted(line, "range");
  out.cacheControl = Quoted(line, "cache_control");
  out.pragma = Quoted(line, "pragma");
  out.tls = Quoted(line, "https") == "on";
  return out;
}

class NetworkContentServer final : public ContentServer {
 public:
  std::string SkipReason() const override {
    return Env("DZ_NET_HOST").empty() ? kOutsideTheNetwork : "";
  }
  std::string Failure() const override { return ""; }
  std::filesystem::path LiveFolder() const override { return W(Env("DZ_NET_LIVE")); }
  std::vector<ServedRequest> Requests() const override {
    std::vector<ServedRequest> out;
    for (const auto& line : Lines(W(Env("DZ_NET_ACCESS_LOG")))) out.push_back(Parse(line));
    return out;
  }
  std::unique_ptr<platform::IHttpClient> Client() const override { return NetworkClient(); }
  std::unique_ptr<platform::IHttpClient> UntrustingClient(std::string& whyNot) const override {
    whyNot =
        "WinHTTP trusts the system's certificate store, which the network's one authority is "
        "in; it takes no other authority per client";
    return nullptr;
  }
};

class NetworkFaultServer final : public FaultServer {
 public:
  std::string SkipReason() const override {
    return Env("DZ_NET_HOST").empty() ? kOutsideTheNetwork : "";
  }
  std::string Failure() const override {
    return Env("DZ_NET_FAULT_PORT").empty() ? "no fault server port" : "";
  }
  std::wstring Base() const override { return L"fault." + W(Env("DZ_NET_HOST")) + L"/"; }
  std::vector<std::string> Requests() const override { return Lines(W(Env("DZ_NET_FAULT_LOG"))); }
  std::unique_ptr<platform::IHttpClient> Client(std::optional<int> receiveTimeoutSeconds,
                                                std::string& whyNot) const override {
    if (receiveTimeoutSeconds) {
      whyNot =
          "the WinHTTP client has only the program's receive time-out (30 s); a shorter one "
          "would need a test-only setting in the backend";
      return nullptr;
    }
    return NetworkClient();
  }
  bool CutFailsTheRead() const override { return false; }
  // WinHTTP sends added lines as UTF-8 (Wine), so such bytes cannot go back.
  bool HeaderBytesGoBackAsTheyCame() const override { return false; }
  // Under Wine the read reports the socket's own time-out, WSAETIMEDOUT.
  std::uint32_t ReadErrorAtTheDeadline() const override { return WSAETIMEDOUT; }
};

}  // namespace

std::string Host() { return Env("DZ_NET_HOST"); }
std::unique_ptr<ContentServer> StartContentServer() {
  return std::make_unique<NetworkContentServer>();
}
std::unique_ptr<FaultServer> StartFaultServer() { return std::make_unique<NetworkFaultServer>(); }

}  // namespace httpsuite
