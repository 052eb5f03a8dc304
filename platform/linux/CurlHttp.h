#pragma once
// libcurl backend of platform/Http.h.
//
// Each request owns one easy handle in its own multi handle. The response
// headers are read before the caller sees any body byte, and the body is then
// pulled by the caller: body bytes are kept in a bounded buffer (at most
// kCurlBodyBufferLimit bytes plus one delivery), and the transfer is paused
// while the caller does not drain it, so a caller that sleeps between reads
// slows the server down through TCP instead of growing memory.
//
// Time-outs: connect 60 s (TLS handshake included); once connected, a wait
// for headers or body that receives nothing for 30 s fails with
// CURLE_OPERATION_TIMEDOUT. Time the caller spends between calls (a paused
// transfer) does not count. A request's time limit (SetTimeLimit) is a
// deadline on the steady clock that every wait checks, connecting included.
//
// Threading: as platform/Http.h. libcurl is loaded and set up once, when the
// first session opens (making a client loads nothing); when it cannot be
// loaded, opening a session fails with CURLE_FAILED_INIT.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/Http.h"

namespace platform {

inline constexpr std::size_t kCurlBodyBufferLimit = 256 * 1024;

// Settings that only tests may change. The program uses CreateHttpClient(),
// which has none of them.
struct CurlHttpTestOptions {
  // libcurl connect-to entries, "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT",
  // e.g. ":443:127.0.0.1:8443": the URL, Host header, SNI and certificate
  // check keep the real host name, only the TCP connection goes elsewhere.
  // With any entry the proxy settings of the environment are ignored.
  std::vector<std::string> connectTo;
  // PEM file of the certificate authorities to trust instead of the system's.
  std::string caFile;
  // Seconds without a received byte before a transfer fails (30 otherwise).
  long receiveTimeoutSeconds = 30;
};

std::unique_ptr<IHttpClient> CreateCurlHttpClientForTest(CurlHttpTestOptions options);

}  // namespace platform
