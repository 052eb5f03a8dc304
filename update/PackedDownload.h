#pragma once
// The smaller ways to the published program, tried before the plain file:
// a delta made from the running program's own bytes, then the program
// compressed whole, then the plain program. The server lists what it has in a
// signed index (kIndexRemoteName) beside the plain file:
//
//   DOZizizoz index 1
//   program <sha-256 of the published program> <its size>
//   packed <remote name of the whole program as one zstd frame>
//   delta <sha-256 of an earlier program> <remote name of the zstd frame made against it>
//   end
//   <the publisher's signature of the bytes before it>
//
// Each way falls back to the next on an answer of the server's (404 and the
// like), a refused index, a frame that does not decode, or a result whose
// digest or size is not the listed one. A transfer stopped by the network or
// the time budget ends the attempt, its part file kept to be continued under
// If-Range at a later start, as the plain file's is. Whatever way it came, the
// new copy ends up at `newCopy` and is checked by the self-update exactly as a
// plain download is: neither the index nor a delta can get anything installed
// that the program's own checks refuse.
//
// Memory while decoding: the running program's bytes and the new program's
// listed size, plus the decoder's fixed buffers. Main thread.
#include <cstdint>
#include <string>
#include <vector>

#include "log/DiagnosticLog.h"
#include "platform/CodeSignature.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "transfer/Transfer.h"

struct PackedDownloadServices {
  ITransfer& transfer;
  platform::ICodeSignature& signature;
  platform::IFileSystem& fileSystem;
  IDiagnosticLog& log;
};

// What the index lists, read from its text. Remote names are plain file names
// (letters, digits, '.', '_', '-'), never paths.
struct PackedIndex {
  platform::Sha256Digest program{};
  std::uint64_t programSize = 0;
  std::wstring packedName;  // empty when none
  struct Delta {
    platform::Sha256Digest from{};
    std::wstring name;
  };
  std::vector<Delta> deltas;
};

// Reads the index's text (the bytes before its signature). False for anything
// but one well-formed index: an unknown first line, a line that does not
// parse, no "program" line, no "end" line.
bool ParsePackedIndex(const std::string& bytes, PackedIndex& index);

struct PackedFetch {
  std::int32_t result = 0;  // 0: `newCopy` holds the program; else the last transfer's code
  std::wstring remoteName;  // what was downloaded last
};

class CPackedDownload {
 public:
  static constexpr const wchar_t* kIndexRemoteName = L"DOZizizoz_v2.index";
  // The largest index read; the plain way is taken past it.
  static constexpr std::uint64_t kMaxIndexBytes = 64 * 1024;
  // The largest program the index may list.
  static constexpr std::uint64_t kMaxProgramBytes = 1ull << 30;

  explicit CPackedDownload(PackedDownloadServices services) : m_services(services) {}

  // Brings the published program to `newCopy`, by the smallest way that works.
  // `plainName` is the plain file's remote name, the last way; `plainSize` its
  // size when already probed (0: the download probes it).
  PackedFetch Fetch(const std::wstring& base, const std::wstring& plainName,
                    const std::wstring& modulePath, const std::wstring& newCopy,
                    std::uint64_t plainSize = 0);

 private:
  enum class Way { Done, Next, Stop };
  bool ReadIndex(const std::wstring& base, const std::wstring& modulePath,
                 const std::wstring& newCopy, PackedIndex& index, PackedFetch& fetch);
  Way TryFrame(const std::wstring& base, const std::wstring& remoteName,
               const std::wstring& localPath, const std::wstring& newCopy, const PackedIndex& index,
               const std::vector<std::uint8_t>& reference, PackedFetch& fetch);
  bool ReadWhole(const std::wstring& path, std::vector<std::uint8_t>& bytes, std::uint64_t limit);
  void Remove(const std::wstring& path);

  PackedDownloadServices m_services;
};
