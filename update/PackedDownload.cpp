#include "update/PackedDownload.h"

#include <memory>
#include <vector>

#include "platform/Decompression.h"
#include "platform/common/Text.h"

namespace {

// The transfers' result for an answer of the server's that another way may
// not get (404, 403, 500, a file larger than may be kept), as against one the
// network or the time budget gave, which the next way would get too.
bool IsServerRefusal(std::int32_t result) {
  return (result >= 300 && result < 600) || result == ITransfer::kResultTooLarge;
}

bool ParseDigest(const std::string& hex, platform::Sha256Digest& digest) {
  if (hex.size() != digest.size() * 2) return false;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    const char c = hex[i];
    int value = 0;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else {
      return false;
    }
    digest[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? value << 4 : digest[i / 2] | value);
  }
  return true;
}

bool ParseSize(const std::string& text, std::uint64_t& size) {
  if (text.empty() || text.size() > 12) return false;
  size = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    size = size * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

bool ParseRemoteName(const std::string& text, std::wstring& name) {
  if (text.empty() || text.size() > 120 || text[0] == '.') return false;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  name.assign(text.begin(), text.end());
  return true;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t end = line.find(' ', at);
    fields.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return fields;
}

const char* DecodeWords(platform::DecodeResult result) {
  switch (result) {
    case platform::DecodeResult::Done:
      return "decoded";
    case platform::DecodeResult::Corrupt:
      return "not a whole valid zstd frame";
    case platform::DecodeResult::TooLarge:
      return "its size is not declared or too large";
    case platform::DecodeResult::ReadFailed:
      return "it could not be read";
    case platform::DecodeResult::WriteFailed:
      return "the new copy could not be written";
    case platform::DecodeResult::NoMemory:
      return "no memory for the decoder";
  }
  return "?";
}

}  // namespace

bool ParsePackedIndex(const std::string& bytes, PackedIndex& index) {
  PackedIndex parsed;
  bool haveProgram = false;
  std::size_t at = 0;
  for (std::size_t number = 0;; ++number) {
    const std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) return false;  // no "end" line
    const std::string line = bytes.substr(at, end - at);
    at = end + 1;
    const std::vector<std::string> fields = Fields(line);
    if (number == 0) {
      if (line != "DOZizizoz index 1") return false;
      continue;
    }
    if (fields.empty()) return false;
    if (fields[0] == "end" && fields.size() == 1) break;
    if (fields[0] == "program" && fields.size() == 3 && !haveProgram) {
      if (!ParseDigest(fields[1], parsed.program) || !ParseSize(fields[2], parsed.programSize))
        return false;
      haveProgram = true;
    } else if (fields[0] == "packed" && fields.size() == 2 && parsed.packedName.empty()) {
      if (!ParseRemoteName(fields[1], parsed.packedName)) return false;
    } else if (fields[0] == "delta" && fields.size() == 3) {
      PackedIndex::Delta delta;
      if (!ParseDigest(fields[1], delta.from) || !ParseRemoteName(fields[2], delta.name))
        return false;
      parsed.deltas.push_back(std::move(delta));
    } else {
      return false;
    }
  }
  if (!haveProgram || parsed.programSize == 0 ||
      parsed.programSize > CPackedDownload::kMaxProgramBytes)
    return false;
  index = std::move(parsed);
  return true;
}

void CPackedDownload::Remove(const std::wstring& path) {
  std::uint32_t error = 0;
  m_services.fileSystem.RemoveFile(path, error);
  m_services.fileSystem.RemoveFile(path + ITransfer::kValidatorSuffix, error);
}

bool CPackedDownload::ReadWhole(const std::wstring& path, std::vector<std::uint8_t>& bytes,
                                std::uint64_t limit) {
  std::uint32_t error = 0;
  const std::unique_ptr<platform::IFile> file = m_services.fileSystem.OpenForReading(path, error);
  std::uint64_t size = 0;
  if (!file || !file->GetSize(size, error) || size > limit) return false;
  bytes.assign(static_cast<std::size_t>(size), 0);
  std::size_t length = 0;
  while (length < bytes.size()) {
    std::size_t got = 0;
    if (!file->Read(bytes.data() + length, bytes.size() - length, got, error) || got == 0)
      return false;
    length += got;
  }
  return true;
}

bool CPackedDownload::ReadIndex(const std::wstring& base, const std::wstring& modulePath,
                                const std::wstring& newCopy, PackedIndex& index,
                                PackedFetch& fetch) {
  IDiagnosticLog& log = m_services.log;
  const std::wstring indexPath = newCopy + L".index";
  Remove(indexPath);
  fetch.remoteName = kIndexRemoteName;
  fetch.result = m_services.transfer.DownloadRemoteFile(0, 0, base, kIndexRemoteName, indexPath, 0);
  if (fetch.result != 0) {
    LogPrintf(log, "update: index %s not read, result %d",
              LogQuoted(base + kIndexRemoteName, 260).c_str(), fetch.result);
    Remove(indexPath);
    return false;
  }
  std::vector<std::uint8_t> bytes;
  const bool read = ReadWhole(indexPath, bytes, kMaxIndexBytes);
  // The signature is checked on the file, the text read from the same file's
  // bytes before its removal; nothing but this process writes there.
  const bool signedByPublisher =
      read && m_services.signature.IsDataSignedBySamePublisher(indexPath, modulePath);
  Remove(indexPath);
  if (!signedByPublisher) {
    log.Write(read ? "update: index refused: not validly signed by this program's publisher"
                   : "update: index refused: it cannot be read or is too large");
    return false;
  }
  if (!ParsePackedIndex(std::string(bytes.begin(), bytes.end()), index)) {
    log.Write("update: index refused: signed, but not an index this program reads");
    return false;
  }
  return true;
}

CPackedDownload::Way CPackedDownload::TryFrame(
    const std::wstring& base, const std::wstring& remoteName, const std::wstring& localPath,
    const std::wstring& newCopy, const PackedIndex& index,
    const std::vector<std::uint8_t>& reference, PackedFetch& fetch) {
  IDiagnosticLog& log = m_services.log;
  platform::IFileSystem& files = m_services.fileSystem;
  std::uint32_t error = 0;
  if (!files.ClearNonRegular(localPath, error)) return Way::Next;
  fetch.remoteName = remoteName;
  fetch.result = m_services.transfer.ContinueRemoteFile(0, base, remoteName, localPath, 0);
  LogPrintf(log, "update: download of %s to %s, result %d",
            LogQuoted(base + remoteName, 260).c_str(), LogQuoted(localPath, 260).c_str(),
            fetch.result);
  if (fetch.result != 0) {
    if (!IsServerRefusal(fetch.result)) return Way::Stop;  // kept, continued at the next start
    Remove(localPath);
    return Way::Next;
  }
  // The new copy is written afresh: no part of a plain download may be joined to it.
  if (!files.ClearNonRegular(newCopy, error)) return Way::Stop;
  files.RemoveFile(newCopy + ITransfer::kValidatorSuffix, error);
  std::uint64_t written = 0;
  platform::DecodeResult decoded = platform::DecodeResult::ReadFailed;
  platform::Sha256Digest digest{};
  std::uint64_t size = 0;
  bool hashed = false;
  {
    const std::unique_ptr<platform::IFile> input = files.OpenForReading(localPath, error);
    const std::unique_ptr<platform::IFile> output =
        files.OpenExclusive(newCopy, platform::OpenMode::CreateAlways, error);
    if (!output) {
      LogPrintf(log, "update: the new copy %s cannot be written (error %u)",
                LogQuoted(newCopy, 260).c_str(), error);
      return Way::Stop;
    }
    if (input)
      decoded = platform::DecodeZstd(*input, *output, reference, index.programSize, written, error);
    hashed = decoded == platform::DecodeResult::Done &&
             platform::Sha256OfFile(*output, digest, size, error);
  }
  Remove(localPath);
  if (decoded != platform::DecodeResult::Done) {
    LogPrintf(log, "update: %s refused: %s", LogQuoted(remoteName, 260).c_str(),
              DecodeWords(decoded));
    files.RemoveFile(newCopy, error);
    return decoded == platform::DecodeResult::WriteFailed ? Way::Stop : Way::Next;
  }
  if (!hashed || digest != index.program || size != index.programSize) {
    LogPrintf(log, "update: %s refused: what it decodes to is not the program the index lists",
              LogQuoted(remoteName, 260).c_str());
    files.RemoveFile(newCopy, error);
    return Way::Next;
  }
  LogPrintf(log, "update: %s decoded to %s, %u bytes, the program the index lists",
            LogQuoted(remoteName, 260).c_str(), LogQuoted(newCopy, 260).c_str(),
            static_cast<unsigned>(written));
  return Way::Done;
}

PackedFetch CPackedDownload::Fetch(const std::wstring& base, const std::wstring& plainName,
                                   const std::wstring& modulePath, const std::wstring& newCopy,
                                   std::uint64_t plainSize) {
  IDiagnosticLog& log = m_services.log;
  PackedFetch fetch;
  PackedIndex index;
  if (ReadIndex(base, modulePath, newCopy, index, fetch)) {
    // The running program's bytes are the reference of a delta made from them.
    std::vector<std::uint8_t> running;
    const PackedIndex::Delta* own = nullptr;
    if (!index.deltas.empty() && ReadWhole(modulePath, running, kMaxProgramBytes)) {
      platform::CSha256 sha;
      sha.Update(running.data(), running.size());
      const platform::Sha256Digest digest = sha.Final();
      for (const PackedIndex::Delta& delta : index.deltas) {
        if (delta.from == digest) own = &delta;
      }
      LogPrintf(log, "update: the index lists %u deltas, %s made from this program (%s)",
                static_cast<unsigned>(index.deltas.size()), own ? "one" : "none",
                platform::ToHex(digest).c_str());
    }
    // Parts of forms no longer offered are never continued.
    if (!own) Remove(newCopy + L".delta");
    if (index.packedName.empty()) Remove(newCopy + L".zst");
    Way way = Way::Next;
    if (own) way = TryFrame(base, own->name, newCopy + L".delta", newCopy, index, running, fetch);
    running.clear();
    running.shrink_to_fit();
    if (way == Way::Next && !index.packedName.empty()) {
      way = TryFrame(base, index.packedName, newCopy + L".zst", newCopy, index, {}, fetch);
    }
    if (way == Way::Done) return fetch.result = 0, fetch;
    if (way == Way::Stop) return fetch;
  } else if (IsServerRefusal(fetch.result)) {
    // The server publishes no smaller forms (any more).
    Remove(newCopy + L".delta");
    Remove(newCopy + L".zst");
  }
  // Whatever kept the index away, the plain file is tried: the transfers end
  // at once when the budget is spent.
  fetch.remoteName = plainName;
  fetch.result = m_services.transfer.ContinueRemoteFile(0, base, plainName, newCopy, plainSize);
  return fetch;
}
