#pragma once
// libcurl backend of platform/Http.h, with libcurl kept out of this process.
//
// Each session forks a worker process of its own (CurlHttpWorker.h) that alone
// loads libcurl and performs the steps; the session, its connections and
// requests forward every step over a socket pair and carry its result, error
// code and body bytes back unchanged. libcurl and the TLS libraries behind it
// pin themselves once loaded and would count towards this process's peak
// memory for its whole life; in the worker they end with the session.
//
// Time-outs: as CurlHttpWorker.h says (connect 60 s, 30 s without a received
// byte, a request's time limit on the steady clock); the worker keeps them.
//
// The worker: holds nothing of this process but its channel and descriptors
// 0-2; ends when this process ends (PR_SET_PDEATHSIG, which follows the
// thread that opened the session: a session handed to another thread fails
// with the error below once that thread has ended, never hangs); is killed
// and reaped by its own pid when the last object of its session goes.
//
// A worker that cannot start, cannot load libcurl or has died gives
// CURLE_FAILED_INIT (2): libcurl's code for a library that could not be set
// up, which no network failure produces, so it names the local cause. A
// session that cannot get a worker is not opened; a request whose worker has
// died fails every later step with it, at once.
//
// fork() without exec: the worker runs this program's code on in the child.
// That is safe here even when other threads run, because the child touches
// only what the C library makes sound after fork (malloc, the dynamic
// loader's lock, name service state, stdio are reset in the child by glibc),
// state that belongs to the forking thread's own session, and libraries it
// loads itself: libcurl and OpenSSL have never been loaded in this process,
// so no lock of theirs can be held by a thread that did not come along.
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
