// The transfers over WinHTTP, against nginx and the fault server in a private
// network (tests/support/wine_netns.py starts both and runs this program).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Http.h"
#include "platform/Text.h"
#include "tests/support/win32/Win32Process.h"
#include "transfer/HttpTransfer.h"

using namespace std::chrono_literals;
using testsupport::win32::ReadFile;
using testsupport::win32::TempDir;
using testsupport::win32::WaitUntil;
using testsupport::win32::WriteFile;

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::wstring W(const std::string& text) { return platform::FromUtf8(text); }

// The fault server's files: byte i is i % 251.
std::string Pattern(std::size_t size, std::size_t from = 0) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((from + i) % 251);
  return out;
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
    auto session = m_inner->OpenSession(clientName, error);
    if (!session) return nullptr;
    return std::make_unique<Session>(std::move(session), *this);
  }

 private:
  struct Session final : platform::IHttpSession {
    Session(std::unique_ptr<platform::IHttpSession> inner, const FaultPortClient& owner)
        : m_session(std::move(inner)), m_owner(owner) {}
    std::unique_ptr<platform::IHttpConnection> Connect(std::wstring_view serverName,
                                                       std::uint16_t port,
                                                       std::uint32_t& error) override {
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

class LogCapture {
 public:
  LogCapture() : m_stream(std::tmpfile()) {}
  ~LogCapture() {
    if (m_stream != nullptr) std::fclose(m_stream);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::FILE* stream() const { return m_stream; }
  std::string Text() const {
    std::fflush(m_stream);
    std::rewind(m_stream);
    std::string text;
    char buffer[512];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, m_stream)) > 0;)
      text.append(buffer, got);
    std::fseek(m_stream, 0, SEEK_END);
    return text;
  }

 private:
  std::FILE* m_stream;
};

class WinHttpTransferTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kBigSize = 5 * 1024 * 1024 + 123;

  void SetUp() override {
    if (host.empty()) GTEST_SKIP() << "run through tests/support/wine_netns.py";
    ASSERT_TRUE(WriteFile(live + L"\\a.version", "1.0.2.0"));
  }

  std::vector<std::string> Lines(const std::wstring& path) const {
    std::vector<std::string> lines;
    const std::string text = ReadFile(path);
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }
  // nginx logs a request a moment after the client has what it wanted.
  std::string AccessLine(std::size_t index) const {
    WaitUntil([&] { return Lines(accessLog).size() > index; }, 5s);
    const auto lines = Lines(accessLog);
    return index < lines.size() ? lines[index] : "";
  }
  std::vector<std::string> FaultRanges() const {
    std::vector<std::string> ranges;
    for (const auto& line : Lines(faultLog)) {
      const auto first = line.find('\t');
      ranges.push_back(line.substr(first + 1, line.find('\t', first + 1) - first - 1));
    }
    return ranges;
  }

  const std::string host = Env("DZ_NET_HOST");
  const std::wstring base = W(host) + L"/live/";
  const std::wstring faultBase = L"fault." + W(host) + L"/";
  const std::wstring live = W(Env("DZ_NET_LIVE"));
  const std::wstring accessLog = W(Env("DZ_NET_ACCESS_LOG"));
  const std::wstring faultLog = W(Env("DZ_NET_FAULT_LOG"));
  TempDir local;
  LogCapture log;
  FaultPortClient http{L"fault." + W(host),
                       static_cast<std::uint16_t>(std::atoi(Env("DZ_NET_FAULT_PORT").c_str()))};
  CTransfer transfer{http, platform::SystemClock(), platform::SystemFileSystem(), log.stream()};
};

TEST_F(WinHttpTransferTest, ProbeAndFetchOverHttpsWithTheCertificateChecked) {
  const std::size_t before = Lines(accessLog).size();
  std::uint64_t size = 0;
  EXPECT_EQ(transfer.QueryRemoteSize(base, L"a.version", size), 0);
  EXPECT_EQ(size, 7u);
  const std::string probe = AccessLine(before);
  EXPECT_EQ(probe.rfind("GET /live/a.version 200 ", 0), 0u) << probe;
  EXPECT_NE(probe.find("port=80 agent=\"VAZADERUDEVODEZI_"), std::string::npos) << probe;
  EXPECT_EQ(transfer.QueryRemoteSize(base, L"missing.ex_", size), 404);

  std::wstring text;
  EXPECT_EQ(transfer.FetchRemoteText(base, L"a.version", 1, text), 0);
  EXPECT_EQ(text, L"1.0.2.0");
  EXPECT_NE(AccessLine(before + 2).find("port=443"), std::string::npos) << AccessLine(before + 2);

  // The same server under a name its certificate was not made for.
  text = L"kept";
  EXPECT_NE(transfer.FetchRemoteText(L"other." + base, L"a.version", 1, text), 0);
  EXPECT_EQ(text, L"kept");
  EXPECT_EQ(log.Text(), "");
}

TEST_F(WinHttpTransferTest, FullAndResumedDownloadsAreByteIdentical) {
  const std::string body = Pattern(kBigSize);
  ASSERT_TRUE(WriteFile(live + L"\\big.ex_", body));
  const std::wstring path = local / L"big.ex_";
  EXPECT_EQ(transfer.DownloadRemoteFile(0, 0, base, L"big.ex_", path, 0), 0);
  EXPECT_TRUE(ReadFile(path) == body);

  ASSERT_TRUE(WriteFile(path, body.substr(0, 1000000)));
  const std::size_t before = Lines(accessLog).size();
  EXPECT_EQ(transfer.DownloadRemoteFile(1, 0, base, L"big.ex_", path, kBigSize), 0);
  EXPECT_TRUE(ReadFile(path) == body);
  const std::string line = AccessLine(before);
  EXPECT_NE(line.find("206"), std::string::npos) << line;
  EXPECT_NE(line.find("range=\"bytes=1000000-" + std::to_string(kBigSize - 1) + "\""),
            std::string::npos)
      << line;

  // Nothing left to fetch: the server says the range cannot be satisfied.
  EXPECT_EQ(transfer.DownloadRemoteFile(1, 0, base, L"a.version", local / L"a.version", 0), 0);
  EXPECT_EQ(transfer.DownloadRemoteFile(1, 0, base, L"a.version", local / L"a.version", 7), 416);
  EXPECT_EQ(ReadFile(local / L"a.version"), "1.0.2.0");
}

TEST_F(WinHttpTransferTest, ThrottledDownloadIsComplete) {
  const std::string body = Pattern(300 * 1024);
  ASSERT_TRUE(WriteFile(live + L"\\t.ex_", body));
  EXPECT_EQ(transfer.DownloadRemoteFile(0, 1, base, L"t.ex_", local / L"t.ex_", 0), 0);
  EXPECT_TRUE(ReadFile(local / L"t.ex_") == body);
}

TEST_F(WinHttpTransferTest, DroppedConnectionIsRetriedFromZeroOrResumed) {
  const std::wstring path = local / L"drop.ex_";
  EXPECT_EQ(transfer.DownloadRemoteFile(0, 0, faultBase, L"drop/5000/3000/1", path, 5000), 0);
  EXPECT_TRUE(ReadFile(path) == Pattern(5000));
  // Whether the cut shows as a failed read or as an early end of the body is
  // the client's; the download's size check retries either way.

  DeleteFileW(path.c_str());
  EXPECT_EQ(transfer.DownloadRemoteFile(1, 0, faultBase, L"drop/6000/3000/1", path, 6000), 0);
  EXPECT_TRUE(ReadFile(path) == Pattern(6000));
  const auto ranges = FaultRanges();
  ASSERT_GE(ranges.size(), 2u);
  EXPECT_EQ(ranges[ranges.size() - 2], "bytes=0-5999");
  EXPECT_EQ(ranges.back(), "bytes=3000-5999");
}

TEST_F(WinHttpTransferTest, WholeFileAnswerToARangeReplacesThePartialFile) {
  const std::wstring path = local / L"x.ex_";
  ASSERT_TRUE(WriteFile(path, Pattern(1000)));
  EXPECT_EQ(transfer.DownloadRemoteFile(1, 0, faultBase, L"ignore-range/5000", path, 5000), 0);
  EXPECT_TRUE(ReadFile(path) == Pattern(5000));
}

TEST_F(WinHttpTransferTest, UnacceptedStatusesAndBodies) {
  for (int status : {304, 404, 416, 500}) {
    SCOPED_TRACE(status);
    const std::wstring name = L"status/" + std::to_wstring(status);
    std::wstring text = L"kept";
    EXPECT_EQ(transfer.FetchRemoteText(faultBase, name, 2, text), status);
    EXPECT_EQ(text, L"kept");
    std::uint64_t size = 1;
    EXPECT_EQ(transfer.QueryRemoteSize(faultBase, name, size), status);
  }
  struct Case {
    const wchar_t* name;
    std::int32_t result;
    std::wstring text;
  };
  const Case cases[] = {
      {L"html", 2, L"<!DOCTYPE html>\n<html><head><title>x</title></head></html>\n"},
      {L"body300", 0, std::wstring(259, L'a') + L"\uFFFD"},
      {L"zero", 0, L"1.0.2.0"},
  };
  for (const auto& c : cases) {
    std::wstring text;
    EXPECT_EQ(transfer.FetchRemoteText(faultBase, c.name, 2, text), c.result)
        << platform::ToUtf8(c.name);
    EXPECT_EQ(text, c.text) << platform::ToUtf8(c.name);
  }
  std::uint64_t size = 1;
  EXPECT_EQ(transfer.QueryRemoteSize(faultBase, L"no-length/100", size),
            static_cast<std::int32_t>(platform::kHttpErrorHeaderNotFound));
}

// WinHTTP's own time-outs are per operation; the deadline bounds the whole
// request, also against a server that trickles a byte now and then.
TEST_F(WinHttpTransferTest, DeadlineEndsAStalledOrTricklingTransfer) {
  const auto timeout = static_cast<std::int32_t>(platform::kHttpErrorTimeout);
  const std::wstring path = local / L"slow.ex_";
  for (const wchar_t* name : {L"stall-headers", L"trickle/100000/100"}) {
    SCOPED_TRACE(platform::ToUtf8(name));
    const ULONGLONG started = GetTickCount64();
    transfer.SetDeadline(platform::SystemClock().GetTickCount() + 2000);
    EXPECT_EQ(transfer.ContinueRemoteFile(0, faultBase, name, path, 100000), timeout);
    // Far below the 30 s that WinHTTP's receive time-out would have waited.
    EXPECT_LT(GetTickCount64() - started, 25000u);
  }
  const std::string part = ReadFile(path);
  EXPECT_GT(part.size(), 0u);
  EXPECT_TRUE(part == Pattern(100000).substr(0, part.size()));
}

// ETag and Last-Modified read back, and the kept one goes out as If-Range.
TEST_F(WinHttpTransferTest, ContinuedDownloadNamesItsFileAndNeverSplicesAnother) {
  const char* validators[] = {"\"file-5000\"", "Sat, 02 Jan 2027 00:00:00 GMT", "\"file-4000\""};
  const std::wstring path = local / L"part.ex_";
  for (const char* validator : validators) {
    SCOPED_TRACE(validator);
    ASSERT_TRUE(WriteFile(path, Pattern(1000)));
    ASSERT_TRUE(WriteFile(path + L".validator", validator));
    EXPECT_EQ(transfer.ContinueRemoteFile(0, faultBase, L"file/5000", path, 0), 0);
    EXPECT_TRUE(ReadFile(path) == Pattern(5000));
    EXPECT_EQ(GetFileAttributesW((path + L".validator").c_str()), INVALID_FILE_ATTRIBUTES);
    const auto lines = Lines(faultLog);
    ASSERT_FALSE(lines.empty());
    const std::string& last = lines.back();
    EXPECT_NE(last.find("/file/5000\tbytes=1000-4999\t"), std::string::npos) << last;
    EXPECT_EQ(last.substr(last.rfind('\t') + 1), validator) << last;
  }
}

}  // namespace
