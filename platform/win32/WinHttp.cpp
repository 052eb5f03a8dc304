// WinHTTP backend of platform/Http.h: each step is the WinHTTP call of the
// same name, in synchronous mode, with the client's default time-outs
// (connect 60 s, send 30 s, receive 30 s) and its default redirect policy
// (followed, never from HTTPS to HTTP).
//
// Proxy: the one the user (or an administrator's policy) set in Windows, not
// only the machine-wide WinHTTP setting. Windows 8.1 and later find it
// themselves (WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY: WPAD, a PAC script, the
// user's fixed proxy). Older systems, and a WinHTTP that refuses that access
// type, get the user's Internet Settings read here: auto-detection or a PAC
// script through WinHttpGetProxyForUrl, else the fixed proxy with its bypass
// list, else the machine-wide setting. A request whose proxy cannot be reached
// (refused, no such name, connection dropped) is sent once more directly, and
// the rest of the client's requests go directly from then on; all of it within
// the request's time limit.
// A request's time limit is a deadline on GetTickCount64: before each step
// that waits, the request's resolve, connect, send, receive and
// receive-response time-outs are cut to what is left of it (WinHTTP reads
// them per operation), so a step still waiting at the deadline fails with
// ERROR_WINHTTP_TIMEOUT (kHttpErrorTimeout); past it a step fails at once.
// Failures report WinHTTP's own error codes (12xxx) or the system's, with one
// change: a TLS handshake that the server never answers fails (under Wine)
// as a secure-channel failure once the receive time-out runs out, and is
// reported as the time-out it is.
//
// Header bytes: WinHTTP gives a response header's value as UTF-16 decoded
// from the system's ANSI code page, and sends the lines it is given as UTF-8
// (so Wine does; for Windows only the newer *Ex calls, which Wine lacks, are
// documented to carry bytes as they are). Bytes 0x80-0xFF can come in but not
// go back as they came, so a value or a line with any is refused
// (kHttpErrorNoByteForByte)
// and the caller names the file another way (an ETag gives way to
// Last-Modified); ASCII, which every other header is, passes unchanged.
//
// A request keeps its connection's handle, and a connection its session's,
// alive until it is closed itself, so closing in any order is safe; closing in
// the order request, connection, session closes the handles in that order.
#include <windows.h>
// clang-format off
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Http.h"
#include "platform/win32/Win32Handle.h"

namespace platform {
namespace {

using win32::LastErrorCode;

// Owns one WinHTTP handle. It cannot be copied, since two owners would close the same handle
// twice.
class Handle {
 public:
  explicit Handle(HINTERNET handle, std::shared_ptr<Handle> parent = nullptr)
      : m_handle(handle), m_parent(std::move(parent)) {}
  ~Handle() {
    if (m_handle != nullptr) WinHttpCloseHandle(m_handle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return m_handle; }

 private:
  HINTERNET m_handle;
  std::shared_ptr<Handle> m_parent;  // released after our own handle is closed
};

bool HasLineBreakOrZero(std::wstring_view text) {
  // The explicit length 3 makes the zero character part of the set. A line break could start
  // another header line, and a zero would cut the text short where it is passed as a C string.
  return text.find_first_of(std::wstring_view(L"\r\n\0", 3)) != std::wstring_view::npos;
}

bool IsAscii(std::wstring_view text) {
  return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; });
}

// True on Windows 8.1 (6.3) and later, where WinHTTP finds the user's proxy
// itself. Read from the kernel, which no compatibility manifest shims.
bool HasAutomaticProxy() {
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (rtlGetVersion == nullptr || rtlGetVersion(&version) != 0) return false;
  return version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion >= 3);
}

// A text that WinHTTP allocated with GlobalAlloc.
class GlobalText {
 public:
  GlobalText() = default;
  ~GlobalText() {
    if (m_text != nullptr) GlobalFree(m_text);
  }
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  LPWSTR* Out() { return &m_text; }
  std::wstring Text() const { return m_text != nullptr ? std::wstring(m_text) : std::wstring(); }

 private:
  LPWSTR m_text = nullptr;
};

// The proxy for one scheme ("http" or "https") out of a proxy list as the
// user's settings and PAC scripts give it: entries separated by ";" or
// blanks, each "server:port", "scheme=server:port" or "scheme://server:port".
// An entry for the scheme wins over one for every scheme; none means directly.
std::wstring PickProxy(const std::wstring& list, std::wstring_view scheme) {
  std::wstring general;
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = std::min(list.find_first_of(L"; \t", at), list.size());
    std::wstring entry = list.substr(at, end - at);
    at = end + 1;
    if (entry.empty()) continue;
    const std::size_t equals = entry.find(L'=');
    std::wstring entryScheme;
    if (equals != std::wstring::npos) {
      entryScheme = entry.substr(0, equals);
      entry.erase(0, equals + 1);
    }
    // "http://host:port" names how the proxy is spoken to, not which requests go there.
    if (entry.rfind(L"http://", 0) == 0) entry.erase(0, 7);
    if (entry.empty()) continue;
    if (!entryScheme.empty()) {
      if (std::equal(entryScheme.begin(), entryScheme.end(), scheme.begin(), scheme.end(),
                     [](wchar_t a, wchar_t b) { return towlower(a) == b; })) {
        return entry;
      }
    } else if (general.empty()) {
      general = entry;
    }
  }
  return general;
}

// The proxy a request goes through, as one client has learnt it: shared by
// its sessions (which may be on separate threads).
class ProxyChoice {
 public:
  struct Proxy {
    std::wstring server;  // WinHTTP's proxy list ("host:port", "http=...;https=...")
    std::wstring bypass;
  };

  bool Automatic() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_automatic;
  }
  // WinHTTP refused the automatic access type: the user's settings are read here.
  void AutomaticRefused() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_automatic = false;
  }
  bool Direct() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_direct;
  }
  // A proxy could not be reached: the client's requests go directly.
  void GoDirect() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_direct = true;
  }

  // The user's proxy for `url` ("https://host:port"), when the user's settings
  // name one; none for a direct connection (or the machine-wide setting).
  std::optional<Proxy> UsersProxyFor(HINTERNET session, const std::wstring& url) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto known = m_known.find(url);
    if (known != m_known.end()) return known->second;
    std::optional<Proxy> proxy = LookUp(session, url);
    m_known.emplace(url, proxy);
    return proxy;
  }

 private:
  std::optional<Proxy> LookUp(HINTERNET session, const std::wstring& url) {
    const std::wstring_view scheme = url.rfind(L"https:", 0) == 0 ? L"https" : L"http";
    const auto named = [scheme](const std::wstring& list,
                                const std::wstring& bypass) -> std::optional<Proxy> {
      std::wstring server = PickProxy(list, scheme);
      if (server.empty()) return std::nullopt;
      return Proxy{std::move(server), bypass};
    };
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) return std::nullopt;
    GlobalText autoConfigUrl, fixedProxy, bypass;
    *autoConfigUrl.Out() = settings.lpszAutoConfigUrl;
    *fixedProxy.Out() = settings.lpszProxy;
    *bypass.Out() = settings.lpszProxyBypass;
    const bool detect = settings.fAutoDetect && !m_detectionFailed;
    const std::wstring script = autoConfigUrl.Text();
    if (detect || !script.empty()) {
      WINHTTP_AUTOPROXY_OPTIONS options{};
      if (detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      if (!script.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script.c_str();
      }
      options.fAutoLogonIfChallenged = TRUE;
      WINHTTP_PROXY_INFO found{};
      if (WinHttpGetProxyForUrl(session, url.c_str(), &options, &found)) {
        GlobalText server, foundBypass;
        *server.Out() = found.lpszProxy;
        *foundBypass.Out() = found.lpszProxyBypass;
        if (found.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return std::nullopt;  // DIRECT
        return named(server.Text(), foundBypass.Text());
      }
      // Nothing answers the detection here; it is not asked again.
      if (detect && script.empty()) m_detectionFailed = true;
    }
    return named(fixedProxy.Text(), bypass.Text());
  }

  std::mutex m_mutex;
  bool m_automatic = HasAutomaticProxy();
  bool m_direct = false;
  bool m_detectionFailed = false;
  std::map<std::wstring, std::optional<Proxy>> m_known;
};

// What a request needs to choose its proxy, and to open itself anew through
// another one: a proxy set on a request handle is not heeded by every WinHTTP
// (Wine's ignores it), one given to WinHttpOpen is.
struct ProxyContext {
  std::shared_ptr<ProxyChoice> choice;
  HINTERNET session = nullptr;  // kept open by the request's chain of handles
  std::wstring clientName;
  std::wstring serverName;
  INTERNET_PORT port = 0;
  std::wstring object;
  DWORD flags = 0;
  std::wstring url;  // scheme, host and port of the request
};

// The failures of a connection to a proxy that cannot be reached.
bool IsUnreachable(std::uint32_t error) {
  return error == ERROR_WINHTTP_CANNOT_CONNECT || error == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
         error == ERROR_WINHTTP_CONNECTION_ERROR;
}

class WinHttpRequest final : public IHttpRequest {
 public:
  WinHttpRequest(std::unique_ptr<Handle> handle, ProxyContext proxy)
      : m_handle(std::move(handle)), m_proxy(std::move(proxy)) {}

  bool AddHeader(std::wstring_view line, std::uint32_t& error) override {
    if (line.empty() || HasLineBreakOrZero(line) ||
        std::any_of(line.begin(), line.end(), [](wchar_t c) { return c > 0xFF; })) {
      return (error = kHttpErrorInvalidParameter), false;
    }
    if (!IsAscii(line)) return (error = kHttpErrorNoByteForByte), false;
    if (!WinHttpAddRequestHeaders(m_handle->get(), line.data(), static_cast<DWORD>(line.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD)) {
      return (error = LastErrorCode()), false;
    }
    m_headers.emplace_back(line);
    return true;
  }
  bool SetTimeLimit(std::uint32_t milliseconds, std::uint32_t& error) override {
    m_deadline = GetTickCount64() + milliseconds;
    return Bound(error);
  }
  bool Send(std::uint32_t& error) override {
    if (!Bound(error)) return false;
    bool throughProxy = false;
    // A request opened anew for its proxy gets its time-outs again.
    if (!ChooseProxy(throughProxy, error) || !Bound(error)) return false;
    ULONGLONG started = GetTickCount64();
    if (WinHttpSendRequest(m_handle->get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                           WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return true;
    }
    error = HandshakeError(started);
    if (!throughProxy || !IsUnreachable(error)) return false;
    // The proxy is not there (a laptop away from the office network): directly.
    m_proxy.choice->GoDirect();
    if (!Reopen(WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, error) || !Bound(error)) {
      return false;
    }
    started = GetTickCount64();
    if (!WinHttpSendRequest(m_handle->get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return (error = HandshakeError(started)), false;
    }
    return true;
  }
  bool ReceiveResponse(std::uint32_t& error) override {
    if (!Bound(error)) return false;
    const ULONGLONG started = GetTickCount64();
    if (!WinHttpReceiveResponse(m_handle->get(), nullptr)) {
      return (error = HandshakeError(started)), false;
    }
    return true;
  }
  bool QueryStatusCode(std::uint32_t& status, std::uint32_t& error) override {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (!WinHttpQueryHeaders(m_handle->get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &value, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return (error = LastErrorCode()), false;
    }
    status = value;
    return true;
  }
  bool QueryHeader(HttpHeader header, wchar_t* buffer, std::uint32_t& bytes,
                   std::uint32_t& error) override {
    DWORD query = WINHTTP_QUERY_CONTENT_LENGTH;
    switch (header) {
      case HttpHeader::ContentLength:
        query = WINHTTP_QUERY_CONTENT_LENGTH;
        break;
      case HttpHeader::ContentRange:
        query = WINHTTP_QUERY_CONTENT_RANGE;
        break;
      case HttpHeader::ETag:
        query = WINHTTP_QUERY_ETAG;
        break;
      case HttpHeader::LastModified:
        query = WINHTTP_QUERY_LAST_MODIFIED;
        break;
    }
    // WinHTTP's text in full first; the caller gets its bytes, size first.
    std::wstring text;
    DWORD size = 0;
    if (!WinHttpQueryHeaders(m_handle->get(), query, WINHTTP_HEADER_NAME_BY_INDEX,
                             WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX)) {
      const std::uint32_t code = LastErrorCode();
      if (code != ERROR_INSUFFICIENT_BUFFER) return (error = code), false;
      text.assign(size / sizeof(wchar_t) + 1, L'\0');
      size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
      if (!WinHttpQueryHeaders(m_handle->get(), query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(),
                               &size, WINHTTP_NO_HEADER_INDEX)) {
        return (error = LastErrorCode()), false;
      }
      text.resize(size / sizeof(wchar_t));
    }
    if (!IsAscii(text)) return (error = kHttpErrorNoByteForByte), false;
    const auto needed = static_cast<std::uint32_t>((text.size() + 1) * sizeof(wchar_t));
    if (buffer == nullptr || bytes < needed) {
      bytes = needed;
      return (error = kHttpErrorInsufficientBuffer), false;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = L'\0';
    bytes = static_cast<std::uint32_t>(text.size() * sizeof(wchar_t));
    return true;
  }
  bool QueryDataAvailable(std::uint32_t& available, std::uint32_t& error) override {
    if (!Bound(error)) return false;
    DWORD count = 0;
    if (!WinHttpQueryDataAvailable(m_handle->get(), &count))
      return (error = LastErrorCode()), false;
    available = count;
    return true;
  }
  bool ReadData(void* buffer, std::uint32_t count, std::uint32_t& read,
                std::uint32_t& error) override {
    if (!Bound(error)) return false;
    DWORD got = 0;
    if (!WinHttpReadData(m_handle->get(), buffer, count, &got))
      return (error = LastErrorCode()), false;
    read = got;
    return true;
  }

 private:
  // The error of a step that may have run the TLS handshake, which began at
  // `started`. A secure-channel failure that came only when the step's
  // receive time-out (or the time limit) ran out means the server did not
  // answer: the time-out. A handshake the server refused fails at once.
  std::uint32_t HandshakeError(ULONGLONG started) const {
    const std::uint32_t error = LastErrorCode();
    // Wine's word for a proxy's tunnel that never answered.
    if (error == WSAETIMEDOUT) return ERROR_WINHTTP_TIMEOUT;
    if (error != ERROR_WINHTTP_SECURE_CHANNEL_ERROR && error != ERROR_WINHTTP_SECURE_FAILURE) {
      return error;
    }
    const ULONGLONG now = GetTickCount64();
    const bool limitPassed = m_deadline && now + kTimerSlackMs >= *m_deadline;
    const bool receiveTimedOut = now - started + kTimerSlackMs >= kSendReceiveTimeoutMs;
    return limitPassed || receiveTimedOut ? ERROR_WINHTTP_TIMEOUT : error;
  }

  // Gives the request its proxy; `throughProxy` tells whether one may be used.
  bool ChooseProxy(bool& throughProxy, std::uint32_t& error) {
    ProxyChoice& choice = *m_proxy.choice;
    if (choice.Direct()) return Reopen(WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, error);
    if (choice.Automatic()) return (throughProxy = true);
    const std::optional<ProxyChoice::Proxy> proxy =
        choice.UsersProxyFor(m_proxy.session, m_proxy.url);
    if (!proxy) return true;  // the session's machine-wide setting
    throughProxy = true;
    return Reopen(WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy->server.c_str(),
                  proxy->bypass.empty() ? nullptr : proxy->bypass.c_str(), error);
  }

  // The same request in a session of its own with the proxy given, its header
  // lines added again and its time-outs set again (Bound) by the caller.
  bool Reopen(DWORD access, const wchar_t* server, const wchar_t* bypass, std::uint32_t& error) {
    HINTERNET session = WinHttpOpen(m_proxy.clientName.c_str(), access,
                                    server != nullptr ? server : WINHTTP_NO_PROXY_NAME,
                                    bypass != nullptr ? bypass : WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) return (error = LastErrorCode()), false;
    auto sessionHandle = std::make_shared<Handle>(session);
    HINTERNET connection = WinHttpConnect(session, m_proxy.serverName.c_str(), m_proxy.port, 0);
    if (connection == nullptr) return (error = LastErrorCode()), false;
    auto connectionHandle = std::make_shared<Handle>(connection, std::move(sessionHandle));
    HINTERNET request =
        WinHttpOpenRequest(connection, L"GET", m_proxy.object.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, m_proxy.flags);
    if (request == nullptr) return (error = LastErrorCode()), false;
    auto requestHandle = std::make_unique<Handle>(request, std::move(connectionHandle));
    for (const std::wstring& line : m_headers) {
      if (!WinHttpAddRequestHeaders(request, line.data(), static_cast<DWORD>(line.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD)) {
        return (error = LastErrorCode()), false;
      }
    }
    m_handle = std::move(requestHandle);
    return true;
  }

  // Cuts the time-outs to what is left of the time limit; false once it has passed.
  bool Bound(std::uint32_t& error) {
    if (!m_deadline) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= *m_deadline) return (error = kHttpErrorTimeout), false;
    const int left = static_cast<int>(std::min<ULONGLONG>(*m_deadline - now, 0x7FFFFFFF));
    if (!WinHttpSetTimeouts(m_handle->get(), left, std::min(left, kConnectTimeoutMs),
                            std::min(left, kSendReceiveTimeoutMs),
                            std::min(left, kSendReceiveTimeoutMs))) {
      return (error = LastErrorCode()), false;
    }
    // The wait for the response's headers has a time-out of its own (Wine's
    // default is none at all).
    DWORD headersTimeout = static_cast<DWORD>(left);
    if (!WinHttpSetOption(m_handle->get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersTimeout,
                          sizeof headersTimeout)) {
      return (error = LastErrorCode()), false;
    }
    return true;
  }

  static constexpr int kConnectTimeoutMs = 60000;
  static constexpr int kSendReceiveTimeoutMs = 30000;
  // How early a time-out may seem to end on GetTickCount64's coarse steps.
  static constexpr ULONGLONG kTimerSlackMs = 500;

  std::unique_ptr<Handle> m_handle;
  ProxyContext m_proxy;
  std::vector<std::wstring> m_headers;
  std::optional<ULONGLONG> m_deadline;
};

class WinHttpConnection final : public IHttpConnection {
 public:
  WinHttpConnection(std::shared_ptr<Handle> handle, ProxyContext proxy)
      : m_handle(std::move(handle)), m_proxy(std::move(proxy)) {}

  std::unique_ptr<IHttpRequest> OpenRequest(std::wstring_view verb, std::wstring_view path,
                                            std::uint32_t flags, std::uint32_t& error) override {
    if (verb != L"GET" || HasLineBreakOrZero(path))
      return (error = kHttpErrorInvalidParameter), nullptr;
    std::wstring object(path);
    if (object.empty() || object.front() != L'/') object.insert(object.begin(), L'/');
    HINTERNET request = WinHttpOpenRequest(m_handle->get(), L"GET", object.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (request == nullptr) return (error = LastErrorCode()), nullptr;
    ProxyContext proxy = m_proxy;
    proxy.object = object;
    proxy.flags = flags;
    proxy.url.insert(0, (flags & WINHTTP_FLAG_SECURE) != 0 ? L"https://" : L"http://");
    return std::make_unique<WinHttpRequest>(std::make_unique<Handle>(request, m_handle),
                                            std::move(proxy));
  }

 private:
  std::shared_ptr<Handle> m_handle;
  ProxyContext m_proxy;  // its url without the scheme
};

class WinHttpSession final : public IHttpSession {
 public:
  WinHttpSession(std::shared_ptr<Handle> handle, std::shared_ptr<ProxyChoice> proxy,
                 std::wstring clientName)
      : m_handle(std::move(handle)),
        m_proxy(std::move(proxy)),
        m_clientName(std::move(clientName)) {}

  std::unique_ptr<IHttpConnection> Connect(std::wstring_view serverName, std::uint16_t port,
                                           std::uint32_t& error) override {
    if (serverName.empty() || HasLineBreakOrZero(serverName) ||
        serverName.find_first_of(L"/ ") != std::wstring_view::npos) {
      return (error = kHttpErrorInvalidServerName), nullptr;
    }
    if (port == 0) return (error = kHttpErrorInvalidParameter), nullptr;
    const std::wstring name(serverName);
    HINTERNET connection = WinHttpConnect(m_handle->get(), name.c_str(), port, 0);
    if (connection == nullptr) return (error = LastErrorCode()), nullptr;
    ProxyContext proxy{m_proxy,
                       m_handle->get(),
                       m_clientName,
                       name,
                       port,
                       {},
                       0,
                       name + L":" + std::to_wstring(port)};
    return std::make_unique<WinHttpConnection>(std::make_shared<Handle>(connection, m_handle),
                                               std::move(proxy));
  }

 private:
  std::shared_ptr<Handle> m_handle;
  std::shared_ptr<ProxyChoice> m_proxy;
  std::wstring m_clientName;
};

class WinHttpClient final : public IHttpClient {
 public:
  std::unique_ptr<IHttpSession> OpenSession(std::wstring_view clientName,
                                            std::uint32_t& error) override {
    if (HasLineBreakOrZero(clientName)) return (error = kHttpErrorInvalidParameter), nullptr;
    const std::wstring name(clientName);
    HINTERNET session = nullptr;
    if (m_proxy->Automatic()) {
      session = WinHttpOpen(name.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      if (session == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        m_proxy->AutomaticRefused();
      }
    }
    // The machine-wide setting, which a request given the user's proxy overrides.
    if (session == nullptr && !m_proxy->Automatic()) {
      session = WinHttpOpen(name.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (session == nullptr) return (error = LastErrorCode()), nullptr;
    return std::make_unique<WinHttpSession>(std::make_shared<Handle>(session), m_proxy, name);
  }

 private:
  std::shared_ptr<ProxyChoice> m_proxy = std::make_shared<ProxyChoice>();
};

}  // namespace

std::unique_ptr<IHttpClient> CreateHttpClient() { return std::make_unique<WinHttpClient>(); }

}  // namespace platform
