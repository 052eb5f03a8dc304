// The libcurl backend under the suite of platform/Http.h (HttpSuite.cpp):
// nginx and the fault server run as the test's own processes on loopback
// ports, and the client's test-only connection mapping brings the program's
// host name to them. Below the backend, what only libcurl does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/common/Text.h"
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
  bool HeaderBytesGoBackAsTheyCame() const override { return true; }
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

// libcurl's CURLE_FAILED_INIT: a worker that cannot start or has died.
constexpr std::uint32_t kWorkerGone = 2;

bool LibcurlMapped(const std::string& pid = "self") {
  return ReadFile("/proc/" + pid + "/maps").find("/libcurl.so") != std::string::npos;
}

// The HTTP workers of this process: its children that this program started
// in worker mode (their first argument says so).
std::vector<pid_t> Workers() {
  std::vector<pid_t> workers;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile("/proc/" + name + "/stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(stat.substr(end + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent != getpid() || state == 'Z') continue;
    const std::string arguments = ReadFile("/proc/" + name + "/cmdline");
    if (arguments.rfind(std::string("dz-http-worker\0", 15), 0) != 0) continue;
    workers.push_back(std::stoi(name));
  }
  return workers;
}

// libcurl is never mapped in this process: not when the client is made, nor
// while a session, connection or request is open, nor after. The worker the
// session started for its first request maps it, lives as long as that
// request and is reaped with it; a later transfer gets a new one and works.
TEST(CurlHttpTest, LibcurlRunsOnlyInTheSessionsWorker) {
  NginxContentServer server;
  ASSERT_EQ(server.Failure(), "");
  testsupport::WriteFile(server.LiveFolder() / "a.version", "1.0.2.0");
  const auto http = server.Client();
  CTransfer transfer(*http, platform::SystemClock(), platform::SystemFileSystem(), stdout);
  EXPECT_TRUE(Workers().empty());
  std::uint32_t error = 0;
  auto session = http->OpenSession(L"agent", error);
  ASSERT_NE(session, nullptr);
  const std::vector<pid_t> workers = Workers();
  ASSERT_EQ(workers.size(), 1u);
  // It loads libcurl on its own while the session goes on.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return LibcurlMapped(std::to_string(workers.front())); },
                                     std::chrono::seconds(20)));
  auto connection = session->Connect(platform::FromUtf8(kHost), 80, error);
  ASSERT_NE(connection, nullptr);
  auto request = connection->OpenRequest(L"GET", L"/live/a.version", 0, error);
  ASSERT_NE(request, nullptr);
  session.reset();
  connection.reset();
  EXPECT_EQ(Workers(), workers) << "the request still uses it";
  ASSERT_TRUE(request->Send(error)) << error;
  ASSERT_TRUE(request->ReceiveResponse(error)) << error;
  request.reset();
  EXPECT_TRUE(Workers().empty());
  for (int round = 0; round < 2; ++round) {
    std::wstring text;
    EXPECT_EQ(
        transfer.FetchRemoteText(platform::FromUtf8(kHost) + L"/live/", L"a.version", 1, text), 0)
        << round;
    EXPECT_EQ(text, L"1.0.2.0");
    EXPECT_TRUE(Workers().empty()) << round;
  }
  EXPECT_FALSE(LibcurlMapped());
}

// A worker made ready before a session is the one the session's first request
// uses, and it has loaded libcurl without any request; one made ready by
// another thread is never used (its parent-death signal follows that thread)
// and goes when the next session opens.
TEST(CurlHttpTest, APreparedWorkerIsTheNextSessionsFirst) {
  NginxContentServer server;
  ASSERT_EQ(server.Failure(), "");
  testsupport::WriteFile(server.LiveFolder() / "a.version", "1.0.2.0");
  const auto http = server.Client();
  http->Prepare();
  const std::vector<pid_t> prepared = Workers();
  ASSERT_EQ(prepared.size(), 1u);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return LibcurlMapped(std::to_string(prepared[0])); },
                                     std::chrono::seconds(20)));
  std::uint32_t error = 0;
  auto session = http->OpenSession(L"agent", error);
  ASSERT_NE(session, nullptr) << error;
  EXPECT_EQ(Workers(), prepared);
  auto connection = session->Connect(platform::FromUtf8(kHost), 80, error);
  ASSERT_NE(connection, nullptr);
  auto request = connection->OpenRequest(L"GET", L"/live/a.version", 0, error);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(Workers(), prepared);
  std::uint32_t status = 0;
  ASSERT_TRUE(request->Send(error) && request->ReceiveResponse(error)) << error;
  ASSERT_TRUE(request->QueryStatusCode(status, error));
  EXPECT_EQ(status, 200u);
  request.reset();
  connection.reset();
  session.reset();
  EXPECT_TRUE(Workers().empty());

  std::thread([&] { http->Prepare(); }).join();
  session = http->OpenSession(L"agent", error);
  ASSERT_NE(session, nullptr) << error;
  const std::vector<pid_t> workers = Workers();
  ASSERT_EQ(workers.size(), 1u);
  CTransfer transfer(*http, platform::SystemClock(), platform::SystemFileSystem(), stdout);
  std::wstring text;
  EXPECT_EQ(transfer.FetchRemoteText(platform::FromUtf8(kHost) + L"/live/", L"a.version", 1, text),
            0);
  EXPECT_EQ(text, L"1.0.2.0");
  session.reset();
  EXPECT_TRUE(Workers().empty());
}

// Sessions on separate threads each get a worker of their own, forked while
// the other threads are in the middle of their own steps.
TEST(CurlHttpTest, SessionsOnSeparateThreadsEachHaveTheirOwnWorker) {
  NginxContentServer server;
  ASSERT_EQ(server.Failure(), "");
  testsupport::WriteFile(server.LiveFolder() / "a.version", "1.0.2.0");
  constexpr int kThreads = 3;
  constexpr int kRounds = 5;
  std::vector<std::unique_ptr<platform::IHttpClient>> clients;
  for (int index = 0; index < kThreads; ++index) clients.push_back(server.Client());
  std::vector<std::vector<std::int32_t>> results(kThreads);
  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([&, index] {
      CTransfer transfer(*clients[index], platform::SystemClock(), platform::SystemFileSystem(),
                         stdout);
      for (int round = 0; round < kRounds; ++round) {
        std::wstring text;
        const std::int32_t result =
            transfer.FetchRemoteText(platform::FromUtf8(kHost) + L"/live/", L"a.version", 1, text);
        results[index].push_back(result == 0 && text == L"1.0.2.0" ? 0 : result == 0 ? -1 : result);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) {
    EXPECT_EQ(result, std::vector<std::int32_t>(kRounds, 0));
  }
  EXPECT_TRUE(Workers().empty());
}

// The worker keeps only its channel and 0-2 of what this process had open:
// not a descriptor opened without close-on-exec, as a lock file may be.
TEST(CurlHttpTest, TheWorkerHoldsNoDescriptorOfTheProgram) {
  TempDir folder;
  const std::string lock = folder / "lock";
  const int held = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  const auto http = platform::CreateCurlHttpClientForTest({});
  std::uint32_t error = 0;
  auto session = http->OpenSession(L"agent", error);
  ASSERT_NE(session, nullptr) << error;
  const std::vector<pid_t> workers = Workers();
  ASSERT_EQ(workers.size(), 1u);
  // Once a step has been answered the worker has set itself up (its loader
  // and libcurl open files of their own meanwhile) and waits for the next.
  auto connection = session->Connect(platform::FromUtf8(kHost), 80, error);
  ASSERT_NE(connection, nullptr);
  auto request = connection->OpenRequest(L"GET", L"/", 0, error);
  ASSERT_NE(request, nullptr);
  ASSERT_TRUE(request->AddHeader(L"Cache-Control:no-cache", error)) << error;
  std::vector<std::string> descriptors;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(workers.front()) + "/fd")) {
    descriptors.push_back(entry.path().filename());
  }
  std::sort(descriptors.begin(), descriptors.end());
  EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2", "3"}));
  close(held);
}

// A worker that cannot load libcurl, or dies at any point of a request, gives
// CURLE_FAILED_INIT at once, for the step that finds it gone and every step
// after; no step waits for it. The client says why.
TEST(CurlHttpTest, AWorkerThatCannotLoadOrDiesFailsTheStepsAtOnce) {
  std::uint32_t error = 0;
  {
    const auto unloadable = platform::CreateCurlHttpClientForTest({}, "libcurl-not-here.so.4");
    auto session = unloadable->OpenSession(L"agent", error);
    ASSERT_NE(session, nullptr);
    auto connection = session->Connect(platform::FromUtf8(kHost), 80, error);
    ASSERT_NE(connection, nullptr);
    auto request = connection->OpenRequest(L"GET", L"/live/a.version", 0, error);
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(request->AddHeader(L"Cache-Control:no-cache", error));
    EXPECT_EQ(error, kWorkerGone);
    EXPECT_EQ(unloadable->FailureCause().rfind("the HTTP worker could not load libcurl: ", 0), 0u)
        << unloadable->FailureCause();
    EXPECT_NE(unloadable->FailureCause().find("libcurl-not-here.so.4"), std::string::npos)
        << unloadable->FailureCause();
    error = 0;
    EXPECT_FALSE(request->Send(error));
    EXPECT_EQ(error, kWorkerGone);
  }
  EXPECT_TRUE(Workers().empty());

  LoopbackFaultServer server;
  ASSERT_EQ(server.Failure(), "");
  const auto http = MappedClient(server.Port(), server.Port(), "");
  struct Case {
    const char* name;
    const wchar_t* path;
    int stepsBeforeTheKill;  // 0: before Send, 1: before ReceiveResponse, 2: before ReadData
    bool killWhileWaiting;   // from another thread, while the step waits on the server
  };
  const Case cases[] = {
      {"before sending", L"/file/100", 0, false},
      {"before the response", L"/file/100", 1, false},
      {"before the body", L"/file/100", 2, false},
      {"while it waits for headers", L"/stall-headers", 1, true},
      {"while it waits for the body", L"/stall-body/100000/1", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = http->OpenSession(L"agent", error);
    ASSERT_NE(session, nullptr) << error;
    const std::vector<pid_t> workers = Workers();
    ASSERT_EQ(workers.size(), 1u);
    auto connection = session->Connect(platform::FromUtf8(kHost), 80, error);
    ASSERT_NE(connection, nullptr);
    auto request = connection->OpenRequest(L"GET", c.path, 0, error);
    ASSERT_NE(request, nullptr);
    char buffer[64];
    std::uint32_t read = 0;
    std::uint32_t available = 0;
    const std::function<bool()> steps[] = {
        [&] { return request->Send(error); },
        [&] { return request->ReceiveResponse(error); },
        [&] {
          // Past the 10 bytes a stalling body sends.
          while (request->ReadData(buffer, sizeof buffer, read, error) && read > 0) {
          }
          return false;
        },
    };
    for (int step = 0; step < c.stepsBeforeTheKill; ++step) ASSERT_TRUE(steps[step]()) << error;
    std::thread killer;
    if (c.killWhileWaiting) {
      killer = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(workers.front(), SIGKILL);
      });
    } else {
      kill(workers.front(), SIGKILL);
    }
    error = 0;
    EXPECT_FALSE(steps[c.stepsBeforeTheKill]());
    EXPECT_EQ(error, kWorkerGone);
    if (killer.joinable()) killer.join();
    error = 0;
    EXPECT_FALSE(request->QueryDataAvailable(available, error));
    EXPECT_EQ(error, kWorkerGone);
    request.reset();
    connection.reset();
    session.reset();
    EXPECT_TRUE(Workers().empty());
  }
}

// A worker that stops answering (SIGSTOP, as a debugger or a frozen cgroup
// stops it) holds no step past the request's time limit, wherever it stops:
// the step fails with kHttpErrorTimeout, the worker is killed and reaped, and
// the client says why. Without a time limit a step would wait for it.
TEST(CurlHttpTest, AStoppedWorkerHoldsNoStepPastTheTimeLimit) {
  LoopbackFaultServer server;
  ASSERT_EQ(server.Failure(), "");
  const auto http = MappedClient(server.Port(), server.Port(), "");
  constexpr std::uint32_t kLimitMs = 2000;
  struct Case {
    const char* name;
    const wchar_t* path;
    int stepsBeforeTheStop;  // 0: before its first answer, 1: before the headers, 2: before the
                             // body
  };
  const Case cases[] = {
      {"before its first answer", L"/file/100", 0},
      {"while the server keeps the headers", L"/stall-headers", 1},
      {"before the body is read", L"/file/100000", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t error = 0;
    auto session = http->OpenSession(L"agent", error);
    ASSERT_NE(session, nullptr) << error;
    std::vector<pid_t> workers;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return (workers = Workers()).size() == 1; },
                                       std::chrono::seconds(20)));
    auto connection = session->Connect(platform::FromUtf8(kHost), 80, error);
    ASSERT_NE(connection, nullptr);
    auto request = connection->OpenRequest(L"GET", c.path, 0, error);
    ASSERT_NE(request, nullptr);
    char buffer[64];
    std::uint32_t read = 0;
    const std::function<bool()> steps[] = {
        [&] { return request->SetTimeLimit(kLimitMs, error) && request->Send(error); },
        [&] { return request->ReceiveResponse(error); },
        [&] {
          while (request->ReadData(buffer, sizeof buffer, read, error) && read > 0) {
          }
          return false;
        },
    };
    for (int step = 0; step < c.stepsBeforeTheStop; ++step) ASSERT_TRUE(steps[step]()) << error;
    ASSERT_EQ(kill(workers.front(), SIGSTOP), 0);
    error = 0;
    std::string cause;  // the client's, read on the thread that ran the step
    auto stepped = std::async(std::launch::async, [&] {
      const bool ok = steps[c.stepsBeforeTheStop]();
      cause = http->FailureCause();
      return ok;
    });
    // Far past the limit: this bounds a hang only. A step still waiting then
    // is let go by killing the worker, and the case fails.
    if (stepped.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      kill(workers.front(), SIGKILL);
      stepped.wait();
      ADD_FAILURE() << "the step waited for the stopped worker past its time limit";
      continue;
    }
    EXPECT_FALSE(stepped.get());
    EXPECT_EQ(error, platform::kHttpErrorTimeout);
    EXPECT_NE(cause.find("did not answer"), std::string::npos) << cause;
    // Killed and reaped by its own pid, not left stopped or a zombie.
    EXPECT_EQ(kill(workers.front(), 0), -1);
    EXPECT_TRUE(Workers().empty());
    error = 0;
    EXPECT_FALSE(request->ReceiveResponse(error));
    EXPECT_NE(error, 0u);
  }
}

// A worker ends with the process that opened its session, even while a step
// waits on the server: it can never keep what it serves (or a guard) alive.
TEST(CurlHttpTest, TheWorkerEndsWithTheProgram) {
  LoopbackFaultServer server;
  ASSERT_EQ(server.Failure(), "");
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    close(report[0]);
    const auto http = MappedClient(server.Port(), server.Port(), "");
    std::uint32_t error = 0;
    auto session = http->OpenSession(L"agent", error);
    const std::vector<pid_t> workers = Workers();
    const pid_t worker = workers.size() == 1 ? workers.front() : 0;
    if (write(report[1], &worker, sizeof worker) != sizeof worker) _exit(1);
    if (session) {
      auto connection = session->Connect(platform::FromUtf8(kHost), 80, error);
      auto request = connection->OpenRequest(L"GET", L"/stall-headers", 0, error);
      request->Send(error);
      request->ReceiveResponse(error);
    }
    _exit(0);
  }
  close(report[1]);
  pid_t worker = 0;
  const bool reported = read(report[0], &worker, sizeof worker) == sizeof worker;
  close(report[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(program, SIGKILL);
  int status = 0;
  waitpid(program, &status, 0);
  ASSERT_TRUE(reported);
  ASSERT_GT(worker, 0);
  // Gone, or a zombie no one reaps where the first process does not.
  const auto ended = [worker] {
    const std::string stat = ReadFile("/proc/" + std::to_string(worker) + "/stat");
    const std::size_t end = stat.rfind(')');
    return end == std::string::npos || stat.compare(end + 2, 1, "Z") == 0;
  };
  EXPECT_TRUE(testsupport::WaitUntil(ended, std::chrono::seconds(20)));
}

// The ways hardened desktops keep programs from running what they write:
// memory files that may not run programs (vm.memfd_noexec=2, set in a process
// namespace of its own), a system call filter that denies memfd_create and
// execveat, /tmp and /dev/shm mounted noexec. Each is set up in a child
// process, which then fetches over HTTPS: the client works there. A case this
// system cannot set up (not root) is skipped.
TEST(CurlHttpTest, TheClientWorksOnAHardenedSystem) {
  NginxContentServer server;
  ASSERT_EQ(server.Failure(), "");
  testsupport::WriteFile(server.LiveFolder() / "a.version", "1.0.2.0");
  const auto http = server.Client();
  // In the child: 0 when hardened, 2 when this system cannot harden so.
  const auto memfdNoExec = [] {
    if (unshare(CLONE_NEWPID) != 0) return 2;
    return 0;  // set by the namespace's first process, below
  };
  const auto filter = [] {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_memfd_create, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execveat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    sock_fprog fprog = {static_cast<unsigned short>(std::size(program)), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 2;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0 ? 0 : 2;
  };
  const auto noexecMounts = [] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
      return 2;
    }
    for (const char* folder : {"/tmp", "/dev/shm"}) {
      if (mount(folder, folder, nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_NOEXEC, nullptr) != 0) {
        return 2;
      }
    }
    return 0;
  };
  struct Case {
    const char* name;
    std::function<int()> harden;
    bool newPidNamespace;
  };
  const Case cases[] = {
      {"memory files may not run programs", memfdNoExec, true},
      {"a filter denies memfd_create and execveat", filter, false},
      {"/tmp and /dev/shm are mounted noexec", noexecMounts, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.harden() != 0) _exit(2);
      // A new process namespace takes effect for the children made after it.
      if (c.newPidNamespace) {
        const pid_t first = fork();
        if (first < 0) _exit(2);
        if (first > 0) {
          int status = 0;
          waitpid(first, &status, 0);
          _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        }
        const int sysctl = open("/proc/sys/vm/memfd_noexec", O_WRONLY | O_CLOEXEC);
        if (sysctl < 0 || write(sysctl, "2", 1) != 1) _exit(2);
        close(sysctl);
      }
      CTransfer transfer(*http, platform::SystemClock(), platform::SystemFileSystem(), stdout);
      std::wstring text;
      const std::int32_t result =
          transfer.FetchRemoteText(platform::FromUtf8(kHost) + L"/live/", L"a.version", 1, text);
      if (result != 0)
        std::fprintf(stderr, "result %d: %s\n", result, http->FailureCause().c_str());
      _exit(result == 0 && text == L"1.0.2.0" ? 0 : 1);
    }
    int status = 0;
    // Bounds a hang only.
    const bool ended = testsupport::WaitUntil(
        [&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(60));
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the fetch hung";
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
      std::printf("[ SKIPPED  ] %s: this system cannot set it up\n", c.name);
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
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
