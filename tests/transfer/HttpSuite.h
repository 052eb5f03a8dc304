#pragma once
// The cases of platform/Http.h, once for every backend: HttpSuite.cpp holds
// them, each backend's test program compiles it with a file that provides the
// functions below (tests/transfer/CurlTransferTest.cpp for libcurl,
// tests/transfer/win32/WinHttpTransferTest.cpp for WinHTTP).
//
// The servers are real: nginx as the content-delivery server, the fault
// server (tests/support/http_fault_server.py) for what such a server does
// wrong. The client keeps the program's host name; only its connections are
// brought to the test's servers.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Http.h"

namespace httpsuite {

// One line of nginx's access log.
struct ServedRequest {
  std::string method;
  std::string uri;
  int status = 0;
  std::uint64_t bytes = 0;
  std::string host, agent, range, cacheControl, pragma;  // "-" or "" when absent
  bool tls = false;
};

// nginx for the program's host name (and not for "other.<host>", which goes to
// the same server with a certificate not made for it), serving LiveFolder() as
// /live/ and again as /slow/ at 256 KiB/s; /live/to-http and /live/to-https
// redirect to /live/a.version over plain HTTP and TLS.
class ContentServer {
 public:
  virtual ~ContentServer() = default;
  // Why the suite cannot run here (the case is skipped), or "".
  virtual std::string SkipReason() const = 0;
  // Why the server did not start (the case fails), or "".
  virtual std::string Failure() const = 0;
  virtual std::filesystem::path LiveFolder() const = 0;
  // The access log so far, in request order (a request is logged a moment
  // after the client has its answer).
  virtual std::vector<ServedRequest> Requests() const = 0;
  // A client that reaches this server under the program's host name and
  // trusts its certificate authority.
  virtual std::unique_ptr<platform::IHttpClient> Client() const = 0;
  // A client that reaches this server but trusts another authority; nullptr
  // with the reason when the backend cannot be given one.
  virtual std::unique_ptr<platform::IHttpClient> UntrustingClient(std::string& whyNot) const = 0;
};

// The fault server, reached as Base() over plain HTTP.
class FaultServer {
 public:
  virtual ~FaultServer() = default;
  virtual std::string SkipReason() const = 0;
  virtual std::string Failure() const = 0;
  virtual std::wstring Base() const = 0;  // "<host>/", the paths of the fault server follow
  // One line a request: "path<TAB>range<TAB>user agent<TAB>If-Range" ("-" when absent).
  virtual std::vector<std::string> Requests() const = 0;
  // A client that reaches this server; with a receive time-out other than the
  // program's 30 s when `receiveTimeoutSeconds` is set, or nullptr with the
  // reason when the backend cannot be given one.
  virtual std::unique_ptr<platform::IHttpClient> Client(std::optional<int> receiveTimeoutSeconds,
                                                        std::string& whyNot) const = 0;
  // A cut connection fails the read (libcurl) rather than ending the body
  // early (WinHTTP may do either; the download's size check retries both).
  virtual bool CutFailsTheRead() const = 0;
  // Whether header bytes 0x80-0xFF come in and go back out as they are
  // (libcurl); otherwise such a value is refused (WinHTTP, platform/Http.h).
  virtual bool HeaderBytesGoBackAsTheyCame() const = 0;
  // The error a body read that the deadline ends reports (the transfer's
  // result is kHttpErrorTimeout either way).
  virtual std::uint32_t ReadErrorAtTheDeadline() const = 0;
};

// Provided by each backend's test file.
std::string Host();
std::unique_ptr<ContentServer> StartContentServer();
std::unique_ptr<FaultServer> StartFaultServer();

}  // namespace httpsuite
