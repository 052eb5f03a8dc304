#pragma once
// The header of an executable file on disk (platform/common/ExecutableHeader.h
// for what it holds and how it is parsed). A backend provides
// SystemExecutableHeaderReader(): it only opens and reads the file.
#include <string>

#include "platform/common/ExecutableHeader.h"

namespace platform {

class IExecutableHeaderReader {
 public:
  virtual ~IExecutableHeaderReader() = default;
  // The header of the file at `path`. False when the file cannot be opened or
  // read, or its bytes are not a header the parser knows.
  virtual bool ReadExecutableHeader(const std::wstring& path, ExecutableHeader& header) = 0;
};

// The real one of this platform.
IExecutableHeaderReader& SystemExecutableHeaderReader();

}  // namespace platform
