#include "platform/linux/CurlHttp.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/Text.h"
#include "platform/linux/CurlHttpChannel.h"
#include "platform/linux/UniqueFd.h"

namespace platform {
namespace {

constexpr std::uint32_t kWorkerGone = CURLE_FAILED_INIT;

// The worker's program (CurlHttpWorkerMain.cpp), built beside this library
// and carried in it.
asm(".pushsection .rodata.dz_curl_worker,\"a\"\n"
    ".balign 16\n"
    ".globl dz_curl_worker_begin\n"
    ".hidden dz_curl_worker_begin\n"
    "dz_curl_worker_begin:\n"
    ".incbin \"" DZ_CURL_WORKER_PATH
    "\"\n"
    ".globl dz_curl_worker_end\n"
    ".hidden dz_curl_worker_end\n"
    "dz_curl_worker_end:\n"
    ".popsection\n");
extern "C" const char dz_curl_worker_begin[];
extern "C" const char dz_curl_worker_end[];

// A memory file holding the worker's program, for fexecve; closed on exec.
UniqueFd WorkerImage() {
  UniqueFd image(memfd_create("dz-curl-worker", MFD_CLOEXEC));
  if (!image.Valid()) return image;
  const char* data = dz_curl_worker_begin;
  const auto size = static_cast<std::size_t>(dz_curl_worker_end - dz_curl_worker_begin);
  for (std::size_t done = 0; done < size;) {
    const ssize_t written = write(image.Get(), data + done, size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return UniqueFd();
    done += static_cast<std::size_t>(written);
  }
  // The copy is made: the program's pages of it need not stay resident (they
  // are read again from the executable should it run another worker).
  const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first =
      (reinterpret_cast<std::uintptr_t>(data) + pageSize - 1) & ~(pageSize - 1);
  const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(pageSize - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  return image;
}

// Tells the parent why the start failed, then ends the child.
[[noreturn]] void FailStart(int report) {
  const int number = errno;
  if (write(report, &number, sizeof number) < 0) _exit(127);
  _exit(127);
}

// In the child of fork(), until exec: async-signal-safe calls only, since
// another thread of the parent may have held any lock at the fork. Sets the
// parent-death signal (kept across exec), puts the channel at descriptor 3
// and marks every other descriptor above 2 close-on-exec, unblocks signals
// and runs the worker's program. `report` (close-on-exec) closes with the
// exec; a step that fails writes its errno there first.
[[noreturn]] void StartWorker(pid_t parent, int image, int channel, int report, char** argv) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) FailStart(report);
  if (getppid() != parent) _exit(127);
  // Above 3 first, so that placing the channel closes none of them.
  report = fcntl(report, F_DUPFD_CLOEXEC, 10);
  if (report < 0) _exit(127);
  image = fcntl(image, F_DUPFD_CLOEXEC, 10);
  channel = fcntl(channel, F_DUPFD, 10);
  if (image < 0 || channel < 0 || dup2(channel, 3) != 3) FailStart(report);
  if (syscall(SYS_close_range, 4U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) FailStart(report);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  fexecve(image, argv, environ);
  FailStart(report);
}

// Why the last step this thread ran failed, when the cause lay here.
thread_local std::string t_failureCause;

std::string SystemErrorText(int number) {
  char text[256] = {};
  return strerror_r(number, text, sizeof text);
}

// One session's worker process and this end of its channel.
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
  static std::shared_ptr<CurlWorker> Start(const CurlSettings& settings,
                                           const std::string& userAgent, std::uint32_t& error) {
    const auto fail = [&error](const char* what) -> std::shared_ptr<CurlWorker> {
      const int number = errno;
      t_failureCause =
          std::string("could not start the HTTP worker: ") + what + SystemErrorText(number);
      error = kHttpErrorNoSystemResources;
      return nullptr;
    };
    UniqueFd image = WorkerImage();
    if (!image.Valid()) return fail("its program could not be put in memory: ");
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      return fail("no channel to it: ");
    }
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    const pid_t parent = getpid();
    std::vector<std::string> arguments = {
        "dz-curl-worker", std::to_string(parent), std::to_string(settings.receiveTimeoutSeconds),
        settings.library, settings.caFile,        userAgent};
    arguments.insert(arguments.end(), settings.connectTo.begin(), settings.connectTo.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int reports[2];
    if (pipe2(reports, O_CLOEXEC) != 0) return fail("no pipe to it: ");
    UniqueFd report(reports[0]);
    UniqueFd reportEnd(reports[1]);
    const pid_t pid = fork();
    if (pid == 0) StartWorker(parent, image.Get(), theirs.Get(), reportEnd.Get(), argv.data());
    if (pid < 0) return fail("");
    theirs.Reset();
    reportEnd.Reset();
    auto worker = std::make_shared<CurlWorker>(std::move(ours), pid);
    // Until the exec, which closes the report's end, or the child's errno.
    int number = 0;
    ssize_t got = 0;
    do {
      got = read(report.Get(), &number, sizeof number);
    } while (got < 0 && errno == EINTR);
    if (got != 0) {
      const int cause = got == sizeof number ? number : EIO;
      worker->End();
      errno = cause;
      return fail("");
    }
    return worker;
  }

  std::uint32_t NewId() { return ++m_lastId; }

  // A step the worker does not answer.
  void Post(const CFrameWriter& frame, const ChannelDeadline& deadline) {
    if (!m_channel.Valid()) return;
    if (SendFrame(m_channel.Get(), frame, deadline) != ChannelResult::Done) End();
  }
  // A step and its answer, both through by `deadline`; false, with `error`
  // set, once the worker has gone or could not load libcurl (CURLE_FAILED_INIT),
  // or when the deadline passed first (kHttpErrorTimeout): a worker that does
  // not answer in time is ended, since it may never answer.
  bool Call(const CFrameWriter& frame, CFrameReader& answer, const ChannelDeadline& deadline,
            std::uint32_t& error) {
    if (!m_channel.Valid()) {
      t_failureCause = m_endedBecause;
      return (error = kWorkerGone), false;
    }
    ChannelResult result = ChannelResult::Done;
    if (!m_greeted) {
      CFrameReader hello;
      result = ReceiveFrame(m_channel.Get(), hello, deadline);
      if (result == ChannelResult::Done) {
        const std::uint32_t code = hello.Number();
        const std::string why(hello.Bytes());
        if (hello.Bad() || code != 0) {
          End("the HTTP worker could not load libcurl" + (why.empty() ? "" : ": " + why));
          t_failureCause = m_endedBecause;
          return (error = kWorkerGone), false;
        }
        m_greeted = true;
      }
    }
    if (result == ChannelResult::Done) result = SendFrame(m_channel.Get(), frame, deadline);
    if (result == ChannelResult::Done) result = ReceiveFrame(m_channel.Get(), answer, deadline);
    if (result == ChannelResult::Done) return true;
    if (result == ChannelResult::Late) {
      End("the HTTP worker did not answer by the request's time limit; it was ended");
      t_failureCause = m_endedBecause;
      return (error = kHttpErrorTimeout), false;
    }
    End("the HTTP worker has ended");
    t_failureCause = m_endedBecause;
    return (error = kWorkerGone), false;
  }

  // Kills and reaps the worker (a stopped one too) and closes the channel.
  void End(std::string because = "the HTTP worker has ended") {
    m_channel.Reset();
    if (m_endedBecause.empty()) m_endedBecause = std::move(because);
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = 0;
  }

 private:
  UniqueFd m_channel;
  pid_t m_pid;
  std::uint32_t m_lastId = 0;
  bool m_greeted = false;
  std::string m_endedBecause;
};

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

class CurlRequestProxy final : public IHttpRequest {
 public:
  CurlRequestProxy(std::shared_ptr<CurlWorker> worker, const std::string& url, bool secure,
                   bool refresh)
      : m_worker(std::move(worker)), m_id(m_worker->NewId()) {
    m_worker->Post(Begin(CurlStep::Open).Bytes(url).Number(secure ? 1 : 0).Number(refresh ? 1 : 0),
                   m_deadline);
  }
  ~CurlRequestProxy() override { m_worker->Post(Begin(CurlStep::Close), m_deadline); }
  CurlRequestProxy(const CurlRequestProxy&) = delete;
  CurlRequestProxy& operator=(const CurlRequestProxy&) = delete;

  bool AddHeader(std::wstring_view line, std::uint32_t& error) override {
    CFrameReader answer;
    return Step(Begin(CurlStep::AddHeader).Bytes(WideBytes(line)), error, answer);
  }

  bool SetTimeLimit(std::uint32_t milliseconds, std::uint32_t& error) override {
    // Kept here too: the worker keeps it for the network, this end for the
    // worker, which may stop answering (stopped, or stuck in a library).
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    CFrameReader answer;
    return Step(Begin(CurlStep::SetTimeLimit).Number(milliseconds), error, answer);
  }

  bool Send(std::uint32_t& error) override {
    CFrameReader answer;
    return Step(Begin(CurlStep::Send), error, answer);
  }

  bool ReceiveResponse(std::uint32_t& error) override {
    CFrameReader answer;
    return Step(Begin(CurlStep::ReceiveResponse), error, answer);
  }

  bool QueryStatusCode(std::uint32_t& status, std::uint32_t& error) override {
    CFrameReader answer;
    if (!Step(Begin(CurlStep::QueryStatusCode), error, answer)) return false;
    status = answer.Number();
    return true;
  }

  bool QueryHeader(HttpHeader header, wchar_t* buffer, std::uint32_t& bytes,
                   std::uint32_t& error) override {
    CFrameReader answer;
    if (!Step(Begin(CurlStep::QueryHeader).Number(static_cast<std::uint32_t>(header)), error,
              answer)) {
      return false;
    }
    const std::string_view value = answer.Bytes();
    const std::size_t length = value.size() / sizeof(wchar_t);
    const std::size_t needed = (length + 1) * sizeof(wchar_t);
    if (buffer == nullptr || bytes < needed) {
      bytes = static_cast<std::uint32_t>(needed);
      return (error = kHttpErrorInsufficientBuffer), false;
    }
    std::memcpy(buffer, value.data(), length * sizeof(wchar_t));
    buffer[length] = L'\0';
    bytes = static_cast<std::uint32_t>(length * sizeof(wchar_t));
    return true;
  }

  bool QueryDataAvailable(std::uint32_t& available, std::uint32_t& error) override {
    CFrameReader answer;
    if (!Step(Begin(CurlStep::QueryDataAvailable), error, answer)) return false;
    available = answer.Number();
    return true;
  }

  bool ReadData(void* buffer, std::uint32_t count, std::uint32_t& read,
                std::uint32_t& error) override {
    CFrameReader answer;
    if (!Step(Begin(CurlStep::ReadData).Number(count), error, answer)) {
      if (error != kHttpErrorIncorrectState) read = 0;
      return false;
    }
    const std::string_view body = answer.Bytes();
    const std::size_t take = std::min<std::size_t>(body.size(), count);
    std::memcpy(buffer, body.data(), take);
    read = static_cast<std::uint32_t>(take);
    return true;
  }

 private:
  static std::string_view WideBytes(std::wstring_view text) {
    return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)};
  }

  CFrameWriter Begin(CurlStep step) const {
    CFrameWriter frame;
    frame.Number(static_cast<std::uint32_t>(step)).Number(m_id);
    return frame;
  }

  // Runs one step in the worker. Its result and error code are read here;
  // what the step gives stays in `answer`.
  bool Step(const CFrameWriter& frame, std::uint32_t& error, CFrameReader& answer) {
    t_failureCause.clear();
    if (!m_worker->Call(frame, answer, m_deadline, error)) return false;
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

  std::shared_ptr<CurlWorker> m_worker;
  std::uint32_t m_id;
  ChannelDeadline m_deadline;
};

class CurlConnection final : public IHttpConnection {
 public:
  CurlConnection(std::shared_ptr<CurlWorker> worker, std::string host, std::uint16_t port)
      : m_worker(std::move(worker)), m_host(std::move(host)), m_port(port) {}

  std::unique_ptr<IHttpRequest> OpenRequest(std::wstring_view verb, std::wstring_view path,
                                            std::uint32_t flags, std::uint32_t& error) override {
    if (verb != L"GET") return (error = kHttpErrorInvalidParameter), nullptr;
    const bool secure = (flags & kHttpFlagSecure) != 0;
    const std::string url = std::string(secure ? "https://" : "http://") + m_host + ":" +
                            std::to_string(m_port) + EncodePath(path);
    return std::make_unique<CurlRequestProxy>(m_worker, url, secure,
                                              (flags & kHttpFlagRefresh) != 0);
  }

 private:
  std::shared_ptr<CurlWorker> m_worker;
  std::string m_host;
  std::uint16_t m_port;
};

class CurlSession final : public IHttpSession {
 public:
  explicit CurlSession(std::shared_ptr<CurlWorker> worker) : m_worker(std::move(worker)) {}

  std::unique_ptr<IHttpConnection> Connect(std::wstring_view serverName, std::uint16_t port,
                                           std::uint32_t& error) override {
    std::string host = ToUtf8(serverName);
    if (!IsValidHostName(host)) return (error = kHttpErrorInvalidServerName), nullptr;
    if (port == 0) return (error = kHttpErrorInvalidParameter), nullptr;
    return std::make_unique<CurlConnection>(m_worker, std::move(host), port);
  }

 private:
  std::shared_ptr<CurlWorker> m_worker;
};

class CurlClient final : public IHttpClient {
 public:
  explicit CurlClient(CurlSettings settings) : m_settings(std::move(settings)) {}

  std::unique_ptr<IHttpSession> OpenSession(std::wstring_view clientName,
                                            std::uint32_t& error) override {
    t_failureCause.clear();
    if (HasLineBreakOrZero(clientName)) return (error = kHttpErrorInvalidParameter), nullptr;
    auto worker = CurlWorker::Start(m_settings, ToUtf8(clientName), error);
    if (!worker) return nullptr;
    return std::make_unique<CurlSession>(std::move(worker));
  }

  std::string FailureCause() const override { return t_failureCause; }

 private:
  CurlSettings m_settings;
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
