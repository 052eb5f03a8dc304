#pragma once
// A transfer's diagnostic log for tests, shared by the core's unit tests and
// the suite every HTTP backend runs.
#include <cstdio>
#include <string>

namespace testsupport {

// The transfers' diagnostic lines (a plain C stream, as the program's standard
// output is), caught in an unnamed temporary file: no other process, and no
// other test, can open, write or remove it.
class LogCapture {
 public:
  LogCapture() : m_stream(std::tmpfile()) {}
  ~LogCapture() {
    if (m_stream != nullptr) std::fclose(m_stream);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::FILE* stream() const { return m_stream; }
  // Everything written so far; the write position is left where it was.
  std::string Text() const {
    std::string text;
    if (m_stream == nullptr) return text;
    std::fflush(m_stream);
    const long end = std::ftell(m_stream);
    std::rewind(m_stream);
    char buffer[512];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, m_stream)) > 0;)
      text.append(buffer, got);
    std::fseek(m_stream, end, SEEK_SET);
    return text;
  }

 private:
  std::FILE* m_stream = nullptr;
};

}  // namespace testsupport
