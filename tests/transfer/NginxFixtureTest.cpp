// The shared nginx fixture itself, checked with the curl command-line tool so
// that a fault in it is not mistaken for one in our client.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/Process.h"
#include "tests/support/http_NginxServer.h"

namespace {

using testsupport::Child;
using testsupport::NginxServer;
using testsupport::TempDir;

// Runs curl without its progress output and returns what it printed. The status is curl's exit
// code, or -1 if it has not ended within 30 seconds.
std::string CurlOutput(const std::vector<std::string>& args, int& status) {
  std::vector<std::string> argv = {"curl", "-s"};
  argv.insert(argv.end(), args.begin(), args.end());
  Child curl(argv);
  status = curl.Wait(std::chrono::seconds(30)).value_or(-1);
  return curl.Output();
}

TEST(NginxFixture, ServesFolderOverHttpAndVerifiedHttps) {
  TempDir root;
  std::filesystem::create_directories(root / "live");
  testsupport::WriteFile(root / "live/a.version", "1.0.2.0");
  NginxServer nginx(root.path());
  ASSERT_TRUE(nginx.Ok()) << nginx.ErrorLog();

  const std::string host = NginxServer::kDefaultHost;
  int status = -1;
  EXPECT_EQ(CurlOutput({"--connect-to", ":80:127.0.0.1:" + std::to_string(nginx.HttpPort()),
                        "http://" + host + "/live/a.version"},
                       status),
            "1.0.2.0");
  EXPECT_EQ(status, 0);
  // With --cacert curl accepts only certificates that lead back to the fixture's own authority, so
  // success here proves that its certificate works.
  EXPECT_EQ(
      CurlOutput({"--connect-to", ":443:127.0.0.1:" + std::to_string(nginx.HttpsPort()), "--cacert",
                  nginx.CaFile(), "-A", "probe_1", "https://" + host + "/live/a.version"},
                 status),
      "1.0.2.0");
  EXPECT_EQ(status, 0);
  // A name the certificate was not made for fails the host check.
  CurlOutput({"--connect-to", ":443:127.0.0.1:" + std::to_string(nginx.HttpsPort()), "--cacert",
              nginx.CaFile(), "https://other.example/live/a.version"},
             status);
  EXPECT_NE(status, 0);

  const auto lines = nginx.AccessLogLines();
  // Two lines for three calls: the last one broke off at the certificate check, before it sent a
  // request.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "GET /live/a.version 200 7 \"" + host +
                          "\" \"probe_1\" \"-\" \"-\" \"-\" \"" + host + "\"");
}

TEST(NginxFixture, TwoServersRunSideBySide) {
  TempDir root;
  NginxServer first(root.path());
  NginxServer second(root.path());
  ASSERT_TRUE(first.Ok());
  ASSERT_TRUE(second.Ok());
  // Both run at once, so equal ports would mean that one had displaced the other.
  EXPECT_NE(first.HttpPort(), second.HttpPort());
}

}  // namespace
