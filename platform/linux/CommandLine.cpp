#include "platform/CommandLine.h"

#include "platform/Text.h"

namespace platform {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool NeedsQuotes(const std::wstring& argument) {
  if (argument.empty()) return true;
  for (wchar_t c : argument) {
    if (c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'"') return true;
  }
  return false;
}

}  // namespace

std::wstring QuoteArgument(const std::wstring& argument) {
  if (!NeedsQuotes(argument)) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote must not escape it.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring CommandLineFromArgs(int argc, const char* const* argv) {
  std::wstring text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text.push_back(L' ');
    text += QuoteArgument(FromUtf8Escaped(argv[i]));
  }
  return text;
}

std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine) {
  std::vector<std::wstring> arguments;
  const wchar_t* p = commandLine.c_str();

  // Program token: quotes only toggle, backslashes are plain characters.
  std::wstring program;
  bool inQuotes = false;
  while (*p != L'\0' && (inQuotes || !IsBlank(*p))) {
    if (*p == L'"') {
      inQuotes = !inQuotes;
    } else {
      program.push_back(*p);
    }
    ++p;
  }
  arguments.push_back(program);

  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == L'\0') break;
    std::wstring argument;
    inQuotes = false;
    for (;;) {
      std::size_t backslashes = 0;
      while (*p == L'\\') {
        ++p;
        ++backslashes;
      }
      bool copy = true;
      if (*p == L'"') {
        if (backslashes % 2 == 0) {
          if (inQuotes && p[1] == L'"') {
            ++p;  // "" inside quotes is one literal quote
          } else {
            copy = false;
            inQuotes = !inQuotes;
          }
        }
        backslashes /= 2;
      }
      argument.append(backslashes, L'\\');
      if (*p == L'\0' || (!inQuotes && IsBlank(*p))) break;
      if (copy) argument.push_back(*p);
      ++p;
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace platform
