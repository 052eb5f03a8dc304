#include "platform/linux/CurlHttp.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/common/Text.h"
#include "platform/linux/CurlHttpChannel.h"
#include "platform/linux/Spawn.h"
#include "platform/linux/UniqueFd.h"

namespace platform {
namespace {

constexpr std::uint32_t kWorkerGone = CURLE_FAILED_INIT;

// The first argument of a process started as a worker. The client starts this
// same program (the file the running process was started from, however it
// has been renamed since) with it; no one else passes it, and a program's own
// first argument is its file's name.
constexpr std::string_view kWorkerMark = "dz-http-worker";

// A process started so is the worker from its start: this runs before the
// program's main (the C library passes constructors main's arguments) and
// never returns. Any program that holds this client is thereby its own worker.
__attribute__((constructor)) void RunAsWorkerWhenStartedSo(int argc, char** argv, char**) {
  if (argc < 6 || argv[0] != kWorkerMark) return;
  CurlSettings settings;
  const auto parent = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
  settings.receiveTimeoutSeconds = std::strtol(argv[2], nullptr, 10);
  settings.library = argv[3];
  settings.caFile = argv[4];
  for (int index = 5; index < argc; ++index) settings.connectTo.emplace_back(argv[index]);
  if (settings.connectTo.front() == "-") settings.connectTo.clear();
  RunCurlWorker(3, parent, settings);
}

// Why the last step this thread ran failed, when the cause lay here.
thread_local std::string t_failureCause;

std::string SystemErrorText(int number) {
  char text[256] = {};
  return strerror_r(number, text, sizeof text);
}

// One request's worker process and this end of its channel.
class CurlWorker {
 public:
  CurlWorker(UniqueFd channel, pid_t pid) : m_channel(std::move(channel)), m_pid(pid) {}
  // Whatever the worker is doing, it has nothing to finish for us.
  ~CurlWorker() { End(); }
  CurlWorker(const CurlWorker&) = delete;
  CurlWorker& operator=(const CurlWorker&) = delete;

  // Starts a worker; null, with `error` and the failure's cause set, when the
  // system will not start one. Whether it has loaded libcurl shows in its
  // first frame, which the first step reads within that step's time limit.
  static std::unique_ptr<CurlWorker> Start(const CurlSettings& settings, std::uint32_t& error) {
    const auto fail = [&error](const char* what, int number) -> std::unique_ptr<CurlWorker> {
      t_failureCause =
          std::string("could not start the HTTP worker: ") + what + SystemErrorText(number);
      error = kHttpErrorNoSystemResources;
      return nullptr;
    };
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      return fail("no channel to it: ", errno);
    }
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    // Never at 3, where the worker finds it.
    if (theirs.Get() <= 3) theirs.Reset(fcntl(theirs.Get(), F_DUPFD_CLOEXEC, 10));
    if (!theirs.Valid()) return fail("no channel to it: ", errno);
    std::vector<std::string> arguments = {std::string(kWorkerMark), std::to_string(getpid()),
                                          std::to_string(settings.receiveTimeoutSeconds),
                                          settings.library, settings.caFile};
    arguments.insert(arguments.end(), settings.connectTo.begin(), settings.connectTo.end());
    if (settings.connectTo.empty()) arguments.emplace_back("-");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int number = 0;
    const pid_t pid = SpawnProgram("/proc/self/exe", argv.data(), theirs.Get(), number);
    if (pid < 0) return fail("", number);
    return std::make_unique<CurlWorker>(std::move(ours), pid);
  }

  // Sends a frame and, with `answer`, waits for the next frame from the
  // worker, both through by `deadline`; false, with `error` set, once the
  // worker has gone or could not load libcurl (CURLE_FAILED_INIT), or when
  // the deadline passed first (kHttpErrorTimeout): a worker that does not
  // answer in time is ended, since it may never answer.
  bool Exchange(const CFrameWriter* frame, CFrameReader* answer, const ChannelDeadline& deadline,
                std::uint32_t& error) {
    if (!m_channel.Valid()) {
      t_failureCause = m_endedBecause;
      return (error = m_endedError), false;
    }
    ChannelResult result = ChannelResult::Done;
    if (!m_greeted) {
      CFrameReader hello;
      result = ReceiveFrame(m_channel.Get(), hello, deadline);
      if (result == ChannelResult::Done) {
        const std::uint32_t code = hello.Number();
        const std::string why(hello.Bytes());
        if (hello.Bad() || code != 0) {
          return Fail("the HTTP worker could not load libcurl" + (why.empty() ? "" : ": " + why),
                      kWorkerGone, error);
        }
        m_greeted = true;
      }
    }
    if (result == ChannelResult::Done && frame != nullptr) {
      result = SendFrame(m_channel.Get(), *frame, deadline);
    }
    if (result == ChannelResult::Done && answer != nullptr) {
      result = ReceiveFrame(m_channel.Get(), *answer, deadline);
    }
    if (result == ChannelResult::Done) return true;
    if (result == ChannelResult::Late) {
      return Fail("the HTTP worker did not answer by the request's time limit; it was ended",
                  kHttpErrorTimeout, error);
    }
    return Fail("the HTTP worker has ended", kWorkerGone, error);
  }

  // Kills and reaps the worker (a stopped one too) and closes the channel.
  void End() {
    m_channel.Reset();
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = 0;
  }

 private:
  bool Fail(std::string because, std::uint32_t code, std::uint32_t& error) {
    End();
    m_endedBecause = std::move(because);
    m_endedError = code;
    t_failureCause = m_endedBecause;
    return (error = code), false;
  }

  UniqueFd m_channel;
  pid_t m_pid;
  bool m_greeted = false;
  std::string m_endedBecause;
  std::uint32_t m_endedError = kWorkerGone;
};

// Host names as DNS has them; anything else would change the URL's meaning.
bool IsValidHostName(std::string_view host) {
  // 253 characters is the longest DNS name in text form. A colon is not among the accepted
  // characters, so IPv6 literals are refused too.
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
    // Blanks, control bytes, DEL and the bytes of non-ASCII characters get encoded: "a b" becomes
    // /a%20b, and é, in UTF-8 the bytes C3 A9, becomes %C3%A9. The # is listed because it would
    // start a fragment and end the path there.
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

// A request as the client keeps it until its worker has it: its header lines
// and time limit go out with Send in one frame; the response's head comes
// back whole; the body in the pieces the worker has when asked.
class CurlRequestProxy final : public IHttpRequest {
 public:
  CurlRequestProxy(std::unique_ptr<CurlWorker> worker, std::string userAgent, std::string url,
                   bool secure, bool refresh)
      : m_worker(std::move(worker)),
        m_userAgent(std::move(userAgent)),
        m_url(std::move(url)),
        m_secure(secure),
        m_refresh(refresh) {}

  bool AddHeader(std::wstring_view line, std::uint32_t& error) override {
    if (!Greeted(error)) return false;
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
    m_headers.push_back(std::move(bytes));
    return true;
  }

  bool SetTimeLimit(std::uint32_t milliseconds, std::uint32_t& error) override {
    if (m_stage != Stage::Opened) return (error = kHttpErrorIncorrectState), false;
    // Kept here too: the worker keeps it for the network, this end for the
    // worker, which may stop answering (stopped, or stuck in a library).
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    m_limitMs = milliseconds;
    return Greeted(error);
  }

  bool Send(std::uint32_t& error) override {
    if (!Greeted(error)) return false;
    if (m_stage != Stage::Opened) return (error = kHttpErrorIncorrectState), false;
    if (Expired()) return (error = kHttpErrorTimeout), false;
    CFrameWriter frame;
    frame.Bytes(m_userAgent).Bytes(m_url).Number(m_secure ? 1 : 0).Number(m_refresh ? 1 : 0);
    frame.Number(m_deadline ? 1 : 0).Number(m_limitMs);
    frame.Number(static_cast<std::uint32_t>(m_headers.size()));
    for (const std::string& line : m_headers) frame.Bytes(line);
    CFrameReader answer;
    if (!m_worker->Exchange(&frame, &answer, m_deadline, error) || !Result(answer, error)) {
      return false;
    }
    m_stage = Stage::Sent;
    return true;
  }

  bool ReceiveResponse(std::uint32_t& error) override {
    if (!Greeted(error)) return false;
    if (m_stage != Stage::Sent) return (error = kHttpErrorIncorrectState), false;
    CFrameReader head;
    if (!m_worker->Exchange(nullptr, &head, m_deadline, error) || !Result(head, error)) {
      return false;
    }
    m_status = head.Number();
    for (auto& value : m_headerValues) {
      const bool present = head.Number() != 0;
      const std::string_view bytes = head.Bytes();
      if (present) value = std::wstring(bytes.begin(), bytes.end());
    }
    if (head.Bad()) return (error = kWorkerGone), false;
    // The bytes as they came, one character each, never decoded.
    for (auto& value : m_headerValues) {
      if (!value) continue;
      for (wchar_t& c : *value) c = static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    m_stage = Stage::HeadersIn;
    return true;
  }

  bool QueryStatusCode(std::uint32_t& status, std::uint32_t& error) override {
    if (!Greeted(error)) return false;
    if (m_stage != Stage::HeadersIn) return (error = kHttpErrorIncorrectState), false;
    if (m_status == 0) return (error = kHttpErrorHeaderNotFound), false;
    status = m_status;
    return true;
  }

  bool QueryHeader(HttpHeader header, wchar_t* buffer, std::uint32_t& bytes,
                   std::uint32_t& error) override {
    if (!Greeted(error)) return false;
    if (m_stage != Stage::HeadersIn) return (error = kHttpErrorIncorrectState), false;
    const std::optional<std::wstring>& value = m_headerValues[static_cast<std::size_t>(header)];
    if (!value) return (error = kHttpErrorHeaderNotFound), false;
    const std::size_t needed = (value->size() + 1) * sizeof(wchar_t);
    if (buffer == nullptr || bytes < needed) {
      bytes = static_cast<std::uint32_t>(needed);
      return (error = kHttpErrorInsufficientBuffer), false;
    }
    std::copy(value->begin(), value->end(), buffer);
    buffer[value->size()] = L'\0';
    bytes = static_cast<std::uint32_t>(value->size() * sizeof(wchar_t));
    return true;
  }

  bool QueryDataAvailable(std::uint32_t& available, std::uint32_t& error) override {
    if (!Greeted(error)) return false;
    if (m_stage != Stage::HeadersIn) return (error = kHttpErrorIncorrectState), false;
    if (!WaitForBody(error)) return false;
    available = static_cast<std::uint32_t>(m_body.size() - m_bodyStart);
    return true;
  }

  bool ReadData(void* buffer, std::uint32_t count, std::uint32_t& read,
                std::uint32_t& error) override {
    if (!Greeted(error)) return false;
    if (m_stage != Stage::HeadersIn) return (error = kHttpErrorIncorrectState), false;
    read = 0;
    if (count == 0) return !Expired() || ((error = kHttpErrorTimeout), false);
    if (!WaitForBody(error)) return false;
    const std::size_t take = std::min<std::size_t>(count, m_body.size() - m_bodyStart);
    std::memcpy(buffer, m_body.data() + m_bodyStart, take);
    m_bodyStart += take;
    read = static_cast<std::uint32_t>(take);
    return true;
  }

 private:
  enum class Stage { Opened, Sent, HeadersIn };

  bool Expired() const { return m_deadline && std::chrono::steady_clock::now() >= *m_deadline; }

  // The steps before Send find a worker that could not load libcurl, or has
  // gone, as the later ones do.
  bool Greeted(std::uint32_t& error) {
    t_failureCause.clear();
    return m_worker->Exchange(nullptr, nullptr, m_deadline, error);
  }

  // Reads a result the worker sent; false, with `error` and the cause set,
  // when it says the step failed.
  static bool Result(CFrameReader& answer, std::uint32_t& error) {
    const bool ok = answer.Number() != 0;
    const std::uint32_t code = answer.Number();
    const std::string_view cause = answer.Bytes();
    if (answer.Bad()) return (error = kWorkerGone), false;
    if (!ok) {
      error = code;
      t_failureCause = cause;
    }
    return ok;
  }

  // Until body bytes are here or the body has ended; what has been read of
  // the last piece is dropped first.
  bool WaitForBody(std::uint32_t& error) {
    if (Expired()) return (error = kHttpErrorTimeout), false;
    if (m_bodyStart < m_body.size() || m_bodyEnded) return true;
    if (m_failed) return (error = m_failedError), false;
    CFrameWriter more;
    more.Number(1);
    CFrameReader piece;
    if (!m_worker->Exchange(&more, &piece, m_deadline, error)) return false;
    if (!Result(piece, error)) {
      m_failed = true;
      m_failedError = error;
      return false;
    }
    const std::string_view bytes = piece.Bytes();
    if (piece.Bad()) return (error = kWorkerGone), false;
    m_body.assign(bytes);
    m_bodyStart = 0;
    m_bodyEnded = bytes.empty();
    return true;
  }

  std::unique_ptr<CurlWorker> m_worker;
  std::string m_userAgent;
  std::string m_url;
  bool m_secure;
  bool m_refresh;
  Stage m_stage = Stage::Opened;
  std::vector<std::string> m_headers;
  ChannelDeadline m_deadline;
  std::uint32_t m_limitMs = 0;
  std::uint32_t m_status = 0;
  std::array<std::optional<std::wstring>, 4> m_headerValues;
  std::string m_body;
  std::size_t m_bodyStart = 0;
  bool m_bodyEnded = false;
  bool m_failed = false;
  std::uint32_t m_failedError = 0;
};

// What a session's connections share: how to start a worker, and the worker
// the session started for its first request.
struct CurlStarter {
  CurlSettings settings;
  std::string userAgent;
  std::unique_ptr<CurlWorker> spare;

  std::unique_ptr<CurlWorker> Take(std::uint32_t& error) {
    if (spare) return std::move(spare);
    return CurlWorker::Start(settings, error);
  }
};

class CurlConnection final : public IHttpConnection {
 public:
  CurlConnection(std::shared_ptr<CurlStarter> starter, std::string host, std::uint16_t port)
      : m_starter(std::move(starter)), m_host(std::move(host)), m_port(port) {}

  std::unique_ptr<IHttpRequest> OpenRequest(std::wstring_view verb, std::wstring_view path,
                                            std::uint32_t flags, std::uint32_t& error) override {
    t_failureCause.clear();
    if (verb != L"GET") return (error = kHttpErrorInvalidParameter), nullptr;
    const bool secure = (flags & kHttpFlagSecure) != 0;
    std::string url = std::string(secure ? "https://" : "http://") + m_host + ":" +
                      std::to_string(m_port) + EncodePath(path);
    auto worker = m_starter->Take(error);
    if (!worker) return nullptr;
    return std::make_unique<CurlRequestProxy>(std::move(worker), m_starter->userAgent,
                                              std::move(url), secure,
                                              (flags & kHttpFlagRefresh) != 0);
  }

 private:
  std::shared_ptr<CurlStarter> m_starter;
  std::string m_host;
  std::uint16_t m_port;
};

class CurlSession final : public IHttpSession {
 public:
  explicit CurlSession(std::shared_ptr<CurlStarter> starter) : m_starter(std::move(starter)) {}

  std::unique_ptr<IHttpConnection> Connect(std::wstring_view serverName, std::uint16_t port,
                                           std::uint32_t& error) override {
    std::string host = ToUtf8(serverName);
    if (!IsValidHostName(host)) return (error = kHttpErrorInvalidServerName), nullptr;
    if (port == 0) return (error = kHttpErrorInvalidParameter), nullptr;
    return std::make_unique<CurlConnection>(m_starter, std::move(host), port);
  }

 private:
  std::shared_ptr<CurlStarter> m_starter;
};

class CurlClient final : public IHttpClient {
 public:
  explicit CurlClient(CurlSettings settings) : m_settings(std::move(settings)) {}

  // The session's first worker starts here, so that a system that will not
  // start one fails the session at once.
  std::unique_ptr<IHttpSession> OpenSession(std::wstring_view clientName,
                                            std::uint32_t& error) override {
    t_failureCause.clear();
    if (HasLineBreakOrZero(clientName)) return (error = kHttpErrorInvalidParameter), nullptr;
    auto starter = std::make_shared<CurlStarter>(CurlStarter{m_settings, ToUtf8(clientName), {}});
    // One made ready by this thread (PR_SET_PDEATHSIG follows the thread).
    if (m_prepared && m_preparedBy == std::this_thread::get_id()) {
      starter->spare = std::move(m_prepared);
    } else {
      m_prepared.reset();
      starter->spare = CurlWorker::Start(m_settings, error);
    }
    if (!starter->spare) return nullptr;
    return std::make_unique<CurlSession>(std::move(starter));
  }

  // Starts the worker of the next session's first request, which loads
  // libcurl meanwhile. One that cannot start leaves the session to try again.
  void Prepare() override {
    std::uint32_t error = 0;
    m_prepared = CurlWorker::Start(m_settings, error);
    m_preparedBy = std::this_thread::get_id();
    t_failureCause.clear();
  }

  std::string FailureCause() const override { return t_failureCause; }

 private:
  CurlSettings m_settings;
  std::unique_ptr<CurlWorker> m_prepared;
  std::thread::id m_preparedBy;
};

}  // namespace

std::unique_ptr<IHttpClient> CreateHttpClient() {
  return std::make_unique<CurlClient>(CurlSettings{});
}

std::unique_ptr<IHttpClient> CreateCurlHttpClientForTest(CurlHttpTestOptions options,
                                                         std::string library) {
  CurlSettings settings;
  settings.connectTo = std::move(options.connectTo);
  settings.caFile = std::move(options.caFile);
  settings.receiveTimeoutSeconds = std::max(1L, options.receiveTimeoutSeconds);
  if (!library.empty()) settings.library = std::move(library);
  return std::make_unique<CurlClient>(std::move(settings));
}

}  // namespace platform
