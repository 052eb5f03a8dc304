#pragma once
// Text at the platform boundary. The core keeps text as std::wstring; the Linux
// backend speaks UTF-8 to the system.
//
// All conversions are total: malformed UTF-8 becomes U+FFFD per bad sequence
// and unpaired or out-of-range code points become U+FFFD, so none can fail.
// Names the system keeps as bytes (file and process names, arguments) are the
// exception, see FromUtf8Escaped. Pure functions, safe on any thread.
//
// A backend provides the conversions for its own wide characters.
#include <string>
#include <string_view>

namespace platform {

// U+DC80 to U+DCFF, which only FromUtf8Escaped makes, become the byte they
// stand for, so an escaped name goes back to the system as it came.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view bytes);
// As FromUtf8 for valid UTF-8, but each byte of a malformed sequence becomes
// U+DC00 plus the byte (U+DC80 to U+DCFF), so two different byte strings never
// read as the same text: names that are not UTF-8 stay distinct and compare
// equal only to themselves.
std::wstring FromUtf8Escaped(std::string_view bytes);

}  // namespace platform
