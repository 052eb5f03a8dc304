#pragma once
// Files and folders for the suites that every backend runs (one source of
// cases compiled into each backend's test program): std::filesystem paths,
// which are native on either system, a temporary folder, whole-file reads
// and writes, and the core's text of a path.
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/common/Text.h"

namespace testsupport {

// A fresh folder under the system's temporary folder, of a name no other
// process can take. Each system's test support provides it.
std::filesystem::path MakeTempFolder();

// Makes `link` a symbolic link to `target` (a folder's link when `folder`).
// False when this system cannot make one here; the cases that need one then
// say so and skip. Each system's test support provides it.
bool MakeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link,
                      bool folder);

// A MakeTempFolder() folder, removed with its contents.
class TempFolder {
 public:
  TempFolder() : m_path(MakeTempFolder()) {}
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const char* name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

// A path as the core's text has it (platform/FileSystem.h).
inline std::wstring Native(const std::filesystem::path& path) {
#ifdef _WIN32
  return path.wstring();
#else
  return platform::FromUtf8(path.string());
#endif
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buffer[64 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  return text;
}

// False when the file could not be written whole.
inline bool WriteWholeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

}  // namespace testsupport
