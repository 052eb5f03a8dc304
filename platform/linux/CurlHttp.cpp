#include "platform/linux/CurlHttp.h"

#include <curl/curl.h>
#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/Text.h"

namespace platform {
namespace {

constexpr long kConnectTimeoutMs = 60000;
constexpr long kMaxRedirects = 10;
constexpr long kReceiveBufferSize = 128 * 1024;

struct Settings {
  std::vector<std::string> connectTo;
  std::string caFile;
  long receiveTimeoutSeconds = 30;
};

// libcurl and the thirty-odd libraries behind it (TLS, HTTP/2, IDN, ...) are
// mapped only while a session, connection or request is open: a copy that
// finds another one running ends before it would ever need them, and the
// update check's libraries leave with its last session instead of staying
// resident beside the loading window.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_global_cleanup) global_cleanup = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_pause) easy_pause = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

template <typename Function>
bool Bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// True when the calling thread is the process's only one. libcurl leaves a
// name lookup that outlived its transfer running on a detached thread of its
// own; unmapping the library under such a thread would crash it.
bool OnlyThread() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count == 1;
}

class CurlLibrary {
 public:
  // Loads and sets up libcurl for one more user; false when it cannot.
  bool Acquire() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_handle == nullptr && !Load()) return false;
    ++m_users;
    return true;
  }
  // After the last user the library is unloaded, when that is safe.
  void Release() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (--m_users > 0 || !OnlyThread()) return;
    m_api.global_cleanup();
    dlclose(m_handle);
    m_handle = nullptr;
  }
  // Only while a user holds the library.
  const CurlApi& Api() const { return m_api; }

 private:
  bool Load() {
    m_handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) return false;
    CurlApi& api = m_api;
    const bool bound = Bind(m_handle, "curl_global_init", api.global_init) &&
                       Bind(m_handle, "curl_global_cleanup", api.global_cleanup) &&
                       Bind(m_handle, "curl_easy_init", api.easy_init) &&
                       Bind(m_handle, "curl_easy_cleanup", api.easy_cleanup) &&
                       Bind(m_handle, "curl_easy_setopt", api.easy_setopt) &&
                       Bind(m_handle, "curl_easy_getinfo", api.easy_getinfo) &&
                       Bind(m_handle, "curl_easy_pause", api.easy_pause) &&
                       Bind(m_handle, "curl_multi_init", api.multi_init) &&
                       Bind(m_handle, "curl_multi_cleanup", api.multi_cleanup) &&
                       Bind(m_handle, "curl_multi_add_handle", api.multi_add_handle) &&
                       Bind(m_handle, "curl_multi_remove_handle", api.multi_remove_handle) &&
                       Bind(m_handle, "curl_multi_perform", api.multi_perform) &&
                       Bind(m_handle, "curl_multi_poll", api.multi_poll) &&
                       Bind(m_handle, "curl_multi_info_read", api.multi_info_read) &&
                       Bind(m_handle, "curl_slist_append", api.slist_append) &&
                       Bind(m_handle, "curl_slist_free_all", api.slist_free_all);
    if (!bound || api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      dlclose(m_handle);
      m_handle = nullptr;
      return false;
    }
    return true;
  }

  std::mutex m_lock;
  void* m_handle = nullptr;
  CurlApi m_api;
  int m_users = 0;
};

CurlLibrary& Library() {
  static CurlLibrary library;
  return library;
}

// Holds libcurl loaded for as long as it lives. First member of everything
// that calls libcurl, so it is the last to go.
class CurlUse {
 public:
  CurlUse() : m_held(Library().Acquire()) {}
  ~CurlUse() {
    if (m_held) Library().Release();
  }
  CurlUse(const CurlUse&) = delete;
  CurlUse& operator=(const CurlUse&) = delete;
  bool Held() const { return m_held; }

 private:
  bool m_held;
};

// Only for code run by an object that holds a CurlUse.
const CurlApi& Curl() { return Library().Api(); }

struct EasyDeleter {
  void operator()(CURL* easy) const { Curl().easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { Curl().multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { Curl().slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

bool AppendToList(ListPtr& list, const std::string& entry) {
  curl_slist* grown = Curl().slist_append(list.get(), entry.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

bool HasLineBreakOrZero(std::wstring_view text) {
  return text.find_first_of(std::wstring_view(L"\r\n\0", 3)) != std::wstring_view::npos;
}

// Host names as DNS has them; anything else would change the URL's meaning.
bool IsValidHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

// Percent-encodes what may not stand in a URL path as it is; "%" and "?" are
// the caller's own and stay.
std::string EncodePath(std::wstring_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string bytes = ToUtf8(path);
  std::string encoded;
  if (bytes.empty() || bytes.front() != '/') encoded.push_back('/');
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = byte > 0x20 && byte < 0x7F && std::strchr("\"#<>\\^`{|}", c) == nullptr;
    if (plain) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    }
  }
  return encoded;
}

// The names of the headers a caller can read, lower case, in HttpHeader's order.
constexpr std::array<std::string_view, 4> kReadableHeaders = {"content-length", "content-range",
                                                              "etag", "last-modified"};

std::uint32_t CurlError(CURLcode code) {
  return code == CURLE_OK ? kHttpErrorIncorrectState : static_cast<std::uint32_t>(code);
}

class CurlRequest final : public IHttpRequest {
  using Clock = std::chrono::steady_clock;

 public:
  CurlRequest(std::shared_ptr<const Settings> settings, std::string userAgent, std::string url,
              bool secure, bool refresh)
      : m_settings(std::move(settings)),
        m_userAgent(std::move(userAgent)),
        m_url(std::move(url)),
        m_secure(secure),
        m_refresh(refresh) {}

  ~CurlRequest() override {
    if (m_added) Curl().multi_remove_handle(m_multi.get(), m_easy.get());
    m_easy.reset();
    m_multi.reset();
  }
  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;

  bool AddHeader(std::wstring_view line, std::uint32_t& error) override {
    if (m_stage != Stage::Opened) return (error = kHttpErrorIncorrectState), false;
    if (line.empty() || HasLineBreakOrZero(line) || line.find(L':') == std::wstring_view::npos) {
      return (error = kHttpErrorInvalidParameter), false;
    }
    if (!AppendToList(m_headers, ToUtf8(line))) return (error = kHttpErrorOutOfMemory), false;
    return true;
  }

  bool SetTimeLimit(std::uint32_t milliseconds, std::uint32_t& error) override {
    if (m_stage != Stage::Opened) return (error = kHttpErrorIncorrectState), false;
    m_deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    return true;
  }

  bool Send(std::uint32_t& error) override {
    if (m_stage != Stage::Opened) return (error = kHttpErrorIncorrectState), false;
    if (Expired()) return (error = kHttpErrorTimeout), false;
    m_multi.reset(Curl().multi_init());
    m_easy.reset(Curl().easy_init());
    if (!m_multi || !m_easy) return (error = kHttpErrorOutOfMemory), false;
    if (m_refresh && !AppendToList(m_headers, "Pragma: no-cache")) {
      return (error = kHttpErrorOutOfMemory), false;
    }
    for (const auto& entry : m_settings->connectTo) {
      if (!AppendToList(m_connectTo, entry)) return (error = kHttpErrorOutOfMemory), false;
    }
    const CURLcode set = Configure();
    if (set != CURLE_OK) return (error = CurlError(set)), false;
    if (Curl().multi_add_handle(m_multi.get(), m_easy.get()) != CURLM_OK) {
      return (error = kHttpErrorOutOfMemory), false;
    }
    m_added = true;
    m_stage = Stage::Sent;
    return true;
  }

  bool ReceiveResponse(std::uint32_t& error) override {
    if (m_stage != Stage::Sent) return (error = kHttpErrorIncorrectState), false;
    if (!Drive([this] { return m_headersDone; }, error)) return false;
    m_stage = Stage::HeadersIn;
    return true;
  }

  bool QueryStatusCode(std::uint32_t& status, std::uint32_t& error) override {
    if (m_stage != Stage::HeadersIn) return (error = kHttpErrorIncorrectState), false;
    long code = 0;
    if (Curl().easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code <= 0) {
      return (error = kHttpErrorHeaderNotFound), false;
    }
    status = static_cast<std::uint32_t>(code);
    return true;
  }

  bool QueryHeader(HttpHeader header, wchar_t* buffer, std::uint32_t& bytes,
                   std::uint32_t& error) override {
    if (m_stage != Stage::HeadersIn) return (error = kHttpErrorIncorrectState), false;
    const std::optional<std::string>& value = m_headerValues[static_cast<std::size_t>(header)];
    if (!value) return (error = kHttpErrorHeaderNotFound), false;
    const std::wstring text = FromUtf8(*value);
    const std::size_t needed = (text.size() + 1) * sizeof(wchar_t);
    if (buffer == nullptr || bytes < needed) {
      bytes = static_cast<std::uint32_t>(needed);
      return (error = kHttpErrorInsufficientBuffer), false;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = L'\0';
    bytes = static_cast<std::uint32_t>(text.size() * sizeof(wchar_t));
    return true;
  }

  bool QueryDataAvailable(std::uint32_t& available, std::uint32_t& error) override {
    if (m_stage != Stage::HeadersIn) return (error = kHttpErrorIncorrectState), false;
    if (Expired()) return (error = kHttpErrorTimeout), false;
    if (!WaitForBody(error)) return false;
    available = static_cast<std::uint32_t>(Buffered());
    return true;
  }

  bool ReadData(void* buffer, std::uint32_t count, std::uint32_t& read,
                std::uint32_t& error) override {
    if (m_stage != Stage::HeadersIn) return (error = kHttpErrorIncorrectState), false;
    read = 0;
    if (Expired()) return (error = kHttpErrorTimeout), false;
    if (count == 0) return true;
    if (!WaitForBody(error)) return false;
    const std::size_t take = std::min<std::size_t>(count, Buffered());
    std::memcpy(buffer, m_body.data() + m_bodyStart, take);
    m_bodyStart += take;
    if (m_bodyStart == m_body.size()) {
      m_body.clear();
      m_bodyStart = 0;
    }
    read = static_cast<std::uint32_t>(take);
    return true;
  }

 private:
  enum class Stage { Opened, Sent, HeadersIn };

  CURLcode Configure() {
    CURL* easy = m_easy.get();
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (code == CURLE_OK) code = Curl().easy_setopt(easy, option, value);
    };
    set(CURLOPT_URL, m_url.c_str());
    set(CURLOPT_USERAGENT, m_userAgent.c_str());
    set(CURLOPT_HTTPHEADER, m_headers.get());
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    // Once on HTTPS, a redirect may not fall back to plain HTTP.
    set(CURLOPT_REDIR_PROTOCOLS_STR, m_secure ? "https" : "http,https");
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    set(CURLOPT_HEADERFUNCTION, &CurlRequest::OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &CurlRequest::OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    if (!m_settings->caFile.empty()) {
      set(CURLOPT_CAINFO, m_settings->caFile.c_str());
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (m_connectTo) {
      set(CURLOPT_CONNECT_TO, m_connectTo.get());
      set(CURLOPT_NOPROXY, "*");
    }
    return code;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* context) {
    auto* self = static_cast<CurlRequest*>(context);
    const std::size_t length = size * count;
    self->m_lastActivity = Clock::now();
    if (!self->m_headersDone) self->TakeHeaderLine(std::string_view(data, length));
    return length;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* context) {
    auto* self = static_cast<CurlRequest*>(context);
    const std::size_t length = size * count;
    self->m_lastActivity = Clock::now();
    self->m_headersDone = true;
    if (self->Buffered() >= kCurlBodyBufferLimit) {
      self->m_paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (self->m_bodyStart > 0) {
      self->m_body.erase(0, self->m_bodyStart);
      self->m_bodyStart = 0;
    }
    self->m_body.append(data, length);
    return length;
  }

  void TakeHeaderLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new response (interim, redirect or final): forget the last one's headers.
      m_hasLocation = false;
      for (auto& value : m_headerValues) value.reset();
      return;
    }
    if (line.empty()) {
      long code = 0;
      Curl().easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &code);
      const bool interim = code >= 100 && code < 200;
      // libcurl follows a 3xx with a Location; should it not (a status it
      // leaves alone), the first body byte or the end of the transfer still
      // marks the headers as complete.
      const bool followed = m_hasLocation && code >= 300 && code < 400;
      if (!interim && !followed) m_headersDone = true;
      return;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (name == "location") {
      m_hasLocation = true;
      return;
    }
    // The first of each, as WinHTTP gives it.
    for (std::size_t index = 0; index < kReadableHeaders.size(); ++index) {
      if (name == kReadableHeaders[index] && !m_headerValues[index]) {
        m_headerValues[index] = std::string(value);
      }
    }
  }

  std::size_t Buffered() const { return m_body.size() - m_bodyStart; }

  bool Expired() const { return m_deadline && Clock::now() >= *m_deadline; }

  // Waits until body bytes are buffered or the transfer has ended.
  bool WaitForBody(std::uint32_t& error) {
    if (Buffered() > 0) return true;
    if (m_paused) {
      m_paused = false;
      Curl().easy_pause(m_easy.get(), CURLPAUSE_CONT);
    }
    if (!Drive([this] { return Buffered() > 0; }, error)) return false;
    return true;
  }

  // Runs the transfer until `ready` holds. Ends false when the transfer ended
  // with an error first, or when nothing arrived for the receive time-out
  // once connected (each wait starts its own count, so time the caller spent
  // away between calls does not count); true when it ended cleanly.
  template <typename Ready>
  bool Drive(Ready ready, std::uint32_t& error) {
    const auto timeout = std::chrono::seconds(m_settings->receiveTimeoutSeconds);
    m_lastActivity = Clock::now();
    for (;;) {
      if (ready()) return true;
      if (m_done) {
        if (m_result != CURLE_OK) return (error = CurlError(m_result)), false;
        if (!m_headersDone) return (error = kHttpErrorIncorrectState), false;
        return true;
      }
      int running = 0;
      if (Curl().multi_perform(m_multi.get(), &running) != CURLM_OK) {
        return (error = kHttpErrorOutOfMemory), false;
      }
      int queued = 0;
      while (CURLMsg* message = Curl().multi_info_read(m_multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) {
          m_done = true;
          m_result = message->data.result;
          if (m_result == CURLE_OK) m_headersDone = true;
        }
      }
      if (m_done || ready()) continue;
      const auto now = Clock::now();
      curl_off_t connected = 0;
      Curl().easy_getinfo(m_easy.get(), CURLINFO_PRETRANSFER_TIME_T, &connected);
      if (connected == 0) m_lastActivity = now;  // connecting: the connect time-out rules
      const auto idle = now - m_lastActivity;
      if (idle >= timeout) return (error = CurlError(CURLE_OPERATION_TIMEDOUT)), false;
      if (m_deadline && now >= *m_deadline) return (error = kHttpErrorTimeout), false;
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(timeout - idle);
      if (m_deadline) {
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*m_deadline - now));
      }
      Curl().multi_poll(m_multi.get(), nullptr, 0,
                        static_cast<int>(std::min<std::int64_t>(wait.count() + 1, 1000)), nullptr);
    }
  }

  CurlUse m_use;  // first: libcurl stays loaded until every member below is gone
  std::shared_ptr<const Settings> m_settings;
  std::string m_userAgent;
  std::string m_url;
  bool m_secure;
  bool m_refresh;
  ListPtr m_headers;
  ListPtr m_connectTo;
  MultiPtr m_multi;
  EasyPtr m_easy;
  bool m_added = false;
  Stage m_stage = Stage::Opened;

  bool m_headersDone = false;
  bool m_hasLocation = false;
  // By HttpHeader: the final response's value of each readable header.
  std::array<std::optional<std::string>, kReadableHeaders.size()> m_headerValues;
  std::optional<Clock::time_point> m_deadline;

  Clock::time_point m_lastActivity;
  std::string m_body;
  std::size_t m_bodyStart = 0;
  bool m_paused = false;
  bool m_done = false;
  CURLcode m_result = CURLE_OK;
};

class CurlConnection final : public IHttpConnection {
 public:
  CurlConnection(std::shared_ptr<const Settings> settings, std::string userAgent, std::string host,
                 std::uint16_t port)
      : m_settings(std::move(settings)),
        m_userAgent(std::move(userAgent)),
        m_host(std::move(host)),
        m_port(port) {}

  std::unique_ptr<IHttpRequest> OpenRequest(std::wstring_view verb, std::wstring_view path,
                                            std::uint32_t flags, std::uint32_t& error) override {
    if (verb != L"GET") return (error = kHttpErrorInvalidParameter), nullptr;
    const bool secure = (flags & kHttpFlagSecure) != 0;
    const std::string url = std::string(secure ? "https://" : "http://") + m_host + ":" +
                            std::to_string(m_port) + EncodePath(path);
    return std::make_unique<CurlRequest>(m_settings, m_userAgent, url, secure,
                                         (flags & kHttpFlagRefresh) != 0);
  }

 private:
  CurlUse m_use;
  std::shared_ptr<const Settings> m_settings;
  std::string m_userAgent;
  std::string m_host;
  std::uint16_t m_port;
};

class CurlSession final : public IHttpSession {
 public:
  CurlSession(std::shared_ptr<const Settings> settings, std::string userAgent)
      : m_settings(std::move(settings)), m_userAgent(std::move(userAgent)) {}

  std::unique_ptr<IHttpConnection> Connect(std::wstring_view serverName, std::uint16_t port,
                                           std::uint32_t& error) override {
    std::string host = ToUtf8(serverName);
    if (!IsValidHostName(host)) return (error = kHttpErrorInvalidServerName), nullptr;
    if (port == 0) return (error = kHttpErrorInvalidParameter), nullptr;
    return std::make_unique<CurlConnection>(m_settings, m_userAgent, std::move(host), port);
  }

  bool Loaded() const { return m_use.Held(); }

 private:
  CurlUse m_use;
  std::shared_ptr<const Settings> m_settings;
  std::string m_userAgent;
};

class CurlClient final : public IHttpClient {
 public:
  explicit CurlClient(std::shared_ptr<const Settings> settings) : m_settings(std::move(settings)) {}

  std::unique_ptr<IHttpSession> OpenSession(std::wstring_view clientName,
                                            std::uint32_t& error) override {
    if (HasLineBreakOrZero(clientName)) return (error = kHttpErrorInvalidParameter), nullptr;
    auto session = std::make_unique<CurlSession>(m_settings, ToUtf8(clientName));
    if (!session->Loaded()) return (error = CURLE_FAILED_INIT), nullptr;
    return session;
  }

 private:
  std::shared_ptr<const Settings> m_settings;
};

}  // namespace

std::unique_ptr<IHttpClient> CreateHttpClient() {
  return std::make_unique<CurlClient>(std::make_shared<const Settings>());
}

std::unique_ptr<IHttpClient> CreateCurlHttpClientForTest(CurlHttpTestOptions options) {
  auto settings = std::make_shared<Settings>();
  settings->connectTo = std::move(options.connectTo);
  settings->caFile = std::move(options.caFile);
  settings->receiveTimeoutSeconds = std::max(1L, options.receiveTimeoutSeconds);
  return std::make_unique<CurlClient>(std::move(settings));
}

}  // namespace platform
