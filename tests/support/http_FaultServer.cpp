/*
 * Runs a Python HTTP server as a child process and learns its port from a file the child is told
 * to fill in the state folder. m_port stays 0 unless the child is alive and that port accepts a
 * connection, which is how a failed start reaches Ok().
 */
#include "tests/support/http_FaultServer.h"

#include <sstream>

#include "tests/support/http_NginxServer.h"

namespace testsupport {

FaultServer::FaultServer() {
  const std::string portFile = m_state / "port";
  m_process = std::make_unique<Child>(
      std::vector<std::string>{"python3", SourceDir() + "/tests/support/http_fault_server.py",
                               portFile, m_state / "requests.log"});
  // An early exit of the child also ends the wait, so Running() is asked again below.
  const bool up = WaitUntil([&] { return !m_process->Running() || !ReadFile(portFile).empty(); },
                            std::chrono::seconds(10));
  if (!up || !m_process->Running()) return;
  m_port = std::stoi(ReadFile(portFile));
  if (!LoopbackPortAccepts(m_port)) m_port = 0;
}

FaultServer::~FaultServer() = default;

std::vector<std::string> FaultServer::Requests() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(m_state / "requests.log"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string FaultServer::Body(std::size_t size, std::size_t from) {
  std::string bytes(size, '\0');
  // The pattern repeats every 251 bytes: Body(3, 250) gives 250, 0, 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((from + i) % 251);
  return bytes;
}

}  // namespace testsupport
