#pragma once
// The one way the Linux backend opens a file of the program's own (the
// download and its validator, the refused-release file, the diagnostic log and
// its lock): a regular file and nothing else. Backend code only; any thread.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/linux/UniqueFd.h"

namespace platform {

// open(2) with `flags` (the access mode, O_CREAT, O_APPEND; never O_TRUNC,
// which would act before the check) that neither follows nor waits: a
// symbolic link at `path` fails with ELOOP (its target is never opened), a
// FIFO, socket or device node is never waited on and fails with ENXIO, a
// folder with EISDIR. The descriptor comes back blocking and close-on-exec.
// Links in the folders above `path` are followed as usual.
UniqueFd OpenRegularFile(const std::string& path, int flags, mode_t mode, std::uint32_t& error);

// Removes whatever stands at `path` that is not a regular file: a symbolic
// link (itself, never its target), a FIFO, socket or device node, an empty
// folder. True when nothing or a regular file is there afterwards; false with
// the errno when something else stays (a folder with entries).
bool ClearNonRegular(const std::string& path, std::uint32_t& error);

}  // namespace platform
