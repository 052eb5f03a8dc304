// WinHTTP backend of platform/Http.h: each step is the WinHTTP call of the
// same name, in synchronous mode, with the client's default time-outs
// (connect 60 s, send 30 s, receive 30 s), the system's default proxy setting
// and its default redirect policy (followed, never from HTTPS to HTTP).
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
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Http.h"
#include "platform/win32/Win32Handle.h"

namespace platform {
namespace {

using win32::LastErrorCode;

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
  return text.find_first_of(std::wstring_view(L"\r\n\0", 3)) != std::wstring_view::npos;
}

bool IsAscii(std::wstring_view text) {
  return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; });
}

class WinHttpRequest final : public IHttpRequest {
 public:
  explicit WinHttpRequest(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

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
    return true;
  }
  bool SetTimeLimit(std::uint32_t milliseconds, std::uint32_t& error) override {
    m_deadline = GetTickCount64() + milliseconds;
    return Bound(error);
  }
  bool Send(std::uint32_t& error) override {
    if (!Bound(error)) return false;
    const ULONGLONG started = GetTickCount64();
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
    if (error != ERROR_WINHTTP_SECURE_CHANNEL_ERROR && error != ERROR_WINHTTP_SECURE_FAILURE) {
      return error;
    }
    const ULONGLONG now = GetTickCount64();
    const bool limitPassed = m_deadline && now + kTimerSlackMs >= *m_deadline;
    const bool receiveTimedOut = now - started + kTimerSlackMs >= kSendReceiveTimeoutMs;
    return limitPassed || receiveTimedOut ? ERROR_WINHTTP_TIMEOUT : error;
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
  std::optional<ULONGLONG> m_deadline;
};

class WinHttpConnection final : public IHttpConnection {
 public:
  explicit WinHttpConnection(std::shared_ptr<Handle> handle) : m_handle(std::move(handle)) {}

  std::unique_ptr<IHttpRequest> OpenRequest(std::wstring_view verb, std::wstring_view path,
                                            std::uint32_t flags, std::uint32_t& error) override {
    if (verb != L"GET" || HasLineBreakOrZero(path))
      return (error = kHttpErrorInvalidParameter), nullptr;
    std::wstring object(path);
    if (object.empty() || object.front() != L'/') object.insert(object.begin(), L'/');
    HINTERNET request = WinHttpOpenRequest(m_handle->get(), L"GET", object.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (request == nullptr) return (error = LastErrorCode()), nullptr;
    return std::make_unique<WinHttpRequest>(std::make_unique<Handle>(request, m_handle));
  }

 private:
  std::shared_ptr<Handle> m_handle;
};

class WinHttpSession final : public IHttpSession {
 public:
  explicit WinHttpSession(std::shared_ptr<Handle> handle) : m_handle(std::move(handle)) {}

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
    return std::make_unique<WinHttpConnection>(std::make_shared<Handle>(connection, m_handle));
  }

 private:
  std::shared_ptr<Handle> m_handle;
};

class WinHttpClient final : public IHttpClient {
 public:
  std::unique_ptr<IHttpSession> OpenSession(std::wstring_view clientName,
                                            std::uint32_t& error) override {
    if (HasLineBreakOrZero(clientName)) return (error = kHttpErrorInvalidParameter), nullptr;
    const std::wstring name(clientName);
    HINTERNET session = WinHttpOpen(name.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) return (error = LastErrorCode()), nullptr;
    return std::make_unique<WinHttpSession>(std::make_shared<Handle>(session));
  }
};

}  // namespace

std::unique_ptr<IHttpClient> CreateHttpClient() { return std::make_unique<WinHttpClient>(); }

}  // namespace platform
