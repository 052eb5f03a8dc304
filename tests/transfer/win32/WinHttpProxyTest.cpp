// The WinHTTP client behind the user's proxy, set the way a user sets it in
// Windows' Internet Settings (the values of the current user's registry), in
// the private network of tests/support/wine_netns.py --proxy: the program's
// host is reachable only through the proxy there, "other.<host>" only
// directly. The version text goes over HTTPS (a CONNECT tunnel through the
// proxy), the payload over plain HTTP (a request in absolute form), as the
// self-update sends them.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Http.h"
#include "platform/common/Text.h"
#include "tests/support/win32/Win32Process.h"
#include "transfer/HttpTransfer.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::wstring W(const std::string& text) { return platform::FromUtf8(text); }

const wchar_t* const kSettingsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The user's proxy as Internet Options writes it: ProxyEnable and ProxyServer,
// and the same in the binary DefaultConnectionSettings that WinHTTP reads (a
// version, a change counter, flags, then the proxy and bypass texts, each after
// its length).
class UsersProxy {
 public:
  UsersProxy(const std::string& server, const std::string& bypass, const std::string& script) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const DWORD enable = server.empty() ? 0 : 1;
    RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                   sizeof enable);
    const std::wstring wide = W(server);
    RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    if (!script.empty()) {
      const std::wstring url = W(script);
      RegSetValueExW(key, L"AutoConfigURL", 0, REG_SZ, reinterpret_cast<const BYTE*>(url.c_str()),
                     static_cast<DWORD>((url.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);

    std::vector<unsigned char> blob;
    const auto dword = [&blob](std::uint32_t value) {
      for (int i = 0; i < 4; ++i) blob.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    const auto text = [&](const std::string& value) {
      dword(static_cast<std::uint32_t>(value.size()));
      blob.insert(blob.end(), value.begin(), value.end());
    };
    dword(0x46);  // the settings' version
    dword(1);     // changes counted
    // Direct, or through the proxy named here, or as the PAC script says.
    dword(1 | (server.empty() ? 0 : 2) | (script.empty() ? 0 : 4));
    text(server);
    text(bypass);
    text(script);
    blob.resize(blob.size() + 32, 0);
    EXPECT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kSettingsKey) + L"\\Connections").c_str(),
                        0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, blob.data(),
                   static_cast<DWORD>(blob.size()));
    RegCloseKey(key);
  }
  ~UsersProxy() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, L"ProxyEnable");
      RegDeleteValueW(key, L"ProxyServer");
      RegDeleteValueW(key, L"AutoConfigURL");
      RegCloseKey(key);
    }
    if (RegOpenKeyExW(HKEY_CURRENT_USER, (std::wstring(kSettingsKey) + L"\\Connections").c_str(), 0,
                      KEY_WRITE, &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, L"DefaultConnectionSettings");
      RegCloseKey(key);
    }
  }
  UsersProxy(const UsersProxy&) = delete;
  UsersProxy& operator=(const UsersProxy&) = delete;
};

std::vector<std::string> ProxyLog() {
  std::vector<std::string> lines;
  const std::string text = testsupport::win32::ReadFile(W(Env("DZ_NET_PROXY_LOG")));
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& each : lines) {
    if (each == line) return true;
  }
  return false;
}

struct ProxyCase {
  const char* name;
  // The proxy the user sets; "{proxy}" is the test proxy's address, "{dead}"
  // one where nothing listens.
  const char* server;
  const char* bypass;
  const char* script;    // the PAC script's address, served directly
  const char* host;      // "{host}" or "other.{host}"
  bool versionText;      // the HTTPS fetch too (the host's certificate is valid)
  bool throughTheProxy;  // expected in the proxy's log
};

const ProxyCase kCases[] = {
    {"FixedProxyDirectRouteBlocked", "{proxy}", "", "", "{host}", true, true},
    {"ProxyPerSchemeAsOptionsWritesIt", "http={proxy};https={proxy}", "", "", "{host}", true, true},
    {"ProxyKeptDespiteABypassOfOtherHosts", "{proxy}", "<local>;*.example.org", "", "{host}", true,
     true},
    {"ProxyFromAPacScript", "", "", "http://other.{host}/live/proxy.pac", "{host}", true, true},
    {"ProxyUnreachableFallsBackToDirect", "{dead}", "", "", "other.{host}", false, false},
};

std::string Fill(std::string text) {
  const std::pair<std::string, std::string> fields[] = {
      {"{proxy}", "127.0.0.1:" + Env("DZ_NET_PROXY_PORT")},
      {"{dead}", "127.0.0.1:9"},
      {"{silent}", "127.0.0.1:" + Env("DZ_NET_PROXY_SILENT_PORT")},
      {"{host}", Env("DZ_NET_HOST")},
  };
  for (const auto& [field, value] : fields) {
    for (std::size_t at; (at = text.find(field)) != std::string::npos;)
      text.replace(at, field.size(), value);
  }
  return text;
}

void PrintTo(const ProxyCase& proxyCase, std::ostream* out) { *out << proxyCase.name; }

class WinHttpProxy : public ::testing::TestWithParam<ProxyCase> {
 protected:
  void SetUp() override {
    if (Env("DZ_NET_PROXY_PORT").empty()) GTEST_SKIP() << "run through wine_netns.py --proxy";
  }
};

TEST_P(WinHttpProxy, VersionTextAndPayloadComeAsTheUserSetTheProxy) {
  const ProxyCase& c = GetParam();
  const std::wstring live = W(Env("DZ_NET_LIVE"));
  const std::string payload(200000, 'p');
  ASSERT_TRUE(testsupport::win32::WriteFile(live + L"\\DOZizizoz_v2.version", "1.0.2.0\n"));
  ASSERT_TRUE(testsupport::win32::WriteFile(live + L"\\DOZizizoz_v2.ex_", payload));
  ASSERT_TRUE(testsupport::win32::WriteFile(
      live + L"\\proxy.pac",
      Fill("function FindProxyForURL(url, host) { return \"PROXY {proxy}\"; }\n")));
  const UsersProxy proxy(Fill(c.server), Fill(c.bypass), Fill(c.script));
  const std::size_t logged = ProxyLog().size();

  // A fresh client, as each start of the program has: what it learns of the
  // proxy lasts one run.
  const std::unique_ptr<platform::IHttpClient> http = platform::CreateHttpClient();
  platform::IClock& clock = platform::SystemClock();
  CTransfer transfer(*http, clock, platform::SystemFileSystem(), stdout);
  transfer.SetDeadline(clock.GetTickCount() + 60000);  // bounds a hang only
  const std::string host = Fill(c.host);
  const std::wstring base = W(host) + L"/live/";
  if (c.versionText) {
    std::wstring text;
    EXPECT_EQ(transfer.FetchRemoteText(base, L"DOZizizoz_v2.version", 1, text), 0);
    EXPECT_EQ(text, L"1.0.2.0\n");
  }
  const testsupport::win32::TempDir dir;
  EXPECT_EQ(transfer.DownloadRemoteFile(0, 0, base, L"DOZizizoz_v2.ex_", dir / L"new.ex_", 0), 0);
  EXPECT_TRUE(testsupport::win32::ReadFile(dir / L"new.ex_") == payload) << "not the payload";

  std::vector<std::string> lines = ProxyLog();
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(logged));
  if (c.throughTheProxy) {
    // A tunnel may be one an earlier case opened: Wine keeps connections for
    // the whole process. The blocked direct route is what proves the way.
    if (c.versionText) {
      EXPECT_TRUE(Contains(ProxyLog(), "CONNECT " + host + ":443"));
    }
    // Wine names the port, Windows leaves the default out.
    EXPECT_TRUE(Contains(lines, "GET http://" + host + "/live/DOZizizoz_v2.ex_") ||
                Contains(lines, "GET http://" + host + ":80/live/DOZizizoz_v2.ex_"));
  } else {
    EXPECT_TRUE(lines.empty()) << lines.front();
  }
}

// A proxy that takes the connection and never answers holds the update no
// longer than its budget: the request given to a session of its own keeps the
// time limit.
TEST_F(WinHttpProxy, SilentProxyEndsWithTheBudget) {
  const UsersProxy proxy(Fill("{silent}"), "", "");
  const std::unique_ptr<platform::IHttpClient> http = platform::CreateHttpClient();
  platform::IClock& clock = platform::SystemClock();
  CTransfer transfer(*http, clock, platform::SystemFileSystem(), stdout);
  transfer.SetDeadline(clock.GetTickCount() + 3000);
  std::wstring text;
  EXPECT_EQ(
      transfer.FetchRemoteText(W(Fill("{host}")) + L"/live/", L"DOZizizoz_v2.version", 1, text),
      static_cast<std::int32_t>(platform::kHttpErrorTimeout));
}

INSTANTIATE_TEST_SUITE_P(Cases, WinHttpProxy, ::testing::ValuesIn(kCases),
                         [](const auto& each) { return std::string(each.param.name); });

}  // namespace
