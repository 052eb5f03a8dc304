#pragma once
// The transfers from the content-delivery server over an HTTP client: size
// probe, short text fetch and resumable, throttled file download, plus the
// folder creation the download uses.
//
// Every transfer opens its own session (client name "VAZADERUDEVODEZI_" and
// the tick count as a signed 32-bit number), splits `base` at its first "/"
// into server name and path prefix, sends one "GET" with one extra header line
// and accepts the statuses 200 and 206. Handles are closed in the order
// request, connection, session on every path.
//
// Result codes as in transfer/Transfer.h: 0 only for success; an HTTP status
// other than 200 and 206; otherwise the failed step's error code, or 1 where
// that code is 0.
//
// Diagnostic lines (printf-style, exact texts) go to the `log` stream given at
// construction: standard output in the program. The diagnostic log, when one
// is set, gets each of them too, as one line.
//
// Synchronous: the calling thread blocks, throttle pauses included. No state
// is kept between calls; one object may serve one thread at a time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "log/DiagnosticLog.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Http.h"
#include "transfer/Transfer.h"

class CTransfer final : public ITransfer {
 public:
  // Source of the zero-filled buffers the reads go into (released with
  // std::free); null when memory cannot be had. Tests pass one that fails.
  using BufferAllocator = void* (*)(std::size_t size);

  // The services must outlive the object. The program passes
  // *platform::CreateHttpClient(), platform::SystemClock(),
  // platform::SystemFileSystem() and stdout.
  CTransfer(platform::IHttpClient& http, platform::IClock& clock, platform::IFileSystem& files,
            std::FILE* log = stdout, BufferAllocator allocate = nullptr);

  // Requests `remoteName` under `base` over plain HTTP (port 80) and reports
  // its Content-Length in `size` without reading the body. `size` is 0 on
  // entry, and stays 0 when the header's text cannot be read; a text that does
  // not start with ASCII digits (after blanks or tabs), or whose number is
  // past 64 bits, gives 0 too. A response without the header fails.
  std::int32_t QueryRemoteSize(std::wstring base, std::wstring remoteName, std::uint64_t& size);

  // See transfer/Transfer.h: QueryRemoteSize, and the file's identity from
  // the same response.
  std::int32_t ProbeRemoteFile(std::wstring base, std::wstring remoteName,
                               RemoteFileFacts& facts) override;

  // See transfer/Transfer.h. Result 2: the text was read but contains "<html".
  // A read buffer that cannot be had fails with kHttpErrorOutOfMemory.
  std::int32_t FetchRemoteText(std::wstring base, std::wstring remoteName, std::int32_t secure,
                               std::wstring& text) override;

  // See transfer/Transfer.h. A server that answers a range starting past byte
  // 0 with the whole file (200), or with a part that does not start where it
  // was asked to (206 with another Content-Range), gets the local file started
  // afresh from byte 0 instead of appended to.
  std::int32_t DownloadRemoteFile(std::int32_t resume, std::int32_t speedLimit, std::wstring base,
                                  std::wstring remoteName, std::wstring localPath,
                                  std::uint64_t expectedSize) override;
  std::int32_t ContinueRemoteFile(std::int32_t speedLimit, std::wstring base,
                                  std::wstring remoteName, std::wstring localPath,
                                  std::uint64_t expectedSize) override;

  // Every transfer from now on ends by `deadline`, a tick count of the clock
  // given at construction: each request gets what is left as its time limit
  // (platform/Http.h), a throttle pause never runs past it, and once it has
  // passed no request is opened and no failed try is repeated; the transfer
  // ends with kHttpErrorTimeout, or with the result of the step the deadline
  // cut short. Without a deadline there is no overall limit.
  void SetDeadline(std::uint32_t deadline) { m_deadline = deadline; }

  // From now on no download keeps more than `bytes` bytes: a size (probed or
  // given) above it, a ranged answer whose Content-Length would take the file
  // past it, or a body that grows past it, is refused with
  // ITransfer::kResultTooLarge and no retry, and its local file and validator
  // are removed; no byte past the limit is ever written. A local file already
  // longer than the limit is started afresh. Without a limit (the default)
  // any size is downloaded.
  void SetPayloadLimit(std::uint64_t bytes) { m_payloadLimit = bytes; }

  // Creates every missing folder along the file path `path` (the text after
  // the last separator is the file name and is not created). A leading
  // separator is the root and is never created. False when a folder cannot be
  // created (a file in its place included), true otherwise.
  bool CreateFolderPath(std::wstring path);

  // See transfer/Transfer.h: the local file's failure, or the HTTP client's
  // cause (platform/Http.h), of the last call's last try.
  std::string FailureCause() const override { return m_failureCause; }

  // The diagnostic log that the diagnostic lines also go to; null for none.
  // It must outlive the object.
  void SetDiagnosticLog(IDiagnosticLog* diagnostics) { m_diagnostics = diagnostics; }

 private:
  struct Handles;
  enum class Outcome { Success, Retry, End };

  std::int32_t Probe(const std::wstring& base, const std::wstring& remoteName, std::uint64_t& size,
                     std::string* identity);
  std::int32_t RunRequest(const std::wstring& base, const std::wstring& remoteName,
                          std::uint16_t port, std::uint32_t flags, const std::wstring& header,
                          Handles& handles);
  bool OpenHandles(const std::wstring& base, const std::wstring& remoteName, std::uint16_t port,
                   std::uint32_t flags, Handles& handles, std::int32_t& result);
  std::int32_t Download(std::int32_t resume, std::int32_t speedLimit, const std::wstring& base,
                        const std::wstring& remoteName, const std::wstring& localPath,
                        std::uint64_t expectedSize, bool validated);
  Outcome DownloadAttempt(std::int32_t& resume, std::int32_t speedLimit, const std::wstring& base,
                          const std::wstring& remoteName, const std::wstring& localPath,
                          std::uint64_t expectedSize, bool validated, std::int32_t& result);
  // The part file, opened at its end (`offset`), or afresh when `resume` is 0,
  // its size cannot be read or it is past the limit; null when it cannot be
  // opened.
  std::unique_ptr<platform::IFile> OpenPartFile(std::int32_t& resume, const std::wstring& localPath,
                                                bool validated, std::uint64_t& offset,
                                                std::uint32_t& error);
  // Writes the body to `file` at `offset` at most `speedLimit` MB/s until
  // `expectedSize` bytes are there or the body ends or fails. False when the
  // body would take the file past the limit.
  bool ReceiveBody(platform::IHttpRequest& request, platform::IFile& file, std::int32_t speedLimit,
                   std::uint64_t expectedSize, std::uint64_t& offset);
  // Milliseconds left before the deadline; 0 once it has passed.
  std::uint32_t TimeLeft();
  bool Expired() { return m_deadline && TimeLeft() == 0; }
  bool OverLimit(std::uint64_t size) const { return m_payloadLimit && size > *m_payloadLimit; }
  // Removes what a refused download left: its validator, then its file.
  void Discard(const std::wstring& localPath, bool validated);
  std::optional<std::string> ReadValidator(const std::wstring& path);
  bool WriteValidator(const std::wstring& path, const std::string& validator);
  [[gnu::format(printf, 2, 3)]] void Log(const char* format, ...) const;
  // Notes the cause of a call's result (FailureCause) and gives the result.
  std::int32_t Finish(std::int32_t result);
  std::int32_t FetchText(const std::wstring& base, const std::wstring& remoteName,
                         std::int32_t secure, std::wstring& text);

  platform::IHttpClient& m_http;
  platform::IClock& m_clock;
  platform::IFileSystem& m_files;
  std::FILE* m_log;
  BufferAllocator m_allocate;
  std::optional<std::uint32_t> m_deadline;
  // What is left of one download's wait for a local file another program
  // holds (transfer/HeldFile.h).
  std::uint32_t m_heldWaitLeft = 0;
  std::optional<std::uint64_t> m_payloadLimit;
  IDiagnosticLog* m_diagnostics = nullptr;
  // The local file's failure in the current try, if any.
  std::string m_fileFailure;
  std::string m_failureCause;
};
