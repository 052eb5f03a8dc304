#include "transfer/HttpTransfer.h"

#include <cstdarg>
#include <cstdlib>
#include <cwchar>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/Text.h"

using platform::HttpHeader;
using platform::IFile;
using platform::OpenMode;
using platform::PathKind;

namespace {

constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpsPort = 443;
constexpr std::uint32_t kTextReadSize = 260;
constexpr std::int32_t kMaxRetries = 3;
// Header values longer than this are not believed.
constexpr std::uint32_t kMaxHeaderBytes = 4096;
constexpr wchar_t kNoCacheHeader[] = L"Cache-Control:no-cache";

std::int32_t ResultOf(std::uint32_t error) {
  return error == 0 ? 1 : static_cast<std::int32_t>(error);
}

std::int32_t ResultOfStatus(std::uint32_t status) {
  return status == 0 ? 1 : static_cast<std::int32_t>(status);
}

void* ZeroedAllocation(std::size_t size) { return std::calloc(size, 1); }

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};
using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

// Reads a header's text with the size-first protocol. False when the header
// is missing or cannot be read.
bool ReadHeaderText(platform::IHttpRequest& request, HttpHeader header, std::wstring& text,
                    std::uint32_t& error) {
  std::uint32_t bytes = 0;
  if (request.QueryHeader(header, nullptr, bytes, error)) {
    text.clear();
    return true;
  }
  if (error != platform::kHttpErrorInsufficientBuffer) return false;
  if (bytes > kMaxHeaderBytes) return false;
  std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size() * sizeof(wchar_t));
  if (!request.QueryHeader(header, buffer.data(), size, error)) return false;
  buffer.resize(std::wcslen(buffer.c_str()));
  text = std::move(buffer);
  return true;
}

// "bytes START-END/TOTAL": the start, or false when the text is not of that form.
bool ContentRangeStart(const std::wstring& text, std::uint64_t& start) {
  std::wstring_view rest = text;
  constexpr std::wstring_view kUnit = L"bytes";
  if (!rest.starts_with(kUnit)) return false;
  rest.remove_prefix(kUnit.size());
  if (rest.empty() || (rest.front() != L' ' && rest.front() != L'\t')) return false;
  while (!rest.empty() && (rest.front() == L' ' || rest.front() == L'\t')) rest.remove_prefix(1);
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; digits < rest.size() && rest[digits] >= L'0' && rest[digits] <= L'9'; ++digits) {
    const auto digit = static_cast<std::uint64_t>(rest[digits] - L'0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (digits == 0 || digits >= rest.size() || rest[digits] != L'-') return false;
  start = value;
  return true;
}

std::wstring RangeLine(std::uint64_t offset, std::uint64_t expectedSize) {
  const std::uint64_t last = offset == expectedSize ? expectedSize : expectedSize - 1;
  return L"Range:bytes=" + std::to_wstring(offset) + L"-" + std::to_wstring(last);
}

}  // namespace

struct CTransfer::Handles {
  std::unique_ptr<platform::IHttpSession> session;
  std::unique_ptr<platform::IHttpConnection> connection;
  std::unique_ptr<platform::IHttpRequest> request;

  // Request, connection, session: the order every path closes them in.
  void Close() {
    request.reset();
    connection.reset();
    session.reset();
  }
  ~Handles() { Close(); }
};

CTransfer::CTransfer(platform::IHttpClient& http, platform::IClock& clock,
                     platform::IFileSystem& files, std::FILE* log, BufferAllocator allocate)
    : m_http(http),
      m_clock(clock),
      m_files(files),
      m_log(log),
      m_allocate(allocate != nullptr ? allocate : &ZeroedAllocation) {}

void CTransfer::Log(const char* format, ...) const {
  if (m_log == nullptr && m_diagnostics == nullptr) return;
  // The texts are short; one longer than the buffer is cut.
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  if (m_log != nullptr) {
    std::fputs(text, m_log);
    std::fflush(m_log);
  }
  if (m_diagnostics != nullptr) {
    std::string_view line(text);
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    m_diagnostics->Write(line);
  }
}

bool CTransfer::OpenHandles(const std::wstring& base, const std::wstring& remoteName,
                            std::uint16_t port, std::uint32_t flags, Handles& handles,
                            std::int32_t& result) {
  // The tick count as a signed number: after 2^31 ms of uptime it prints negative.
  const auto tick = static_cast<std::int32_t>(m_clock.GetTickCount());
  const std::wstring clientName = L"VAZADERUDEVODEZI_" + std::to_wstring(tick);
  std::uint32_t error = 0;
  handles.session = m_http.OpenSession(clientName, error);
  if (!handles.session) {
    Log("Failed to initialize http session.\n");
    result = ResultOf(error);
    return false;
  }

  std::wstring serverName = base;
  std::wstring path = remoteName;
  const std::size_t slash = base.find(L'/');
  if (slash != std::wstring::npos) {
    serverName = base.substr(0, slash);
    path = base.substr(slash) + remoteName;
  }

  handles.connection = handles.session->Connect(serverName, port, error);
  if (!handles.connection) {
    handles.Close();
    result = ResultOf(error);
    return false;
  }
  handles.request = handles.connection->OpenRequest(L"GET", path, flags, error);
  if (!handles.request) {
    handles.Close();
    result = ResultOf(error);
    return false;
  }
  return true;
}

std::int32_t CTransfer::RunRequest(const std::wstring& base, const std::wstring& remoteName,
                                   std::uint16_t port, std::uint32_t flags,
                                   const std::wstring& header, Handles& handles) {
  std::int32_t result = 0;
  if (!OpenHandles(base, remoteName, port, flags, handles, result)) return result;
  std::uint32_t error = 0;
  platform::IHttpRequest& request = *handles.request;
  if (!request.AddHeader(header, error) || !request.Send(error) ||
      !request.ReceiveResponse(error)) {
    handles.Close();
    return ResultOf(error);
  }
  std::uint32_t status = 0;
  if (!request.QueryStatusCode(status, error)) {
    handles.Close();
    return ResultOf(error);
  }
  if (status != 200 && status != 206) {
    handles.Close();
    return ResultOfStatus(status);
  }
  return 0;
}

std::int32_t CTransfer::QueryRemoteSize(std::wstring base, std::wstring remoteName,
                                        std::uint64_t& size) {
  size = 0;
  Handles handles;
  const std::int32_t result =
      RunRequest(base, remoteName, kHttpPort, platform::kHttpFlagRefresh, kNoCacheHeader, handles);
  if (result != 0) return result;

  std::uint32_t error = 0;
  std::uint32_t bytes = 0;
  if (!handles.request->QueryHeader(HttpHeader::ContentLength, nullptr, bytes, error) &&
      error != platform::kHttpErrorInsufficientBuffer) {
    handles.Close();
    return ResultOf(error);
  }
  std::wstring text;
  if (ReadHeaderText(*handles.request, HttpHeader::ContentLength, text, error)) {
    // Leading white space, an optional sign, then digits up to the first other
    // character; no digits give 0.
    size = static_cast<std::uint64_t>(std::wcstoll(text.c_str(), nullptr, 10));
  }
  handles.Close();
  return 0;
}

std::int32_t CTransfer::FetchRemoteText(std::wstring base, std::wstring remoteName,
                                        std::int32_t secure, std::wstring& text) {
  const bool https = secure == 1;
  Handles handles;
  const std::int32_t result = RunRequest(
      base, remoteName, https ? kHttpsPort : kHttpPort,
      https ? platform::kHttpFlagSecure : platform::kHttpFlagRefresh, kNoCacheHeader, handles);
  if (result != 0) return result;

  std::uint32_t error = 0;
  std::uint32_t available = 0;
  if (!handles.request->QueryDataAvailable(available, error)) {
    Log("Data not available. %d\n", ResultOf(error));
    handles.Close();
    return ResultOf(error);
  }
  const Buffer buffer(static_cast<unsigned char*>(m_allocate(kTextReadSize)));
  if (!buffer) {
    // Reported as a failure: the caller takes 0 for a fetched text.
    Log("Http Request is out of memory.\n");
    handles.Close();
    return static_cast<std::int32_t>(platform::kHttpErrorOutOfMemory);
  }
  std::uint32_t read = 0;
  if (!handles.request->ReadData(buffer.get(), kTextReadSize, read, error)) {
    Log("Http read data error. %d\n", ResultOf(error));
    handles.Close();
    return ResultOf(error);
  }
  const std::string_view bytes(reinterpret_cast<const char*>(buffer.get()),
                               read < kTextReadSize ? read : kTextReadSize);
  text = platform::FromUtf8(bytes.substr(0, bytes.find('\0')));
  handles.Close();
  return text.find(L"<html") != std::wstring::npos ? 2 : 0;
}

std::int32_t CTransfer::DownloadRemoteFile(std::int32_t resume, std::int32_t speedLimit,
                                           std::wstring base, std::wstring remoteName,
                                           std::wstring localPath, std::uint64_t expectedSize) {
  std::int32_t attempts = 0;
  for (;;) {
    if (expectedSize == 0) {
      for (;;) {
        std::uint64_t size = 0;
        const std::int32_t probed = QueryRemoteSize(base, remoteName, size);
        if (probed == 0) {
          expectedSize = size;
          break;
        }
        if (attempts == kMaxRetries) return probed;
        ++attempts;
      }
    }
    std::int32_t result = 1;
    switch (
        DownloadAttempt(resume, speedLimit, base, remoteName, localPath, expectedSize, result)) {
      case Outcome::Success:
        return 0;
      case Outcome::End:
        return result;
      case Outcome::Retry:
        if (attempts == kMaxRetries) return result;
        ++attempts;
        break;
    }
  }
}

CTransfer::Outcome CTransfer::DownloadAttempt(std::int32_t& resume, std::int32_t speedLimit,
                                              const std::wstring& base,
                                              const std::wstring& remoteName,
                                              const std::wstring& localPath,
                                              std::uint64_t expectedSize, std::int32_t& result) {
  Handles handles;
  if (!OpenHandles(base, remoteName, kHttpPort, platform::kHttpFlagRefresh, handles, result)) {
    return Outcome::Retry;
  }
  CreateFolderPath(localPath);
  std::uint32_t error = 0;
  if (resume == 0) m_files.RemoveFile(localPath, error);

  // The file: created when missing, else continued at its end; a file whose
  // size cannot be read is started afresh.
  error = 0;
  std::uint64_t offset = 0;
  std::unique_ptr<IFile> file;
  if (m_files.GetPathKind(localPath) == PathKind::Missing) {
    file = m_files.OpenExclusive(localPath, OpenMode::CreateAlways, error);
  } else {
    file = m_files.OpenExclusive(localPath, OpenMode::OpenExisting, error);
    std::uint64_t size = 0;
    if (file && file->GetSize(size, error)) {
      if (file->Seek(size, error)) {
        offset = size;
      } else {
        file.reset();
      }
    } else if (file) {
      file.reset();
      resume = 0;
      m_files.RemoveFile(localPath, error);
      error = 0;
      file = m_files.OpenExclusive(localPath, OpenMode::CreateAlways, error);
    }
  }
  if (!file) {
    handles.Close();
    result = ResultOf(error);
    return Outcome::Retry;
  }

  platform::IHttpRequest& request = *handles.request;
  if (!request.AddHeader(RangeLine(offset, expectedSize), error) || !request.Send(error) ||
      !request.ReceiveResponse(error)) {
    file.reset();
    handles.Close();
    result = ResultOf(error);
    return Outcome::Retry;
  }
  std::uint32_t status = 0;
  if (!request.QueryStatusCode(status, error)) {
    file.reset();
    handles.Close();
    result = ResultOf(error);
    return Outcome::End;
  }
  if (status != 200 && status != 206) {
    file.reset();
    handles.Close();
    result = ResultOfStatus(status);
    return Outcome::End;
  }

  if (offset < expectedSize) {
    // Appending is right only when the body starts where the file ends. A 200
    // carries the whole file; a 206 may start elsewhere. Either way the file
    // starts afresh, and a body that does not start at byte 0 is not kept.
    bool startAfresh = false;
    bool keepBody = true;
    if (status == 200) {
      startAfresh = offset > 0;
    } else {
      std::wstring contentRange;
      std::uint64_t start = 0;
      const bool known = ReadHeaderText(request, HttpHeader::ContentRange, contentRange, error) &&
                         ContentRangeStart(contentRange, start);
      if (!known || start != offset) {
        startAfresh = true;
        keepBody = known && start == 0;
      }
    }
    bool fileOk = true;
    if (startAfresh) {
      fileOk = file->Truncate(0, error) && file->Seek(0, error);
      if (fileOk) offset = 0;
    }
    if (fileOk && keepBody) {
      std::uint32_t windowStart = m_clock.GetTickCount();
      std::uint64_t windowBytes = 0;
      // Bytes allowed per 10 ms.
      const std::int64_t budget = static_cast<std::int64_t>(speedLimit) * 1048576 / 100;
      do {
        std::uint32_t available = 0;
        if (!request.QueryDataAvailable(available, error)) {
          Log("Data not available. %d\n", ResultOf(error));
          break;
        }
        const Buffer chunk(
            static_cast<unsigned char*>(m_allocate(static_cast<std::size_t>(available) + 1)));
        if (!chunk) {
          Log("Http Request is out of memory.\n");
          break;
        }
        std::uint32_t read = 0;
        if (!request.ReadData(chunk.get(), available, read, error)) {
          Log("Http read data error. %d", ResultOf(error));
          break;
        }
        if (available == 0) break;
        // Only what was actually read goes to the file.
        if (read > available) read = available;
        if (!file->Write(chunk.get(), read, error)) break;
        offset += read;
        windowBytes += read;

        if (speedLimit > 0) {
          const std::uint32_t elapsed = m_clock.GetTickCount() - windowStart;
          if (elapsed > 10 || (windowBytes > static_cast<std::uint64_t>(budget) && elapsed != 0)) {
            const std::uint64_t rate = windowBytes * 10 / elapsed;
            if (rate > static_cast<std::uint64_t>(budget)) {
              // Stretch the window to the time its bytes take at the limit.
              const double stretched = static_cast<double>(elapsed) * static_cast<double>(rate) /
                                       static_cast<double>(budget);
              const std::uint32_t until =
                  stretched >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())
                      ? std::numeric_limits<std::uint32_t>::max()
                      : static_cast<std::uint32_t>(stretched);
              m_clock.Sleep(until - elapsed);
            }
            windowStart = m_clock.GetTickCount();
            windowBytes = 0;
          }
        }
      } while (offset < expectedSize);
    }
  }

  file.reset();
  handles.Close();
  if (offset == expectedSize) return Outcome::Success;
  result = 1;
  return Outcome::Retry;
}

bool CTransfer::CreateFolderPath(std::wstring path) {
  const wchar_t separator = m_files.PathSeparator();
  std::size_t position = 0;
  // An absolute path's first separator is the root, which is there already.
  if (!path.empty() && path.front() == separator) position = 1;
  for (;;) {
    if (position >= path.size()) return true;
    const std::size_t found = path.find(separator, position);
    if (found == std::wstring::npos) return true;
    const std::wstring folder = path.substr(0, found + 1);
    if (m_files.GetPathKind(folder) != PathKind::Folder) {
      std::uint32_t error = 0;
      if (!m_files.CreateFolder(folder, error)) return false;
    }
    position = found + 1;
  }
}
