#pragma once
// Text at the platform boundary. The core keeps text as std::wstring; the Linux
// backend speaks UTF-8 to the system.
//
// Both conversions are total: malformed UTF-8 becomes U+FFFD per bad sequence
// and unpaired or out-of-range code points become U+FFFD, so neither can fail.
// Pure functions, safe on any thread.
#include <string>
#include <string_view>

namespace platform {

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view bytes);

}  // namespace platform
