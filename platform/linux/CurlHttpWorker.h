#pragma once
// The libcurl side of the HTTP client: what the program does when the client
// (platform/linux/CurlHttp.h) starts it as a request's worker. It loads
// libcurl there and carries out the one request its channel
// (CurlHttpChannel.h) hands it. The program's own process never maps libcurl
// or the TLS libraries behind it.
//
// The request owns one easy handle in its own multi handle. The response
// headers are read before any body byte is handed out, and the body is then
// pulled: body bytes are kept in a bounded buffer (at most
// kCurlBodyBufferLimit bytes plus one delivery), and the transfer is paused
// while the client does not drain it, so a caller that sleeps between reads
// slows the server down through TCP instead of growing memory.
//
// Time-outs: connect 60 s (TLS handshake included); once connected, a wait
// for headers or body that receives nothing for the receive time-out fails
// with CURLE_OPERATION_TIMEDOUT. Time spent between steps (a paused
// transfer) does not count. A request's time limit is a deadline on the
// steady clock that every wait checks, connecting included.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::size_t kCurlBodyBufferLimit = 256 * 1024;

struct CurlSettings {
  std::vector<std::string> connectTo;  // libcurl connect-to entries
  std::string caFile;                  // empty: the system's authorities
  long receiveTimeoutSeconds = 30;
  std::string library = "libcurl.so.4";
};

// True when `text` holds a line end or a zero, which no header line or user
// agent may.
inline bool HasLineBreakOrZero(std::wstring_view text) {
  return text.find_first_of(std::wstring_view(L"\r\n\0", 3)) != std::wstring_view::npos;
}

// The worker's whole life: sheds what it may have inherited (descriptors
// other than 0-2 and `channel`, ignored signals, the signal mask), ends with
// `parent`, loads libcurl and sends a first frame holding 0, or
// CURLE_FAILED_INIT and the loader's words, then carries out the one request
// the channel hands it. A step that fails for this machine's reasons (a name
// lookup whose thread could not start: kHttpErrorNoSystemResources) says why
// in its result. Never returns; leaves through _exit.
[[noreturn]] void RunCurlWorker(int channel, pid_t parent, const CurlSettings& settings);

}  // namespace platform
