#pragma once
// Fakes of the services the transfers run over: an HTTP client that plays a
// script of exchanges (one per session) and can fail at any step, a clock the
// test moves, and an in-memory file system. Everything they are asked to do
// goes into one event list, in order, so a test can check which handles were
// closed and in what order.
//
// Header-only and free of test-framework code: the fuzz target uses it too.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Http.h"
#include "platform/common/Text.h"

namespace fakes {

using Events = std::vector<std::string>;

class FakeClock final : public platform::IClock {
 public:
  std::uint32_t now = 0;
  std::vector<std::uint32_t> sleeps;
  std::uint32_t GetTickCount() override { return now; }
  // Returns at once: the pause is recorded and the time jumps ahead by it. The tick is unsigned
  // 32-bit, so it wraps past 4294967295 to 0.
  void Sleep(std::uint32_t milliseconds) override {
    sleeps.push_back(milliseconds);
    now += milliseconds;
  }
  std::int64_t Time64() override { return 0; }
};

// The order has meaning: the steps that deal with the body come last, and TransferTest picks them
// out with failAt >= Step::Available. Add new steps in their place in the sequence.
enum class Step {
  None,
  Session,
  Connect,
  Request,
  Header,
  Send,
  Receive,
  Status,
  Length,
  LengthRead,
  Available,
  Read
};

struct Chunk {
  std::string bytes;
  std::uint32_t delayMs = 0;  // the clock moves on by this much before the chunk is reported
};

struct Exchange {
  Step failAt = Step::None;
  std::uint32_t error = 12002;
  std::uint32_t status = 200;
  std::optional<std::string> contentLength;
  std::optional<std::string> contentRange;
  std::optional<std::string> etag;
  std::optional<std::string> lastModified;
  std::vector<Chunk> body;
  // For failures at Available or Read: how many chunks are delivered first.
  std::size_t failAfterChunks = 0;
};

// The whole body in one chunk.
inline Exchange Answer(std::uint32_t status, std::string body,
                       std::optional<std::string> contentRange = std::nullopt) {
  Exchange exchange;
  exchange.status = status;
  // The length has to be taken before the body is moved into its chunk below.
  exchange.contentLength = std::to_string(body.size());
  exchange.contentRange = std::move(contentRange);
  // An empty body adds no chunk, so the first availability query already reports 0, the end of the
  // body.
  if (!body.empty()) exchange.body.push_back({std::move(body), 0});
  return exchange;
}

// Status 200 with neither headers nor body; a test that needs more than the failure fills it in
// afterwards.
inline Exchange Failing(Step step, std::uint32_t error = 12002) {
  Exchange exchange;
  exchange.failAt = step;
  exchange.error = error;
  return exchange;
}

class FakeRequest final : public platform::IHttpRequest {
 public:
  FakeRequest(std::shared_ptr<Exchange> exchange, Events& events, FakeClock& clock)
      : m_exchange(std::move(exchange)), m_events(events), m_clock(clock) {}
  // Handles report their closing from the destructor, so the list shows the real order of
  // destruction.
  ~FakeRequest() override { m_events.push_back("close request"); }

  bool AddHeader(std::wstring_view line, std::uint32_t& error) override {
    std::string bytes;  // one byte a character, as the backends send it
    for (const wchar_t c : line) bytes.push_back(static_cast<char>(c));
    m_events.push_back("header " + bytes);
    return Pass(Step::Header, error);
  }
  // As the backends keep it: every later step that waits fails once the
  // clock has reached the limit.
  bool SetTimeLimit(std::uint32_t milliseconds, std::uint32_t&) override {
    m_events.push_back("time limit " + std::to_string(milliseconds));
    m_deadline = m_clock.now + milliseconds;
    return true;
  }
  bool Send(std::uint32_t& error) override {
    m_events.push_back("send");
    if (Late(error)) return false;
    return Pass(Step::Send, error);
  }
  bool ReceiveResponse(std::uint32_t& error) override {
    m_events.push_back("receive");
    return Pass(Step::Receive, error);
  }
  bool QueryStatusCode(std::uint32_t& status, std::uint32_t& error) override {
    if (!Pass(Step::Status, error)) return false;
    status = m_exchange->status;
    return true;
  }
  bool QueryHeader(platform::HttpHeader header, wchar_t* buffer, std::uint32_t& bytes,
                   std::uint32_t& error) override {
    const bool length = header == platform::HttpHeader::ContentLength;
    if (length && buffer == nullptr && !Pass(Step::Length, error)) return false;
    if (length && buffer != nullptr && !Pass(Step::LengthRead, error)) return false;
    const std::optional<std::string>* values[] = {&m_exchange->contentLength,
                                                  &m_exchange->contentRange, &m_exchange->etag,
                                                  &m_exchange->lastModified};
    const auto& value = *values[static_cast<std::size_t>(header)];
    if (!value) return (error = platform::kHttpErrorHeaderNotFound), false;
    std::wstring text;  // the bytes as they came, one character each
    for (const char c : *value) text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    const auto needed = static_cast<std::uint32_t>((text.size() + 1) * sizeof(wchar_t));
    if (buffer == nullptr || bytes < needed) {
      bytes = needed;
      return (error = platform::kHttpErrorInsufficientBuffer), false;
    }
    std::memcpy(buffer, text.c_str(), needed);
    bytes = needed - static_cast<std::uint32_t>(sizeof(wchar_t));
    return true;
  }
  bool QueryDataAvailable(std::uint32_t& available, std::uint32_t& error) override {
    m_events.push_back("available");
    if (m_exchange->failAt == Step::Available && m_chunk == m_exchange->failAfterChunks) {
      return (error = m_exchange->error), false;
    }
    available = 0;
    if (m_chunk < m_exchange->body.size()) {
      const Chunk& chunk = m_exchange->body[m_chunk];
      if (m_offset == 0) m_clock.now += chunk.delayMs;
      available = static_cast<std::uint32_t>(chunk.bytes.size() - m_offset);
    }
    return !Late(error);
  }
  bool ReadData(void* buffer, std::uint32_t count, std::uint32_t& read,
                std::uint32_t& error) override {
    m_events.push_back("read " + std::to_string(count));
    if (m_exchange->failAt == Step::Read && m_chunk == m_exchange->failAfterChunks) {
      return (error = m_exchange->error), false;
    }
    read = 0;
    if (Late(error)) return false;
    if (m_chunk < m_exchange->body.size()) {
      const std::string& bytes = m_exchange->body[m_chunk].bytes;
      read = static_cast<std::uint32_t>(std::min<std::size_t>(count, bytes.size() - m_offset));
      std::memcpy(buffer, bytes.data() + m_offset, read);
      m_offset += read;
      if (m_offset == bytes.size()) {
        ++m_chunk;
        m_offset = 0;
      }
    }
    return true;
  }

 private:
  bool Pass(Step step, std::uint32_t& error) {
    if (m_exchange->failAt != step) return true;
    error = m_exchange->error;
    return false;
  }
  bool Late(std::uint32_t& error) const {
    if (!m_deadline || static_cast<std::int32_t>(m_clock.now - *m_deadline) < 0) return false;
    error = platform::kHttpErrorTimeout;
    return true;
  }

  std::shared_ptr<Exchange> m_exchange;
  Events& m_events;
  FakeClock& m_clock;
  std::size_t m_chunk = 0;
  std::size_t m_offset = 0;
  std::optional<std::uint32_t> m_deadline;
};

class FakeConnection final : public platform::IHttpConnection {
 public:
  FakeConnection(std::shared_ptr<Exchange> exchange, Events& events, FakeClock& clock)
      : m_exchange(std::move(exchange)), m_events(events), m_clock(clock) {}
  ~FakeConnection() override { m_events.push_back("close connection"); }
  std::unique_ptr<platform::IHttpRequest> OpenRequest(std::wstring_view verb,
                                                      std::wstring_view path, std::uint32_t flags,
                                                      std::uint32_t& error) override {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%#x", flags);
    m_events.push_back("request " + platform::ToUtf8(verb) + " " + platform::ToUtf8(path) + " " +
                       hex);
    // No request object is made, so no "close request" event follows this failure.
    if (m_exchange->failAt == Step::Request) return (error = m_exchange->error), nullptr;
    return std::make_unique<FakeRequest>(m_exchange, m_events, m_clock);
  }

 private:
  std::shared_ptr<Exchange> m_exchange;
  Events& m_events;
  FakeClock& m_clock;
};

class FakeSession final : public platform::IHttpSession {
 public:
  FakeSession(std::shared_ptr<Exchange> exchange, Events& events, FakeClock& clock)
      : m_exchange(std::move(exchange)), m_events(events), m_clock(clock) {}
  ~FakeSession() override { m_events.push_back("close session"); }
  std::unique_ptr<platform::IHttpConnection> Connect(std::wstring_view serverName,
                                                     std::uint16_t port,
                                                     std::uint32_t& error) override {
    m_events.push_back("connect " + platform::ToUtf8(serverName) + ":" + std::to_string(port));
    if (m_exchange->failAt == Step::Connect) return (error = m_exchange->error), nullptr;
    // Comes after the scripted failure, so a script can still choose the error for an empty name.
    if (serverName.empty()) return (error = platform::kHttpErrorInvalidServerName), nullptr;
    return std::make_unique<FakeConnection>(m_exchange, m_events, m_clock);
  }

 private:
  std::shared_ptr<Exchange> m_exchange;
  Events& m_events;
  FakeClock& m_clock;
};

// Plays `script` front to back, one exchange per session; an empty script
// answers 200 with an empty body.
class FakeHttp final : public platform::IHttpClient {
 public:
  FakeHttp(Events& events, FakeClock& clock) : m_events(events), m_clock(clock) {}
  std::deque<Exchange> script;
  std::string cause;  // what FailureCause() says

  std::string FailureCause() const override { return cause; }

  std::unique_ptr<platform::IHttpSession> OpenSession(std::wstring_view clientName,
                                                      std::uint32_t& error) override {
    m_events.push_back("session " + platform::ToUtf8(clientName));
    // The copy must be made before pop_front destroys the original. The exchange is used up even
    // when opening the session is the step that fails.
    auto exchange = std::make_shared<Exchange>(script.empty() ? Answer(200, "") : script.front());
    if (!script.empty()) script.pop_front();
    if (exchange->failAt == Step::Session) return (error = exchange->error), nullptr;
    return std::make_unique<FakeSession>(exchange, m_events, m_clock);
  }

 private:
  Events& m_events;
  FakeClock& m_clock;
};

// Files and folders in memory; paths as given, folders stored without a
// trailing separator. Opening is exclusive: a second opener fails.
class FakeFiles final : public platform::IFileSystem {
 public:
  explicit FakeFiles(Events& events, wchar_t separator = L'/')
      : m_events(events), m_separator(separator) {}

  std::map<std::wstring, std::string> files;
  std::set<std::wstring> folders;
  // Neither a regular file nor a folder (a link, a FIFO): the system's stat
  // calls them files, and no open takes them.
  std::set<std::wstring> odd;
  int failOpens = 0;  // so many next opens fail
  // So many next removals and opens of the path fail as a scanner's hold
  // makes them fail (the code IsHeldElsewhere names).
  std::map<std::wstring, int> held;
  static constexpr std::uint32_t kHeld = 32;
  bool failGetSize = false;
  bool failWrite = false;
  bool failCreateFolder = false;
  std::size_t largest = 0;  // the most bytes any file has held

  wchar_t PathSeparator() const override { return m_separator; }
  bool IsHeldElsewhere(std::uint32_t error) const override { return error == kHeld; }
  platform::PathKind GetPathKind(const std::wstring& path) override {
    if (files.count(path) != 0 || odd.count(path) != 0) return platform::PathKind::File;
    if (folders.count(Trimmed(path)) != 0) return platform::PathKind::Folder;
    return platform::PathKind::Missing;
  }
  bool CreateFolder(const std::wstring& path, std::uint32_t& error) override {
    m_events.push_back("mkdir " + platform::ToUtf8(path));
    if (failCreateFolder || GetPathKind(Trimmed(path)) != platform::PathKind::Missing) {
      return (error = 17), false;
    }
    folders.insert(Trimmed(path));
    return true;
  }
  bool RemoveFile(const std::wstring& path, std::uint32_t& error) override {
    m_events.push_back("delete " + platform::ToUtf8(path));
    if (Held(path)) return (error = kHeld), false;
    if (files.erase(path) == 0) return (error = 2), false;
    return true;
  }
  bool ClearNonRegular(const std::wstring& path, std::uint32_t& error) override {
    m_events.push_back("clear " + platform::ToUtf8(path));
    odd.erase(path);
    if (folders.count(Trimmed(path)) == 0) return true;
    const std::wstring inside = Trimmed(path) + m_separator;
    const auto holds = [&](const std::wstring& name) { return name.rfind(inside, 0) == 0; };
    if (std::any_of(files.begin(), files.end(),
                    [&](const auto& file) { return holds(file.first); }) ||
        std::any_of(folders.begin(), folders.end(), holds) ||
        std::any_of(odd.begin(), odd.end(), holds)) {
      return (error = 39), false;
    }
    folders.erase(Trimmed(path));
    return true;
  }
  bool InstallNewCopy(const std::wstring&, const std::wstring&, const std::wstring&,
                      const std::function<void()>&, std::uint32_t& error) override {
    return (error = 1), false;
  }
  bool UndoInstall(const std::wstring&, const std::wstring&, const std::wstring&,
                   std::uint32_t& error) override {
    return (error = 1), false;
  }
  bool Held(const std::wstring& path) {
    const auto found = held.find(path);
    if (found == held.end() || found->second == 0) return false;
    return --found->second, true;
  }
  std::unique_ptr<platform::IFile> OpenExclusive(const std::wstring& path, platform::OpenMode mode,
                                                 std::uint32_t& error) override {
    const bool create = mode == platform::OpenMode::CreateAlways;
    m_events.push_back(std::string("open ") + (create ? "create " : "existing ") +
                       platform::ToUtf8(path));
    if (failOpens > 0) {
      --failOpens;
      return (error = 13), nullptr;
    }
    if (Held(path)) return (error = kHeld), nullptr;
    if (m_open.count(path) != 0) return (error = 11), nullptr;
    if (odd.count(path) != 0) return (error = 40), nullptr;
    if (folders.count(Trimmed(path)) != 0) return (error = 21), nullptr;
    if (!create && files.count(path) == 0) return (error = 2), nullptr;
    if (create) files[path].clear();
    return std::make_unique<File>(*this, path);
  }

 private:
  class File final : public platform::IFile {
   public:
    File(FakeFiles& owner, std::wstring path) : m_owner(owner), m_path(std::move(path)) {
      m_owner.m_open.insert(m_path);
    }
    ~File() override {
      m_owner.m_open.erase(m_path);
      m_owner.m_events.push_back("close file");
    }
    bool GetSize(std::uint64_t& size, std::uint32_t& error) override {
      if (m_owner.failGetSize) return (error = 5), false;
      size = Bytes().size();
      return true;
    }
    bool Seek(std::uint64_t offset, std::uint32_t&) override {
      m_position = offset;
      return true;
    }
    bool Write(const void* data, std::size_t count, std::uint32_t& error) override {
      if (m_owner.failWrite) return (error = 28), false;
      std::string& bytes = Bytes();
      if (bytes.size() < m_position + count) bytes.resize(m_position + count);
      std::memcpy(bytes.data() + m_position, data, count);
      m_position += count;
      m_owner.largest = std::max(m_owner.largest, bytes.size());
      return true;
    }
    bool Truncate(std::uint64_t size, std::uint32_t&) override {
      m_owner.m_events.push_back("truncate " + std::to_string(size));
      Bytes().resize(size);
      return true;
    }
    bool Read(void* data, std::size_t capacity, std::size_t& got, std::uint32_t&) override {
      const std::string& bytes = Bytes();
      got = m_position < bytes.size() ? std::min<std::size_t>(capacity, bytes.size() - m_position)
                                      : 0;
      if (got != 0) std::memcpy(data, bytes.data() + m_position, got);
      m_position += got;
      return true;
    }

   private:
    // Looked up anew on each use, so the entry is created again if the file was deleted while
    // open.
    std::string& Bytes() { return m_owner.files[m_path]; }
    FakeFiles& m_owner;
    std::wstring m_path;
    std::uint64_t m_position = 0;
  };

  // The last character stays even if it is a separator, so the root "/" does not become an empty
  // path.
  std::wstring Trimmed(const std::wstring& path) const {
    std::wstring trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == m_separator) trimmed.pop_back();
    return trimmed;
  }

  Events& m_events;
  wchar_t m_separator;
  std::set<std::wstring> m_open;
};

}  // namespace fakes
