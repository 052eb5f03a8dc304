#include "platform/win32/RegularFile.h"

namespace platform::win32 {

UniqueHandle OpenRegularFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                             std::uint32_t& error) {
  UniqueHandle handle(CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.Valid()) return (error = LastErrorCode()), UniqueHandle();
  if (GetFileType(handle.Get()) != FILE_TYPE_DISK) {
    return (error = ERROR_BAD_FILE_TYPE), UniqueHandle();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.Get(), &info)) {
    return (error = LastErrorCode()), UniqueHandle();
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return (error = ERROR_CANT_ACCESS_FILE), UniqueHandle();
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return (error = ERROR_ACCESS_DENIED), UniqueHandle();
  }
  return handle;
}

bool ClearNonRegular(const std::wstring& path, std::uint32_t& error) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;
    return (error = FailureCode(code)), false;
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A folder's link goes as a folder, a file's as a file; either call removes
  // the link itself.
  if (folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND) return true;
  return (error = FailureCode(code)), false;
}

}  // namespace platform::win32
