/*
 * Runs a private nginx on two loopback ports, one plain and one TLS, for tests that need a real
 * HTTP server. The constructor first has openssl make a short-lived CA and a server certificate,
 * then tries port pairs until one start succeeds. Configuration, logs, pid file and keys share one
 * temporary folder, which later attempts reuse. A start counts only when the pid file names our
 * own child and both ports accept connections.
 */
#include "tests/support/http_NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace testsupport {
namespace {

bool Run(const std::vector<std::string>& argv) {
  Child child(argv);
  // A command that outlasts the 30 seconds leaves the status empty and counts as failed; the Child
  // destructor then kills it.
  const auto status = child.Wait(std::chrono::seconds(30));
  return status && *status == 0;
}

std::string NginxProgram() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  // A bare name leaves the search to PATH, which Child uses when it spawns the program.
  return "nginx";
}

}  // namespace

// Binding to port 0 makes the kernel choose a free port, and getsockname reads back which one. The
// socket is closed before returning, so the port is not reserved; 0 means failure.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Success shows only that some process listens on the port, not which one, so Start checks the pid
// file as well.
bool LoopbackPortAccepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

HttpTestPki::HttpTestPki(const std::string& folder, const std::vector<std::string>& hostNames) {
  m_caFile = folder + "/ca.pem";
  m_certFile = folder + "/server.pem";
  m_keyFile = folder + "/server.key";
  const std::string caKey = folder + "/ca.key";
  const std::string request = folder + "/server.csr";
  const std::string extensions = folder + "/server.ext";

  std::string names;
  // Hosts a.test and b.test give "DNS:a.test,DNS:b.test", the list form openssl expects for
  // subjectAltName.
  for (const auto& host : hostNames) names += (names.empty() ? "DNS:" : ",DNS:") + host;
  WriteFile(extensions,
            "basicConstraints=critical,CA:FALSE\n"
            "keyUsage=critical,digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth\n"
            "subjectAltName=" +
                names + "\n");
  const std::string curve = "ec_paramgen_curve:P-256";
  // Each command needs files written by earlier ones: the CA key signs the CA certificate, the
  // server key signs the request, and the CA then signs the request into the server certificate.
  // The chain stops at the first failure.
  m_ok = Run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", curve, "-out", caKey}) &&
         Run({"openssl", "req", "-new", "-x509", "-key", caKey, "-out", m_caFile, "-days", "2",
              "-subj", "/CN=Loopback Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
         Run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", curve, "-out", m_keyFile}) &&
         Run({"openssl", "req", "-new", "-key", m_keyFile, "-out", request, "-subj",
              "/CN=" + (hostNames.empty() ? std::string("localhost") : hostNames.front())}) &&
         Run({"openssl", "x509", "-req", "-in", request, "-CA", m_caFile, "-CAkey", caKey,
              "-CAcreateserial", "-out", m_certFile, "-days", "2", "-extfile", extensions});
}

NginxServer::NginxServer(const std::string& root, const std::vector<std::string>& hostNames,
                         const std::string& serverConfig)
    : m_pki(std::make_unique<HttpTestPki>(m_state.path(), hostNames)) {
  if (!m_pki->Ok()) return;
  // The ports were free a moment ago; a parallel test may take one first, so
  // try a few pairs.
  for (int attempt = 0; attempt < 8 && !m_ok; ++attempt) {
    m_ok = Start(root, serverConfig, FreeLoopbackPort(), FreeLoopbackPort());
  }
}

NginxServer::~NginxServer() {
  if (m_process) {
    // SIGTERM lets nginx shut down by itself; if it is still running after five seconds,
    // destroying the Child kills it.
    m_process->Kill(SIGTERM);
    m_process->Wait(std::chrono::seconds(5));
  }
}

bool NginxServer::Start(const std::string& root, const std::string& serverConfig, int httpPort,
                        int httpsPort) {
  // The two lookups each release their port, so both can return the same number; such a pair is
  // refused here.
  if (httpPort == 0 || httpsPort == 0 || httpPort == httpsPort) return false;
  const std::string& dir = m_state.path();
  std::filesystem::create_directories(dir + "/temp");
  std::ostringstream conf;
  // Without daemon and master processes, nginx stays the very process that was spawned, so its pid
  // matches the pid file and signals reach it. The temp paths keep it out of system folders.
  // `serverConfig` lands inside the server block, after "location /", so it must not define that
  // location again.
  conf << "daemon off;\n"
       << "master_process off;\n"
       << "worker_processes 1;\n"
       << "pid " << dir << "/nginx.pid;\n"
       << "error_log " << dir << "/error.log warn;\n"
       << "events { worker_connections 256; }\n"
       << "http {\n"
       << "  log_format dz '" << kAccessLogFormat << "';\n"
       << "  access_log " << dir << "/access.log dz;\n"
       << "  client_body_temp_path " << dir << "/temp/body;\n"
       << "  proxy_temp_path " << dir << "/temp/proxy;\n"
       << "  fastcgi_temp_path " << dir << "/temp/fastcgi;\n"
       << "  uwsgi_temp_path " << dir << "/temp/uwsgi;\n"
       << "  scgi_temp_path " << dir << "/temp/scgi;\n"
       << "  default_type application/octet-stream;\n"
       << "  sendfile on;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << httpPort << ";\n"
       << "    listen 127.0.0.1:" << httpsPort << " ssl;\n"
       << "    server_name _;\n"
       << "    ssl_certificate " << m_pki->CertFile() << ";\n"
       << "    ssl_certificate_key " << m_pki->KeyFile() << ";\n"
       << "    root " << root << ";\n"
       << "    location / { }\n"
       << "    " << serverConfig << "\n"
       << "  }\n"
       << "}\n";
  const std::string confPath = dir + "/nginx.conf";
  WriteFile(confPath, conf.str());

  m_process = std::make_unique<Child>(std::vector<std::string>{
      NginxProgram(), "-p", dir + "/", "-e", dir + "/error.log", "-c", confPath});
  // nginx writes its pid file once it has bound every port. Until then a port
  // that accepts may be another process's: one that took the port first, while
  // nginx tries to bind it again for a while and then ends.
  const std::string pid = std::to_string(m_process->pid());
  // A missing or half-written pid file does not match, and neither does one left in the folder by
  // an earlier attempt, since the pid differs.
  const auto bound = [&] {
    const std::string written = ReadFile(dir + "/nginx.pid");
    return written.substr(0, written.find('\n')) == pid;
  };
  // The wait also stops when nginx has ended, so a lost port fails quickly instead of using up the
  // minute. That is why `up` alone does not prove success and Running is asked again below.
  const bool up = WaitUntil(
      [&] {
        return !m_process->Running() ||
               (bound() && LoopbackPortAccepts(httpPort) && LoopbackPortAccepts(httpsPort));
      },
      std::chrono::seconds(60));
  if (!up || !m_process->Running()) {
    // The child is killed and reaped here, before another attempt rewrites the same configuration
    // file.
    m_process.reset();
    return false;
  }
  m_httpPort = httpPort;
  m_httpsPort = httpsPort;
  return true;
}

std::string NginxServer::AccessLog() const { return ReadFile(m_state.path() + "/access.log"); }

std::string NginxServer::ErrorLog() const { return ReadFile(m_state.path() + "/error.log"); }

// The log is read afresh on each call. nginx logs a request after handling it, so an entry may
// appear slightly later than the client's response.
std::vector<std::string> NginxServer::AccessLogLines() const {
  std::vector<std::string> lines;
  std::istringstream in(AccessLog());
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace testsupport
