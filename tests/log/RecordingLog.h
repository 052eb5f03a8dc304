#pragma once
// A diagnostic log that keeps what it is given, for the tests of what the
// program writes to its log.
#include <string>
#include <string_view>
#include <vector>

#include "log/DiagnosticLog.h"

class RecordingLog final : public IDiagnosticLog {
 public:
  void Write(std::string_view message) override { m_lines.emplace_back(message); }
  std::vector<std::string> m_lines;
};
