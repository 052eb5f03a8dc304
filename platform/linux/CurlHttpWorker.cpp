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
#include <map>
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

class CurlRequest final : public IHttpRequest {
  using Clock = std::chrono::steady_clock;

 public:
  CurlRequest(const CurlSettings& settings, const std::string& userAgent, int channel,
              std::string url, bool secure, bool refresh)
      : m_settings(settings),
        m_userAgent(userAgent),
        m_channel(channel),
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
    // One byte a character: a validator goes back with the bytes it came with.
    std::string bytes;
    bytes.reserve(line.size());
    for (const wchar_t c : line) {
      if (static_cast<std::uint32_t>(c) > 0xFF) return (error = kHttpErrorInvalidParameter), false;
      bytes.push_back(static_cast<char>(static_cast<unsigned char>(c)));
    }
    if (!AppendToList(m_headers, bytes)) return (error = kHttpErrorOutOfMemory), false;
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
    for (const auto& entry : m_settings.connectTo) {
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

  // Why the last step failed, when the cause lay on this machine; empty
  // otherwise. Taken once.
  std::string TakeFailureCause() { return std::exchange(m_failureCause, std::string()); }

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
    // The bytes as they came, one character each, never decoded.
    std::wstring text;
    text.reserve(value->size());
    for (const char c : *value) text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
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
  const std::string& m_userAgent;
  int m_channel;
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

// One step's answer: its result, error code and local cause, then what the
// step gives.
CFrameWriter Answer(bool ok, std::uint32_t error, CurlRequest& request) {
  CFrameWriter answer;
  const std::string cause = request.TakeFailureCause();
  answer.Number(ok ? 1 : 0).Number(ok ? 0 : error).Bytes(ok ? std::string_view() : cause);
  return answer;
}

// Serves one step; false when the frame makes no sense (the channel is then
// given up).
bool Serve(CFrameReader& frame, int channel, const CurlSettings& settings,
           const std::string& userAgent,
           std::map<std::uint32_t, std::unique_ptr<CurlRequest>>& requests) {
  const auto step = static_cast<CurlStep>(frame.Number());
  const std::uint32_t id = frame.Number();
  if (step == CurlStep::Open) {
    const std::string url(frame.Bytes());
    const bool secure = frame.Number() != 0;
    const bool refresh = frame.Number() != 0;
    if (frame.Bad()) return false;
    requests[id] =
        std::make_unique<CurlRequest>(settings, userAgent, channel, url, secure, refresh);
    return true;
  }
  if (step == CurlStep::Close) {
    requests.erase(id);
    return !frame.Bad();
  }
  const auto found = requests.find(id);
  if (frame.Bad() || found == requests.end()) return false;
  CurlRequest& request = *found->second;
  std::uint32_t error = 0;
  switch (step) {
    case CurlStep::AddHeader: {
      const std::string_view bytes = frame.Bytes();
      if (frame.Bad() || bytes.size() % sizeof(wchar_t) != 0) return false;
      std::wstring line(bytes.size() / sizeof(wchar_t), L'\0');
      std::memcpy(line.data(), bytes.data(), bytes.size());
      const bool ok = request.AddHeader(line, error);
      return SendFrame(channel, Answer(ok, error, request));
    }
    case CurlStep::SetTimeLimit: {
      const std::uint32_t milliseconds = frame.Number();
      if (frame.Bad()) return false;
      const bool ok = request.SetTimeLimit(milliseconds, error);
      return SendFrame(channel, Answer(ok, error, request));
    }
    case CurlStep::Send: {
      const bool ok = request.Send(error);
      return SendFrame(channel, Answer(ok, error, request));
    }
    case CurlStep::ReceiveResponse: {
      const bool ok = request.ReceiveResponse(error);
      return SendFrame(channel, Answer(ok, error, request));
    }
    case CurlStep::QueryStatusCode: {
      std::uint32_t status = 0;
      const bool ok = request.QueryStatusCode(status, error);
      return SendFrame(channel, Answer(ok, error, request).Number(status));
    }
    case CurlStep::QueryHeader: {
      // The whole value goes back; the client applies the size-first rule.
      const auto header = static_cast<HttpHeader>(frame.Number());
      if (frame.Bad()) return false;
      std::uint32_t bytes = 0;
      bool ok = request.QueryHeader(header, nullptr, bytes, error);
      std::wstring value;
      if (!ok && error == kHttpErrorInsufficientBuffer) {
        value.assign(bytes / sizeof(wchar_t), L'\0');
        ok = request.QueryHeader(header, value.data(), bytes, error);
        value.resize(ok ? bytes / sizeof(wchar_t) : 0);
      }
      return SendFrame(channel,
                       Answer(ok, error, request)
                           .Bytes(std::string_view(reinterpret_cast<const char*>(value.data()),
                                                   value.size() * sizeof(wchar_t))));
    }
    case CurlStep::QueryDataAvailable: {
      std::uint32_t available = 0;
      const bool ok = request.QueryDataAvailable(available, error);
      return SendFrame(channel, Answer(ok, error, request).Number(available));
    }
    case CurlStep::ReadData: {
      const std::uint32_t count = frame.Number();
      if (frame.Bad()) return false;
      // Never more than the buffer holds: the body buffer's bound.
      std::string body(std::min<std::size_t>(count, kCurlBodyBufferLimit * 2), '\0');
      std::uint32_t read = 0;
      const bool ok =
          request.ReadData(body.data(), static_cast<std::uint32_t>(body.size()), read, error);
      body.resize(ok ? read : 0);
      return SendFrame(channel, Answer(ok, error, request).Bytes(body));
    }
    case CurlStep::Open:
    case CurlStep::Close:
      break;
  }
  return false;
}

}  // namespace

void RunCurlWorker(int channel, pid_t parent, const CurlSettings& settings,
                   const std::string& userAgent) {
  if (!ShedInheritance(channel, parent)) _exit(1);
  std::string why;
  const bool loaded = LoadCurl(settings.library, why);
  if (loaded) why.clear();
  CFrameWriter hello;
  hello.Number(loaded ? 0 : static_cast<std::uint32_t>(CURLE_FAILED_INIT)).Bytes(why);
  if (!SendFrame(channel, hello) || !loaded) _exit(1);
  std::map<std::uint32_t, std::unique_ptr<CurlRequest>> requests;
  CFrameReader frame;
  while (ReceiveFrame(channel, frame)) {
    if (!Serve(frame, channel, settings, userAgent, requests)) break;
  }
  // Unread bodies and open connections go with the process; the client has
  // already closed its end or is gone.
  _exit(0);
}

}  // namespace platform
