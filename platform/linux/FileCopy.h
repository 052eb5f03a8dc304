#pragma once
// Whole reads and writes on descriptors, and file copying for file systems
// without hard links, in the Linux backend.
// Backend code (and its tests) only.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Writes all `count` bytes to `fd`, going on after short writes and
// interrupted calls. False with the call's own errno in `error` on failure.
bool WriteAll(int fd, const void* data, std::size_t count, std::uint32_t& error);

// Reads exactly `count` bytes at `offset`, going on after short reads and
// interrupted calls. False at the end of the file or on an error.
bool ReadAt(int fd, void* data, std::size_t count, std::uint64_t offset);

// Copies the file `source` into a new file `target` that must not exist, with
// the same permission bits, on disk before it returns true. On failure nothing
// is left at `target` and `error` holds the failing call's errno.
bool CopyFileNoReplace(const std::string& source, const std::string& target, std::uint32_t& error);

}  // namespace platform
