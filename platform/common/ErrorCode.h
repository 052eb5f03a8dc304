#pragma once
// The error code the contracts report for a failure (FileSystem.h, Http.h):
// the system's own code for the call that failed (errno, GetLastError), or 1
// when the system left none, since 0 reads as success. Backend code only;
// any thread.
#include <cstdint>

namespace platform {

constexpr std::uint32_t FailureCode(std::uint32_t systemCode) {
  return systemCode != 0 ? systemCode : 1u;
}

}  // namespace platform
