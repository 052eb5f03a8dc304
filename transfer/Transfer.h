#pragma once
// Transfers from the content-delivery server, as the self-update uses them.
//
// Result codes: 0 only for success; otherwise an HTTP status other than 200 and
// 206, or the error code of the step that failed (never 0; 1 where the system
// gave 0). FetchRemoteText adds 2: the text contains "<html".
//
// Synchronous; the calling thread blocks. No state is kept between calls but
// the files named here.
#include <cstdint>
#include <string>

// What a size probe learnt of a published file.
struct RemoteFileFacts {
  std::uint64_t size = 0;  // its Content-Length; 0 when that could not be read
  // What tells this file from another published under the same name: its size
  // and its validator (the ETag, weak or strong, else Last-Modified), as
  // "<size> <validator bytes>"; empty when the server sent neither validator.
  std::string identity;
};

class ITransfer {
 public:
  virtual ~ITransfer() = default;
  // The size probe of `remoteName` under `base` over plain HTTP, without
  // reading the body: a result as below, and on success what the response's
  // headers tell of the file. A response without Content-Length fails.
  virtual std::int32_t ProbeRemoteFile(std::wstring base, std::wstring remoteName,
                                       RemoteFileFacts& facts) = 0;
  // Reads the beginning (at most 260 bytes) of `remoteName` under `base` as
  // UTF-8 text. `secure` 1 selects HTTPS, anything else plain HTTP. `text` is
  // changed only when the body has been read.
  virtual std::int32_t FetchRemoteText(std::wstring base, std::wstring remoteName,
                                       std::int32_t secure, std::wstring& text) = 0;
  // Downloads `remoteName` under `base` to `localPath` over plain HTTP with
  // ranged requests and up to four tries. `resume` 0 starts afresh;
  // `speedLimit` in MiB/s, 0 or less for none; `expectedSize` 0 to probe it.
  virtual std::int32_t DownloadRemoteFile(std::int32_t resume, std::int32_t speedLimit,
                                          std::wstring base, std::wstring remoteName,
                                          std::wstring localPath, std::uint64_t expectedSize) = 0;
  // DownloadRemoteFile with `resume` on, for a download that may span several
  // calls (and starts of the program): a part file at `localPath` is
  // continued only while the published file is the one it began with. The
  // response's validator (a strong ETag, else Last-Modified) is kept in
  // `localPath` + kValidatorSuffix before any byte of a new body is, and sent
  // as "If-Range" with the range; a server that publishes another file by now
  // answers 200, and the part file starts again from byte 0. A part file with
  // no kept validator, or already as long as the published file or longer, is
  // started afresh, and so is one whose range the server will not satisfy
  // (416): it and its validator go, and the next try begins at byte 0. The
  // validator is kept as the bytes the server sent. On success the validator
  // file is removed.
  virtual std::int32_t ContinueRemoteFile(std::int32_t speedLimit, std::wstring base,
                                          std::wstring remoteName, std::wstring localPath,
                                          std::uint64_t expectedSize) = 0;

  // Why the last call failed, in words, when the cause lay on this machine (a
  // full disk, a helper process that could not start) rather than with the
  // network or the server; empty otherwise. For the diagnostic log, beside the
  // result code, which may be the one a network failure gives (1 for a short
  // download).
  virtual std::string FailureCause() const { return {}; }

  static constexpr const wchar_t* kValidatorSuffix = L".validator";
  // A download refused because its file is larger than the transfers may
  // keep (the system's code for a file too large, ERROR_FILE_TOO_LARGE).
  static constexpr std::int32_t kResultTooLarge = 223;
};
