#pragma once
// libcurl backend of platform/Http.h, with libcurl kept out of this process.
//
// Each request runs in a worker process of its own that alone loads libcurl
// (CurlHttpWorker.h): libcurl and the TLS libraries behind it pin themselves
// once loaded and would count towards this process's peak memory for its
// whole life; in the worker they end with the request. The worker is this
// same program, started through the backend's one way to start a program
// (Spawn.h, posix_spawn of /proc/self/exe) in worker mode, its channel
// (CurlHttpChannel.h) as descriptor 3: no program is written anywhere, so a
// system that lets no memory file or written file run starts it all the
// same. In worker mode the program serves its request before it reaches
// main and ends.
//
// The client keeps a request's header lines and time limit; Send hands the
// whole request over and waits until the worker has started it,
// ReceiveResponse waits for the response's head (status and headers, kept
// here for the queries), and the body comes in the pieces the worker has
// buffered each time the client runs out of bytes.
//
// A session starts the worker of its first request when it opens, so that a
// system that will not start one fails the session at once; each further
// request of the session starts its own when it opens. The worker holds
// nothing of this process but its channel and descriptors 0-2; it ends when
// this process ends (PR_SET_PDEATHSIG, which follows the thread that started
// it: a session handed to another thread fails with the error below once that
// thread has ended, never hangs); it is killed and reaped by its own pid when
// its request goes.
//
// A worker that cannot be started gives kHttpErrorNoSystemResources and the
// session or request is not opened. One that cannot load libcurl or has died
// gives CURLE_FAILED_INIT (2): libcurl's code for a library that could not
// be set up, which no network failure produces. Its first frame (libcurl
// loaded or not) is read by the request's first step. A request whose worker
// has died fails the step that finds it gone and every later step, at once.
// A request with a time limit waits for its worker no longer than that: a
// worker that has not answered by then (stopped, or stuck) is killed and
// reaped, and the step fails with kHttpErrorTimeout. The client's
// FailureCause() names each of these causes in words.
//
// Time-outs: as CurlHttpWorker.h says (connect 60 s, 30 s without a received
// byte, a request's time limit on the steady clock); the worker keeps them.
//
// Threading: as platform/Http.h. Separate requests have separate workers.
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
