#pragma once
// Reading a file at an offset, for the backend's readers of executable
// headers and certificate tables. Backend code only.
#include <windows.h>

#include <cstdint>
#include <span>

namespace platform::win32 {

// Fills `out` with the bytes of `file` at `offset`; false when the file holds
// fewer bytes there or the read fails. The file's position is not relied on.
bool ReadFileAt(HANDLE file, std::uint64_t offset, std::span<std::uint8_t> out);

}  // namespace platform::win32
