#include "transfer/HttpTransfer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cwchar>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/common/Text.h"
#include "text/CoreText.h"
#include "transfer/HeldFile.h"
#include "transfer/ResumeDecision.h"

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
// Validators longer than this are not kept.
constexpr std::size_t kMaxValidatorBytes = 1024;

// Callers read 0 as success, so a failure that left no error code is reported as 1.
std::int32_t ResultOf(std::uint32_t error) {
  return error == 0 ? 1 : static_cast<std::int32_t>(error);
}

std::int32_t ResultOfStatus(std::uint32_t status) {
  return status == 0 ? 1 : static_cast<std::int32_t>(status);
}

void* ZeroedAllocation(std::size_t size) { return std::calloc(size, 1); }

// Buffers are released with free, so an allocator passed to the constructor must return memory
// that free accepts.
struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};
using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

// Reads a header's text with the size-first protocol. False when the header
// is missing or cannot be read.
bool ReadHeaderText(platform::IHttpRequest& request, HttpHeader header, std::wstring& text,
                    std::uint32_t& error) {
  std::uint32_t bytes = 0;
  // The first call passes no buffer. Success then means there is no text to fetch, and the
  // insufficient-buffer error means that `bytes` now holds the size needed.
  if (request.QueryHeader(header, nullptr, bytes, error)) {
    text.clear();
    return true;
  }
  if (error != platform::kHttpErrorInsufficientBuffer) return false;
  if (bytes > kMaxHeaderBytes) return false;
  // One character more than reported leaves room for a terminator, and the wcslen below cuts the
  // string back to the real text.
  std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size() * sizeof(wchar_t));
  if (!request.QueryHeader(header, buffer.data(), size, error)) return false;
  buffer.resize(std::wcslen(buffer.c_str()));
  text = std::move(buffer);
  return true;
}

std::wstring_view WithoutLeadingBlanks(std::wstring_view value) {
  while (!value.empty() && (value.front() == L' ' || value.front() == L'\t')) {
    value.remove_prefix(1);
  }
  return value;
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
  if (!LeadingAsciiDecimal(rest, value, digits)) return false;
  if (digits >= rest.size() || rest[digits] != L'-') return false;
  start = value;
  return true;
}

// A header value's bytes as they came (platform/Http.h gives one byte a
// character); nothing for a character no byte stands for.
std::optional<std::string> HeaderBytes(std::wstring_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (const wchar_t c : text) {
    if (static_cast<std::uint32_t>(c) > 0xFF) return std::nullopt;
    bytes.push_back(static_cast<char>(static_cast<unsigned char>(c)));
  }
  return bytes;
}

// Bytes as a header line's characters, one each.
std::wstring HeaderChars(std::string_view bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  for (const char c : bytes) text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return text;
}

// What names the response's file for "If-Range": a strong ETag (a weak one
// never matches a range), else Last-Modified; byte for byte as the server
// sent it, so that it matches when it goes back.
std::optional<std::string> ResponseValidator(platform::IHttpRequest& request) {
  std::uint32_t error = 0;
  std::wstring text;
  if (ReadHeaderText(request, HttpHeader::ETag, text, error) && !text.empty() &&
      !text.starts_with(L"W/")) {
    if (auto bytes = HeaderBytes(text)) return bytes;
  }
  if (ReadHeaderText(request, HttpHeader::LastModified, text, error) && !text.empty()) {
    return HeaderBytes(text);
  }
  return std::nullopt;
}

// What tells the response's file from another: its ETag, weak or strong
// (weak ones change with the content too), else its Last-Modified; byte for
// byte, and only when it fits on one line of a small file.
std::optional<std::string> FileValidator(platform::IHttpRequest& request) {
  for (const HttpHeader header : {HttpHeader::ETag, HttpHeader::LastModified}) {
    std::uint32_t error = 0;
    std::wstring text;
    if (!ReadHeaderText(request, header, text, error) || text.empty()) continue;
    std::optional<std::string> bytes = HeaderBytes(text);
    if (!bytes || bytes->size() > kMaxValidatorBytes ||
        bytes->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      continue;
    }
    return bytes;
  }
  return std::nullopt;
}

// False when the response names a file other than the one `kept` names: its
// ETag and its Last-Modified both differ from it. A response with neither says
// nothing against it.
bool NamesKeptFile(platform::IHttpRequest& request, const std::string& kept) {
  bool named = false;
  for (const HttpHeader header : {HttpHeader::ETag, HttpHeader::LastModified}) {
    std::uint32_t error = 0;
    std::wstring text;
    if (!ReadHeaderText(request, header, text, error) || text.empty()) continue;
    if (HeaderBytes(text) == kept) return true;
    named = true;
  }
  return !named;
}

std::wstring RangeLine(std::uint64_t offset, std::uint64_t expectedSize) {
  // Byte positions count from 0, so resuming at 500 of 1000 asks for "500-999". When offset and
  // size are equal the size itself is used: 1000 of 1000 asks for "1000-1000" instead of a
  // backward range, and 0 of 0 does not wrap around.
  const std::uint64_t last = offset == expectedSize ? expectedSize : expectedSize - 1;
  return L"Range:bytes=" + std::to_wstring(offset) + L"-" + std::to_wstring(last);
}

// What the answer to a ranged request from `offset` says, as the resume
// decision reads it. `kept`: the validator sent with If-Range, if any.
transfer::RangedAnswer ReadAnswer(platform::IHttpRequest& request, std::uint32_t status,
                                  std::uint64_t offset, const std::optional<std::string>& kept,
                                  std::optional<std::uint64_t> limit) {
  transfer::RangedAnswer answer{status, offset, {}, false, {}, limit};
  std::uint32_t error = 0;
  std::wstring text;
  std::uint64_t number = 0;
  if (status == 206 && ReadHeaderText(request, HttpHeader::ContentRange, text, error) &&
      ContentRangeStart(text, number)) {
    answer.rangeStart = number;
  }
  answer.namesAnotherFile = status == 206 && kept && !NamesKeptFile(request, *kept);
  std::size_t digits = 0;
  if (limit && ReadHeaderText(request, HttpHeader::ContentLength, text, error) &&
      LeadingAsciiDecimal(WithoutLeadingBlanks(text), number, digits)) {
    answer.contentLength = number;
  }
  return answer;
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
  // Covers the paths that return without an explicit Close. Closing twice does nothing more, as
  // the pointers are already empty.
  ~Handles() { Close(); }
};

// A null `allocate` selects the zeroed calloc above, and a null `log` turns Log into a no-op.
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
  if (Expired()) {
    result = static_cast<std::int32_t>(platform::kHttpErrorTimeout);
    return false;
  }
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
  if (m_deadline) {
    const std::uint32_t left = TimeLeft();
    if (left == 0) error = platform::kHttpErrorTimeout;
    if (left == 0 || !handles.request->SetTimeLimit(left, error)) {
      handles.Close();
      result = ResultOf(error);
      return false;
    }
  }
  return true;
}

std::uint32_t CTransfer::TimeLeft() {
  if (!m_deadline) return std::numeric_limits<std::uint32_t>::max();
  // Tick counts wrap; the deadline is never more than 2^31 ms away.
  const auto left = static_cast<std::int32_t>(*m_deadline - m_clock.GetTickCount());
  return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

std::optional<std::string> CTransfer::ReadValidator(const std::wstring& path) {
  std::uint32_t error = 0;
  const std::unique_ptr<IFile> file = m_files.OpenExclusive(path, OpenMode::OpenExisting, error);
  if (!file) return std::nullopt;
  std::string text(kMaxValidatorBytes + 1, '\0');
  std::size_t length = 0;
  for (std::size_t got = 1; got != 0 && length < text.size(); length += got) {
    if (!file->Read(text.data() + length, text.size() - length, got, error)) return std::nullopt;
  }
  text.resize(length);
  // Anything else was not written by us, or not written whole.
  if (text.empty() || text.size() > kMaxValidatorBytes ||
      text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return std::nullopt;
  }
  return text;
}

bool CTransfer::WriteValidator(const std::wstring& path, const std::string& validator) {
  if (validator.size() > kMaxValidatorBytes ||
      validator.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return false;
  }
  std::uint32_t error = 0;
  const std::unique_ptr<IFile> file = m_files.OpenExclusive(path, OpenMode::CreateAlways, error);
  return file && file->Write(validator.data(), validator.size(), error);
}

// Returns 0 with the handles still open, so that the caller can read headers or body from them.
// For other results they are closed, and an unwanted status is passed on as it is, such as 404.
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
  return Probe(base, remoteName, size, nullptr);
}

std::int32_t CTransfer::ProbeRemoteFile(std::wstring base, std::wstring remoteName,
                                        RemoteFileFacts& facts) {
  m_fileFailure.clear();
  facts = RemoteFileFacts{};
  return Finish(Probe(base, remoteName, facts.size, &facts.identity));
}

std::int32_t CTransfer::Probe(const std::wstring& base, const std::wstring& remoteName,
                              std::uint64_t& size, std::string* identity) {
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
    // Blanks and tabs around it are the header's own; then ASCII digits up to
    // the first other character. No digits, a sign or a value past 64 bits
    // give 0.
    std::size_t digits = 0;
    if (!LeadingAsciiDecimal(WithoutLeadingBlanks(text), size, digits)) size = 0;
  }
  if (identity != nullptr) {
    identity->clear();
    if (const std::optional<std::string> validator = FileValidator(*handles.request)) {
      *identity = std::to_string(size) + " " + *validator;
    }
  }
  handles.Close();
  return 0;
}

std::int32_t CTransfer::Finish(std::int32_t result) {
  m_failureCause = result == 0              ? std::string()
                   : !m_fileFailure.empty() ? m_fileFailure
                                            : m_http.FailureCause();
  return result;
}

std::int32_t CTransfer::FetchRemoteText(std::wstring base, std::wstring remoteName,
                                        std::int32_t secure, std::wstring& text) {
  m_fileFailure.clear();
  return Finish(FetchText(base, remoteName, secure, text));
}

std::int32_t CTransfer::FetchText(const std::wstring& base, const std::wstring& remoteName,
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
  return Finish(Download(resume, speedLimit, base, remoteName, localPath, expectedSize, false));
}

std::int32_t CTransfer::ContinueRemoteFile(std::int32_t speedLimit, std::wstring base,
                                           std::wstring remoteName, std::wstring localPath,
                                           std::uint64_t expectedSize) {
  return Finish(Download(1, speedLimit, base, remoteName, localPath, expectedSize, true));
}

std::int32_t CTransfer::Download(std::int32_t resume, std::int32_t speedLimit,
                                 const std::wstring& base, const std::wstring& remoteName,
                                 const std::wstring& localPath, std::uint64_t expectedSize,
                                 bool validated) {
  std::int32_t attempts = 0;
  m_heldWaitLeft = kHeldFileWaitMs;  // for all attempts together
  for (;;) {
    if (expectedSize == 0) {
      for (;;) {
        m_fileFailure.clear();
        std::uint64_t size = 0;
        const std::int32_t probed = QueryRemoteSize(base, remoteName, size);
        if (probed == 0) {
          expectedSize = size;
          break;
        }
        // Past the deadline a new try could only fail the same way.
        if (attempts == kMaxRetries || Expired()) return probed;
        ++attempts;
      }
    }
    if (OverLimit(expectedSize)) {
      Log("Payload refused: %llu bytes, more than the %llu allowed.\n",
          static_cast<unsigned long long>(expectedSize),
          static_cast<unsigned long long>(*m_payloadLimit));
      Discard(localPath, validated);
      return kResultTooLarge;
    }
    std::int32_t result = 1;
    switch (DownloadAttempt(resume, speedLimit, base, remoteName, localPath, expectedSize,
                            validated, result)) {
      case Outcome::Success:
        return 0;
      case Outcome::End:
        return result;
      case Outcome::Retry:
        if (attempts == kMaxRetries || Expired()) return result;
        ++attempts;
        break;
    }
  }
}

std::unique_ptr<IFile> CTransfer::OpenPartFile(std::int32_t& resume, const std::wstring& localPath,
                                               bool validated, std::uint64_t& offset,
                                               std::uint32_t& error) {
  const std::wstring validatorPath = localPath + kValidatorSuffix;
  // A scanner may hold the file a moment (the part file of an earlier start,
  // or the copy a try left); each step on it waits for it within the deadline.
  const auto whileHeld = [this](std::uint32_t& stepError, auto&& step) {
    const std::uint32_t started = m_clock.GetTickCount();
    const bool done =
        RetryWhileHeld(m_files, m_clock, std::min(m_heldWaitLeft, TimeLeft()), stepError, step);
    m_heldWaitLeft -= std::min(m_heldWaitLeft, m_clock.GetTickCount() - started);
    return done;
  };
  const auto open = [&](OpenMode mode) {
    std::unique_ptr<IFile> opened;
    whileHeld(error, [&](std::uint32_t& e) {
      opened = m_files.OpenExclusive(localPath, mode, e);
      return opened != nullptr;
    });
    return opened;
  };
  if (resume == 0) {
    if (validated) m_files.RemoveFile(validatorPath, error);
    whileHeld(error, [&](std::uint32_t& e) { return m_files.RemoveFile(localPath, e); });
  }

  // The file: created when missing, else continued at its end; a file whose
  // size cannot be read is started afresh, and so is one that a fresh
  // download could not remove.
  error = 0;
  offset = 0;
  std::unique_ptr<IFile> file;
  if (resume == 0 || m_files.GetPathKind(localPath) == PathKind::Missing) {
    file = open(OpenMode::CreateAlways);
  } else {
    file = open(OpenMode::OpenExisting);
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
      if (validated) m_files.RemoveFile(validatorPath, error);
      m_files.RemoveFile(localPath, error);
      error = 0;
      file = open(OpenMode::CreateAlways);
    }
  }
  // A part file that could only ever grow past the limit starts afresh.
  if (file && OverLimit(offset)) {
    if (validated) m_files.RemoveFile(validatorPath, error);
    error = 0;
    if (file->Truncate(0, error) && file->Seek(0, error)) {
      offset = 0;
    } else {
      file.reset();
    }
  }
  return file;
}

CTransfer::Outcome CTransfer::DownloadAttempt(std::int32_t& resume, std::int32_t speedLimit,
                                              const std::wstring& base,
                                              const std::wstring& remoteName,
                                              const std::wstring& localPath,
                                              std::uint64_t expectedSize, bool validated,
                                              std::int32_t& result) {
  m_fileFailure.clear();
  Handles handles;
  if (!OpenHandles(base, remoteName, kHttpPort, platform::kHttpFlagRefresh, handles, result)) {
    return Outcome::Retry;
  }
  CreateFolderPath(localPath);
  std::uint32_t error = 0;
  // The validator goes first wherever the part file goes, so that no moment
  // leaves a validator beside bytes of another file.
  const std::wstring validatorPath = localPath + kValidatorSuffix;
  // Only a regular file of our own is continued or written: a link, a FIFO or
  // an empty folder in either place goes, so that no start fails on it again.
  // What cannot go (a folder with entries) ends the download, which no retry
  // would mend.
  if ((validated && !m_files.ClearNonRegular(validatorPath, error)) ||
      !m_files.ClearNonRegular(localPath, error)) {
    Log("Local file cannot be cleared. %d\n", ResultOf(error));
    handles.Close();
    result = ResultOf(error);
    return Outcome::End;
  }

  std::uint64_t offset = 0;
  std::unique_ptr<IFile> file = OpenPartFile(resume, localPath, validated, offset, error);
  if (!file) {
    handles.Close();
    result = ResultOf(error);
    m_fileFailure = "could not open the part file: " + m_files.DescribeError(error);
    return Outcome::Retry;
  }

  // Continued only with proof of what the part file is part of, and never when
  // it is whole already (the range could not be satisfied).
  std::optional<std::string> kept;
  if (validated) {
    if (offset > 0 && offset < expectedSize) kept = ReadValidator(validatorPath);
    if (!kept) {
      m_files.RemoveFile(validatorPath, error);
      error = 0;
      if (offset > 0 && (!file->Truncate(0, error) || !file->Seek(0, error))) {
        file.reset();
        handles.Close();
        result = ResultOf(error);
        return Outcome::Retry;
      }
      offset = 0;
    }
  }

  platform::IHttpRequest& request = *handles.request;
  bool sent = request.AddHeader(RangeLine(offset, expectedSize), error);
  if (sent && kept) sent = request.AddHeader(L"If-Range:" + HeaderChars(*kept), error);
  if (!sent || !request.Send(error) || !request.ReceiveResponse(error)) {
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
  if (status == 416 && validated && offset > 0) {
    // The server will not give the rest of the part file, now or at any
    // later start: what it holds goes, and the next try starts at byte 0.
    m_files.RemoveFile(validatorPath, error);
    file->Truncate(0, error);
    file.reset();
    handles.Close();
    result = ResultOfStatus(status);
    return Outcome::Retry;
  }
  if (status != 200 && status != 206) {
    file.reset();
    handles.Close();
    result = ResultOfStatus(status);
    return Outcome::End;
  }

  std::optional<transfer::ResumeDecision> refused;
  if (offset < expectedSize) {
    const std::optional<std::string> validator =
        validated ? ResponseValidator(request) : std::nullopt;
    const transfer::ResumeDecision decision =
        transfer::DecideResume(ReadAnswer(request, status, offset, kept, m_payloadLimit));

    bool fileOk = true;
    if (decision.action != transfer::ResumeAction::Append) {
      if (validated) m_files.RemoveFile(validatorPath, error);
      fileOk = file->Truncate(0, error) && file->Seek(0, error);
      if (fileOk) offset = 0;
    }
    const bool keepBody = decision.action == transfer::ResumeAction::Append ||
                          decision.action == transfer::ResumeAction::Restart;
    if (fileOk && keepBody && validated && offset == 0) {
      // Kept before the body's first byte: a part file never outlives a kill
      // without the validator of what it holds, or with another one. Without
      // one, the part file cannot be continued and is not kept past this call.
      if (!validator || !WriteValidator(validatorPath, *validator)) {
        m_files.RemoveFile(validatorPath, error);
      }
    }
    if (decision.action == transfer::ResumeAction::RefuseLarge) {
      refused = decision;
    } else if (fileOk && keepBody &&
               !ReceiveBody(request, *file, speedLimit, expectedSize, offset)) {
      refused = transfer::ResumeDecision{transfer::ResumeAction::RefuseLarge, 0};
    }
  }

  file.reset();
  handles.Close();
  if (refused) {
    if (refused->announced != 0) {
      Log("Payload refused: %llu bytes, more than the %llu allowed.\n",
          static_cast<unsigned long long>(refused->announced),
          static_cast<unsigned long long>(*m_payloadLimit));
    } else {
      Log("Payload refused: more than the %llu bytes allowed came.\n",
          static_cast<unsigned long long>(*m_payloadLimit));
    }
    Discard(localPath, validated);
    result = kResultTooLarge;
    return Outcome::End;
  }
  if (offset == expectedSize) {
    // A whole file is never continued; its validator has served.
    if (validated) m_files.RemoveFile(validatorPath, error);
    return Outcome::Success;
  }
  result = Expired() ? static_cast<std::int32_t>(platform::kHttpErrorTimeout) : 1;
  return Outcome::Retry;
}

bool CTransfer::ReceiveBody(platform::IHttpRequest& request, IFile& file, std::int32_t speedLimit,
                            std::uint64_t expectedSize, std::uint64_t& offset) {
  std::uint32_t error = 0;
  std::uint32_t windowStart = m_clock.GetTickCount();
  std::uint64_t windowBytes = 0;
  // Bytes allowed per 10 ms.
  const std::int64_t budget = static_cast<std::int64_t>(speedLimit) * 1048576 / 100;
  do {
    std::uint32_t available = 0;
    if (!request.QueryDataAvailable(available, error)) {
      Log("Data not available. %d\n", ResultOf(error));
      return true;
    }
    const Buffer chunk(
        static_cast<unsigned char*>(m_allocate(static_cast<std::size_t>(available) + 1)));
    if (!chunk) {
      Log("Http Request is out of memory.\n");
      return true;
    }
    std::uint32_t read = 0;
    if (!request.ReadData(chunk.get(), available, read, error)) {
      Log("Http read data error. %d", ResultOf(error));
      return true;
    }
    if (available == 0) return true;
    // Only what was actually read goes to the file, and nothing past the limit.
    if (read > available) read = available;
    if (OverLimit(offset + read)) return false;
    if (!file.Write(chunk.get(), read, error)) {
      m_fileFailure = "could not write the part file: " + m_files.DescribeError(error);
      return true;
    }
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
          m_clock.Sleep(std::min(until - elapsed, TimeLeft()));
        }
        windowStart = m_clock.GetTickCount();
        windowBytes = 0;
      }
    }
  } while (offset < expectedSize);
  return true;
}

void CTransfer::Discard(const std::wstring& localPath, bool validated) {
  std::uint32_t error = 0;
  if (validated) m_files.RemoveFile(localPath + kValidatorSuffix, error);
  m_files.RemoveFile(localPath, error);
}

// Creates the missing folders from the outermost inwards, as each needs its parent. "/a/b/c.bin"
// checks "/a/" and then "/a/b/"; what follows the last separator is taken as the file name and is
// not created.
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
