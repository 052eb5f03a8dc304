#include "platform/linux/CurlHttpWorker.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/Http.h"
#include "platform/linux/CurlHttpChannel.h"

namespace platform {
namespace {

constexpr long kConnectTimeoutMs = 60000;
constexpr long kMaxRedirects = 10;
constexpr long kReceiveBufferSize = 128 * 1024;

// Bound once, when the worker starts; the worker never unloads it.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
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

// The worker's one copy of the bound functions.
CurlApi& Api() {
  static CurlApi api;
  return api;
}
const CurlApi& Curl() { return Api(); }

// `why` gets the loader's words when the library cannot be loaded.
bool LoadCurl(const std::string& name, std::string& why) {
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    why = text != nullptr ? text : name;
    return false;
  }
  CurlApi& api = Api();
  why = "libcurl could not be set up: " + name;
  return Bind(handle, "curl_global_init", api.global_init) &&
         Bind(handle, "curl_easy_init", api.easy_init) &&
         Bind(handle, "curl_easy_cleanup", api.easy_cleanup) &&
         Bind(handle, "curl_easy_setopt", api.easy_setopt) &&
         Bind(handle, "curl_easy_getinfo", api.easy_getinfo) &&
         Bind(handle, "curl_easy_pause", api.easy_pause) &&
         Bind(handle, "curl_multi_init", api.multi_init) &&
         Bind(handle, "curl_multi_cleanup", api.multi_cleanup) &&
         Bind(handle, "curl_multi_add_handle", api.multi_add_handle) &&
         Bind(handle, "curl_multi_remove_handle", api.multi_remove_handle) &&
         Bind(handle, "curl_multi_perform", api.multi_perform) &&
         Bind(handle, "curl_multi_poll", api.multi_poll) &&
         Bind(handle, "curl_multi_info_read", api.multi_info_read) &&
         Bind(handle, "curl_slist_append", api.slist_append) &&
         Bind(handle, "curl_slist_free_all", api.slist_free_all) &&
         api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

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

// The names of the headers a caller can read, lower case, in HttpHeader's order.
constexpr std::array<std::string_view, 4> kReadableHeaders = {"content-length", "content-range",
                                                              "etag", "last-modified"};

std::uint32_t CurlError(CURLcode code) {
  return code == CURLE_OK ? kHttpErrorIncorrectState : static_cast<std::uint32_t>(code);
}

// libcurl runs each name lookup on a thread of its own and reports one that
// could not be started (the system's limit on processes, which counts
// threads) as a failed lookup. Its words for that case are the only sign.
constexpr std::string_view kLookupThreadFailed = "thread failed to start";

// The worker's one request: set up from the client's request frame, started,
// its headers awaited, then its body pulled.
class CurlRequest {
  using Clock = std::chrono::steady_clock;

 public:
  CurlRequest(const CurlSettings& settings, std::string userAgent, int channel, std::string url,
              bool secure, bool refresh)
      : m_settings(settings),
        m_userAgent(std::move(userAgent)),
        m_channel(channel),
        m_url(std::move(url)),
        m_secure(secure),
        m_refresh(refresh) {}

  ~CurlRequest() {
    if (m_added) Curl().multi_remove_handle(m_multi.get(), m_easy.get());
    m_easy.reset();
    m_multi.reset();
  }
  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;

  // A header line as the client checked it: one byte a character.
  bool AddHeader(const std::string& line) { return AppendToList(m_headers, line); }

  void SetTimeLimit(std::uint32_t milliseconds) {
    m_deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  }

  bool Send(std::uint32_t& error) {
    if (Expired()) return (error = kHttpErrorTimeout), false;
    m_multi.reset(Curl().multi_init());
    m_easy.reset(Curl().easy_init());
    if (!m_multi || !m_easy) return (error = kHttpErrorOutOfMemory), false;
    if (m_refresh && !AppendToList(m_headers, "Pragma: no-cache")) {
      return (error = kHttpErrorOutOfMemory), false;
    }
    for (const auto& entry : m_settings.connectTo) {
      if (!AppendToList(m_connectTo, entry)) return (error = kHttpErrorOutOfMemory), false;
    }
    const CURLcode set = Configure();
    if (set != CURLE_OK) return (error = CurlError(set)), false;
    if (Curl().multi_add_handle(m_multi.get(), m_easy.get()) != CURLM_OK) {
      return (error = kHttpErrorOutOfMemory), false;
    }
    m_added = true;
    return true;
  }

  bool ReceiveResponse(std::uint32_t& error) {
    return Drive([this] { return m_headersDone; }, error);
  }

  // Why the last step failed, when the cause lay on this machine; empty
  // otherwise. Taken once.
  std::string TakeFailureCause() { return std::exchange(m_failureCause, std::string()); }

  std::uint32_t StatusCode() const {
    long code = 0;
    Curl().easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &code);
    return code > 0 ? static_cast<std::uint32_t>(code) : 0;
  }

  // By HttpHeader: the final response's value of each readable header.
  const std::optional<std::string>& Header(std::size_t index) const {
    return m_headerValues[index];
  }

  // The next body bytes, at least one; none once the body has ended.
  bool NextBody(std::string& bytes, std::uint32_t& error) {
    if (Expired()) return (error = kHttpErrorTimeout), false;
    if (!WaitForBody(error)) return false;
    bytes.assign(m_body, m_bodyStart);
    m_body.clear();
    m_bodyStart = 0;
    return true;
  }

 private:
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
    set(CURLOPT_ERRORBUFFER, m_errorText.data());
    if (!m_settings.caFile.empty()) {
      set(CURLOPT_CAINFO, m_settings.caFile.c_str());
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
    const auto timeout = std::chrono::seconds(m_settings.receiveTimeoutSeconds);
    m_lastActivity = Clock::now();
    for (;;) {
      if (ready()) return true;
      if (m_done) {
        if (m_result == CURLE_COULDNT_RESOLVE_HOST &&
            std::string_view(m_errorText.data()).find(kLookupThreadFailed) !=
                std::string_view::npos) {
          m_failureCause = "could not start a thread for the name lookup (libcurl: " +
                           std::string(m_errorText.data()) + ")";
          return (error = kHttpErrorNoSystemResources), false;
        }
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
      // The client sends nothing while it waits for this step, so the
      // channel turns readable only when the client has gone: no step
      // outlives it.
      curl_waitfd channel = {m_channel, CURL_WAIT_POLLIN, 0};
      Curl().multi_poll(m_multi.get(), &channel, 1,
                        static_cast<int>(std::min<std::int64_t>(wait.count() + 1, 1000)), nullptr);
      if ((channel.revents & CURL_WAIT_POLLIN) != 0) _exit(0);
    }
  }

  const CurlSettings& m_settings;
  std::string m_userAgent;
  int m_channel;
  std::string m_url;
  bool m_secure;
  bool m_refresh;
  ListPtr m_headers;
  ListPtr m_connectTo;
  MultiPtr m_multi;
  EasyPtr m_easy;
  bool m_added = false;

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
  std::array<char, CURL_ERROR_SIZE> m_errorText = {};
  std::string m_failureCause;
};

// Sheds what the worker may have been given and must not hold: every
// descriptor but 0-2 and the channel (the single-copy guard's lock and the
// log file among them, so a worker can never keep the guard taken), signals
// the program ignored or blocked. The channel ends up as descriptor 3.
bool ShedInheritance(int& channel, pid_t parent) {
  // Ends with the parent; a parent that ended before this call is caught by
  // the check after it.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) return false;
  if (channel != 3) {
    if (dup2(channel, 3) != 3) return false;
    channel = 3;
  }
  closefrom(4);
  struct sigaction plain = {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) sigaction(signal, &plain, nullptr);
  }
  // Writes to a closed channel fail with EPIPE instead of ending the worker.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  return pthread_sigmask(SIG_SETMASK, &none, nullptr) == 0;
}

// A result as the channel carries it: ok, the error code, the local cause.
CFrameWriter Result(bool ok, std::uint32_t error, CurlRequest* request) {
  CFrameWriter answer;
  const std::string cause = request != nullptr ? request->TakeFailureCause() : std::string();
  answer.Number(ok ? 1 : 0).Number(ok ? 0 : error).Bytes(ok ? std::string_view() : cause);
  return answer;
}

// Serves the one request the client sends; returns when it is done or the
// channel has ended.
void Serve(int channel, const CurlSettings& settings) {
  CFrameReader frame;
  if (!ReceiveFrame(channel, frame)) return;
  std::string userAgent(frame.Bytes());
  std::string url(frame.Bytes());
  const bool secure = frame.Number() != 0;
  const bool refresh = frame.Number() != 0;
  const bool limited = frame.Number() != 0;
  const std::uint32_t milliseconds = frame.Number();
  const std::uint32_t lines = frame.Number();
  if (frame.Bad()) return;
  CurlRequest request(settings, std::move(userAgent), channel, std::move(url), secure, refresh);
  if (limited) request.SetTimeLimit(milliseconds);
  std::uint32_t error = 0;
  bool ok = true;
  for (std::uint32_t line = 0; line < lines && ok; ++line) {
    const std::string bytes(frame.Bytes());
    if (frame.Bad()) return;
    ok = request.AddHeader(bytes);
    if (!ok) error = kHttpErrorOutOfMemory;
  }
  ok = ok && request.Send(error);
  if (!SendFrame(channel, Result(ok, error, &request)) || !ok) return;
  ok = request.ReceiveResponse(error);
  CFrameWriter head = Result(ok, error, &request);
  if (ok) {
    head.Number(request.StatusCode());
    for (std::size_t index = 0; index < kReadableHeaders.size(); ++index) {
      const std::optional<std::string>& value = request.Header(index);
      head.Number(value ? 1 : 0).Bytes(value ? *value : std::string());
    }
  }
  if (!SendFrame(channel, head) || !ok) return;
  std::string body;
  bool ended = false;
  while (!ended && ReceiveFrame(channel, frame)) {
    ok = request.NextBody(body, error);
    ended = !ok || body.empty();
    if (!SendFrame(channel, Result(ok, error, &request).Bytes(ok ? body : std::string()))) return;
  }
}

}  // namespace

void RunCurlWorker(int channel, pid_t parent, const CurlSettings& settings) {
  if (!ShedInheritance(channel, parent)) _exit(1);
  std::string why;
  const bool loaded = LoadCurl(settings.library, why);
  if (loaded) why.clear();
  CFrameWriter hello;
  hello.Number(loaded ? 0 : static_cast<std::uint32_t>(CURLE_FAILED_INIT)).Bytes(why);
  if (!SendFrame(channel, hello) || !loaded) _exit(1);
  Serve(channel, settings);
  // Unread bodies and open connections go with the process; the client has
  // already closed its end or is gone.
  _exit(0);
}

}  // namespace platform
