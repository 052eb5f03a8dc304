#pragma once
// A real web server for tests that talk HTTP and HTTPS to "the content-delivery
// server": nginx, started on free loopback ports with a certificate made at test
// time by openssl, serving a folder of the test's choosing.
//
// Usage:
//
//   testsupport::TempDir root;                      // what the server serves
//   testsupport::WriteFile(root / "live/x.version", "1.0.2.0");
//   testsupport::NginxServer nginx(root.path());    // host "cdn.tarngames.example"
//   ASSERT_TRUE(nginx.Ok()) << nginx.ErrorLog();
//   // nginx.HttpPort(), nginx.HttpsPort(): 127.0.0.1 ports, plain and TLS.
//   // nginx.CaFile(): PEM file of the test certificate authority that signed
//   //   the server's certificate (valid for the host names given).
//   // nginx.AccessLog(): one line per request, see kAccessLogFormat.
//
// The client under test keeps the real host name (Host header, SNI and the
// certificate check see it) and only the connection is mapped to the loopback
// ports: with curl, `--connect-to :80:127.0.0.1:<HttpPort>` and
// `--connect-to :443:127.0.0.1:<HttpsPort>`, `--cacert <CaFile>`; with our own
// client, the test-only connection mapping of platform/linux/CurlHttp.h.
//
// The server runs as one process (no master, no daemon) and is stopped when the
// object goes away. Several servers may run at once (each picks its own ports
// and keeps its state in its own temporary folder). Not thread-safe; use from
// the test's thread.
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace testsupport {

// A certificate authority and one server certificate signed by it, made with
// the openssl command-line tool in `folder`.
class HttpTestPki {
 public:
  HttpTestPki(const std::string& folder, const std::vector<std::string>& hostNames);
  bool Ok() const { return m_ok; }
  const std::string& CaFile() const { return m_caFile; }      // CA certificate, PEM
  const std::string& CertFile() const { return m_certFile; }  // server certificate, PEM
  const std::string& KeyFile() const { return m_keyFile; }    // server key, PEM

 private:
  bool m_ok = false;
  std::string m_caFile, m_certFile, m_keyFile;
};

class NginxServer {
 public:
  // Default host name the certificate is made for (the program's built-in
  // content-delivery host unless the build changes it).
  static constexpr const char* kDefaultHost = "cdn.tarngames.example";
  // Each access-log line: method, URI, status, body bytes sent, then the
  // request's Host, User-Agent, Range, Cache-Control and Pragma headers in
  // double quotes ("-" when absent), then the TLS server name ("-" on plain HTTP).
  // Example:
  //   GET /live/a.ex_ 206 4000 "cdn.tarngames.example" "VAZADERUDEVODEZI_1234"
  //   "bytes=1000-4999" "-" "no-cache" ""
  static constexpr const char* kAccessLogFormat =
      "$request_method $request_uri $status $body_bytes_sent \"$http_host\" "
      "\"$http_user_agent\" \"$http_range\" \"$http_cache_control\" \"$http_pragma\" "
      "\"$ssl_server_name\"";

  // `serverConfig`: extra nginx directives for the one server block, e.g.
  // "location = /moved { return 302 http://$host/a; }".
  explicit NginxServer(const std::string& root,
                       const std::vector<std::string>& hostNames = {kDefaultHost},
                       const std::string& serverConfig = "");
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool Ok() const { return m_ok; }
  int HttpPort() const { return m_httpPort; }
  int HttpsPort() const { return m_httpsPort; }
  const std::string& CaFile() const { return m_pki->CaFile(); }
  std::string AccessLog() const;
  std::string ErrorLog() const;
  // Lines of the access log, in request order.
  std::vector<std::string> AccessLogLines() const;

 private:
  bool Start(const std::string& root, const std::string& serverConfig, int httpPort, int httpsPort);

  TempDir m_state;
  std::unique_ptr<HttpTestPki> m_pki;
  std::unique_ptr<Child> m_process;
  int m_httpPort = 0;
  int m_httpsPort = 0;
  bool m_ok = false;
};

// A loopback TCP port that was free a moment ago (bound to port 0, then closed).
int FreeLoopbackPort();
// True once something accepts connections on 127.0.0.1:port.
bool LoopbackPortAccepts(int port);

}  // namespace testsupport
