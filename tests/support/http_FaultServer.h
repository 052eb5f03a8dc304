#pragma once
// A small HTTP server that misbehaves on purpose (drops, wrong ranges, odd
// statuses, stalls), for the faults nginx will not make. The paths it serves
// are listed in tests/support/http_fault_server.py; its files are made of the
// byte pattern FaultServer::Body gives.
//
// Usage:
//
//   testsupport::FaultServer server;
//   ASSERT_TRUE(server.Ok());
//   // plain HTTP on 127.0.0.1:server.Port(); e.g. map port 80 to it with
//   // libcurl's connect-to ":80:127.0.0.1:<Port>".
//   // server.Requests(): one entry a request, "path<TAB>range<TAB>user agent"
//   // ("-" for a missing header).
//
// Runs python3 as a child process, stopped when the object goes away. Each
// object has its own port and state. Use from the test's thread.
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace testsupport {

class FaultServer {
 public:
  FaultServer();
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  bool Ok() const { return m_port != 0; }
  int Port() const { return m_port; }
  std::vector<std::string> Requests() const;

  // `size` bytes of the served files' pattern, starting at offset `from`.
  static std::string Body(std::size_t size, std::size_t from = 0);

 private:
  TempDir m_state;
  std::unique_ptr<Child> m_process;
  int m_port = 0;
};

}  // namespace testsupport
