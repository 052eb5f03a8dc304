#pragma once
// libcurl backend of platform/Http.h, with libcurl kept out of this process.
//
// Each session starts a worker process of its own (CurlHttpWorker.h) that
// alone loads libcurl and performs the steps; the session, its connections
// and requests forward every step over a socket pair and carry its result,
// error code and body bytes back unchanged. libcurl and the TLS libraries
// behind it pin themselves once loaded and would count towards this
// process's peak memory for its whole life; in the worker they end with the
// session.
//
// Time-outs: as CurlHttpWorker.h says (connect 60 s, 30 s without a received
// byte, a request's time limit on the steady clock); the worker keeps them.
//
// The worker is a small program of its own, carried in this library and run
// with fexecve from a memory file: fork, then only async-signal-safe calls
// until the exec, so a session opened while other threads run inherits no
// lock any of them held. It holds nothing of this process but its channel
// and descriptors 0-2; it ends when this process ends (PR_SET_PDEATHSIG,
// which follows the thread that opened the session: a session handed to
// another thread fails with the error below once that thread has ended,
// never hangs); it is killed and reaped by its own pid when the last object
// of its session goes. Its executable is the memory file, so nothing that
// lists processes by executable takes it for a copy of this program.
//
// A worker that cannot be started (fork, its memory file, its channel) gives
// kHttpErrorNoSystemResources and the session is not opened; the session
// waits for the worker's exec, never for the worker itself. One that cannot
// load libcurl or has died gives CURLE_FAILED_INIT (2): libcurl's code for a
// library that could not be set up, which no network failure produces. Its
// first frame (libcurl loaded or not) is read by the first step. A request
// whose worker has died fails the step that finds it gone and every later
// step, at once. A request with a time limit waits for its worker no longer
// than that: a worker that has not answered by then (stopped, or stuck) is
// killed and reaped, and the step fails with kHttpErrorTimeout. The client's
// FailureCause() names each of these causes in words.
//
// Threading: as platform/Http.h. Separate sessions have separate workers.
#include <memory>
#include <string>
#include <vector>

#include "platform/Http.h"
#include "platform/linux/CurlHttpWorker.h"

namespace platform {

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

// `library`: the file the worker loads instead of libcurl.so.4 (empty: that
// one), to make a worker that cannot load it.
std::unique_ptr<IHttpClient> CreateCurlHttpClientForTest(CurlHttpTestOptions options,
                                                         std::string library = "");

}  // namespace platform
