#pragma once
// The cases of platform/FileSystem.h, once for every backend:
// FileSystemSuite.cpp holds them, each backend's test program compiles it with
// a file that provides the functions below (tests/platform/linux/FileSystemTest.cpp
// on Linux, tests/platform/win32/FileSystemTest.cpp on Windows), beside that
// backend's own cases.
#include <cstdint>
#include <filesystem>

namespace fssuite {

// The system's own codes the contract passes on for these failures.
struct SystemErrors {
  std::uint32_t exists;    // the path is there already
  std::uint32_t notFound;  // the path is not there
  std::uint32_t locked;    // another exclusive opener holds the file
};
SystemErrors Errors();

// What names the file itself rather than its path (a rename keeps it), or 0.
std::uint64_t FileIdentity(const std::filesystem::path& path);

// How many times a swap runs its pause when the new copy is gone before its
// rename (the contract lets a backend check first or find out by failing).
int PausesWhenTheNewCopyIsGone();

}  // namespace fssuite
