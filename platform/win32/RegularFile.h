#pragma once
// The one way the Windows backend opens a file of the program's own (the
// download and its validator, the refused-release file, the diagnostic log and
// its lock): a file on disk and nothing else. Backend code only; any thread.
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/win32/Win32Handle.h"

namespace platform::win32 {

// CreateFileW with `access`, `share` and `disposition` (OPEN_EXISTING or
// OPEN_ALWAYS; CREATE_ALWAYS and TRUNCATE_EXISTING would act before the
// check) that never follows a link: a reparse point at `path` (a symbolic
// link, a junction) is opened as itself and refused with
// ERROR_CANT_ACCESS_FILE, its target never touched; a folder fails with
// ERROR_ACCESS_DENIED, anything that is not a disk file (a device, a pipe)
// with ERROR_BAD_FILE_TYPE. Links in the folders above `path` are followed as
// usual.
UniqueHandle OpenRegularFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                             std::uint32_t& error);

// Removes whatever stands at `path` that is not a regular file: a reparse
// point (the link itself, never its target) or an empty folder. True when
// nothing or a regular file is there afterwards; false with the system's code
// when something else stays (a folder with entries).
bool ClearNonRegular(const std::wstring& path, std::uint32_t& error);

}  // namespace platform::win32
