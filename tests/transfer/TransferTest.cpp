// The transfers over fake HTTP, clock and files: every failure path with the
// handles it closes, the retry rule, resume, the range line and the throttle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "tests/log/RecordingLog.h"
#include "tests/transfer/FakeServices.h"
#include "tests/transfer/LogCapture.h"
#include "transfer/HeldFile.h"
#include "transfer/HttpTransfer.h"

namespace {

using fakes::Answer;
using fakes::Chunk;
using fakes::Events;
using fakes::Exchange;
using fakes::Failing;
using fakes::Step;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testsupport::LogCapture;

// Drives CTransfer with scripted HTTP exchanges, a clock the tests set and files held in memory,
// then checks the result code, the bytes left in the files and the log text. The HTTP and file
// fakes write to one event list, so the order of network and file steps can be compared as a
// single sequence. Requests take their exchanges from http.script in order, and many tests queue
// one more good answer than the rule under test may use, so that an extra try would change the
// result. Three fixtures build on each other: requests, then downloads to a local path, then
// downloads continued with a validator file. State lasts for a whole test, so loops over cases
// clear the events and compare only the text the log gained.
constexpr wchar_t kBase[] = L"cdn.example/live/";

// Takes the place of the allocator CTransfer uses for its read buffer, so the out-of-memory paths
// run without any real shortage.
void* NoMemory(std::size_t) { return nullptr; }

// The byte at file position p is p % 251, and `from` is the position of the first one, so
// Pattern(1000) followed by Pattern(4000, 1000) equals Pattern(5000). A part joined at the wrong
// place shows up, since round offsets such as 1000 are no multiple of 251 (1000 % 251 is 247).
std::string Pattern(std::size_t size, std::size_t from = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((from + i) % 251);
  return bytes;
}

class TransferTest : public ::testing::Test {
 protected:
  // rfind with position 0 can match only at the start, so this is a prefix test: "session" finds
  // the opened sessions but not "close session", and "close" finds the closes of file, request,
  // connection and session alike. The order of events is kept.
  std::vector<std::string> Matching(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& event : events) {
      if (event.rfind(prefix, 0) == 0) found.push_back(event);
    }
    return found;
  }

  // The order of these members matters, as they are built from top to bottom: the event list and
  // the clock must exist before the fakes that are given them, and the log before its stream is
  // handed to the transfer. Destruction runs the other way, so the transfer goes first.
  Events events;
  fakes::FakeClock clock;
  fakes::FakeHttp http{events, clock};
  fakes::FakeFiles files{events};
  LogCapture log;
  CTransfer transfer{http, clock, files, log.stream()};
};

// --- request procedure, through the size probe --------------------------------

TEST_F(TransferTest, ProbeRunsTheRequestProcedureAndClosesInOrder) {
  // The clock's value reappears in the session name below.
  clock.now = 1234;
  http.script = {Answer(200, std::string(1048576, 'x'))};
  std::uint64_t size = 7;
  EXPECT_EQ(transfer.QueryRemoteSize(kBase, L"a.version", size), 0);
  EXPECT_EQ(size, 1048576u);
  // The probe is a GET whose body is left unread: no "available" or "read" stands between the
  // receive and the closes, and the handles go in the reverse of the order they were opened. These
  // are nine events; the fresh-download test skips exactly that many to reach its second request.
  EXPECT_THAT(events,
              ElementsAre("session VAZADERUDEVODEZI_1234", "connect cdn.example:80",
                          "request GET /live/a.version 0x100", "header Cache-Control:no-cache",
                          "send", "receive", "close request", "close connection", "close session"));
  EXPECT_EQ(log.Text(), "");
}

// The tick count is unsigned, but the name shows the same 32 bits as a signed number. 2147483647
// is the last tick that prints as itself; one more prints as -2147483648, and the highest tick,
// 4294967295, as -1.
TEST_F(TransferTest, ClientNameCarriesTheTickCountAsSigned32Bit) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "session VAZADERUDEVODEZI_0"},
      {2147483647u, "session VAZADERUDEVODEZI_2147483647"},
      {2147483648u, "session VAZADERUDEVODEZI_-2147483648"},
      {4294967295u, "session VAZADERUDEVODEZI_-1"},
  };
  for (const auto& [tick, expected] : cases) {
    // Without this, events.front() would keep returning the session of the first tick.
    events.clear();
    clock.now = tick;
    std::uint64_t size = 0;
    transfer.QueryRemoteSize(kBase, L"a", size);
    EXPECT_EQ(events.front(), expected);
  }
}

// What precedes the first slash is the host; the rest is the path, and the file name is appended
// to it as it stands, with no separator put in: "/cdn.example/x" and "a.version" give
// "/cdn.example/xa.version". That row also shows that the split goes by position, since the host's
// name occurs again in the path. A base without a slash leaves the bare file name as the path.
TEST_F(TransferTest, AddressIsSplitAtTheFirstSlash) {
  struct Case {
    const wchar_t* base;
    const char* connect;
    const char* request;
  };
  const Case cases[] = {
      {L"cdn.example/live/", "connect cdn.example:80", "request GET /live/a.version 0x100"},
      {L"cdn.example", "connect cdn.example:80", "request GET a.version 0x100"},
      {L"cdn.example/cdn.example/x", "connect cdn.example:80",
       "request GET /cdn.example/xa.version 0x100"},
  };
  for (const auto& c : cases) {
    events.clear();
    std::uint64_t size = 0;
    EXPECT_EQ(transfer.QueryRemoteSize(c.base, L"a.version", size), 0);
    EXPECT_EQ(Matching("connect"), std::vector<std::string>{c.connect});
    EXPECT_EQ(Matching("request"), std::vector<std::string>{c.request});
  }
  // No server name: the client's own code, and only the session to close.
  events.clear();
  std::uint64_t size = 0;
  EXPECT_EQ(transfer.QueryRemoteSize(L"/live/", L"a", size),
            static_cast<std::int32_t>(platform::kHttpErrorInvalidServerName));
  EXPECT_THAT(events, ElementsAre("session VAZADERUDEVODEZI_0", "connect :80", "close session"));
}

// One way for a request to fail, with what must be seen afterwards. The session event is recorded
// even when opening the session fails, so the tail leaves it out, and the tail of that row is
// empty: nothing was opened, so nothing is closed.
struct ProcedureRow {
  const char* name;
  Exchange exchange;
  std::int32_t result;
  std::vector<std::string> tail;  // events after "session ..."
  std::string log;
};

// The rows walk through the request one step at a time, each failing step leaving one more event
// in the tail. From the header step on all three handles are open and upTo() adds their closes;
// the connect and request rows list theirs by hand because fewer handles exist at that point. The
// status rows got through the whole procedure and return the HTTP status itself as the result.
std::vector<ProcedureRow> ProcedureRows() {
  const std::vector<std::string> closeAll = {"close request", "close connection", "close session"};
  auto upTo = [&](std::vector<std::string> steps) {
    steps.insert(steps.end(), closeAll.begin(), closeAll.end());
    return steps;
  };
  const std::string connect = "connect cdn.example:80";
  const std::string request = "request GET /live/a 0x100";
  const std::string header = "header Cache-Control:no-cache";
  // A step can fail and still report error code 0. Passed on as it is, that would read as success,
  // so the result must be 1.
  Exchange zeroCode = Failing(Step::Send, 0);
  return {
      {"session", Failing(Step::Session, 12007), 12007, {}, "Failed to initialize http session.\n"},
      {"connect", Failing(Step::Connect, 12005), 12005, {connect, "close session"}, ""},
      {"request",
       Failing(Step::Request, 12006),
       12006,
       {connect, request, "close connection", "close session"},
       ""},
      {"header", Failing(Step::Header, 87), 87, upTo({connect, request, header}), ""},
      {"send", Failing(Step::Send, 12029), 12029, upTo({connect, request, header, "send"}), ""},
      {"send with code 0", zeroCode, 1, upTo({connect, request, header, "send"}), ""},
      {"receive", Failing(Step::Receive, 12002), 12002,
       upTo({connect, request, header, "send", "receive"}), ""},
      {"status unreadable", Failing(Step::Status, 12150), 12150,
       upTo({connect, request, header, "send", "receive"}), ""},
      {"304", Answer(304, ""), 304, upTo({connect, request, header, "send", "receive"}), ""},
      {"404", Answer(404, "gone"), 404, upTo({connect, request, header, "send", "receive"}), ""},
      {"416", Answer(416, ""), 416, upTo({connect, request, header, "send", "receive"}), ""},
      {"500", Answer(500, ""), 500, upTo({connect, request, header, "send", "receive"}), ""},
  };
}

TEST_F(TransferTest, EveryFailingStepOfTheProcedureClosesWhatItOpened) {
  for (const auto& row : ProcedureRows()) {
    SCOPED_TRACE(row.name);
    events.clear();
    // The captured log grows through all rows and is not emptied, so its length before the call
    // marks where this row's text begins.
    const std::string logBefore = log.Text();
    http.script = {row.exchange};
    // Starts at a value other than 0 to prove that a failed probe resets the caller's size and
    // does not leave the old one standing.
    std::uint64_t size = 5;
    EXPECT_EQ(transfer.QueryRemoteSize(kBase, L"a", size), row.result);
    EXPECT_EQ(size, 0u);
    std::vector<std::string> expected = {"session VAZADERUDEVODEZI_0"};
    expected.insert(expected.end(), row.tail.begin(), row.tail.end());
    EXPECT_THAT(events, ElementsAreArray(expected));
    EXPECT_EQ(log.Text().substr(logBefore.size()), row.log);
  }
}

// Blanks and tabs before the number are skipped and reading stops at the first character that is
// no digit, so "12abc" gives 12. The largest 64-bit value is still taken, one more gives 0. The
// probe succeeds even when no number is found: the result is 0 and the size is 0, which differs
// from a header that is absent.
TEST_F(TransferTest, ProbeReadsContentLengthAsAsciiDigits) {
  // A sign, another script's digits or a value past 64 bits is no length:
  // "-5" once wrapped to 2^64 - 5.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"1048576", 1048576},
      {"  42", 42},
      {"\t42 ", 42},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"+7", 0},
      {"-5", 0},
      {"\xef\xbc\x91\xef\xbc\x92", 0},  // full-width "12"
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", 0}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    Exchange exchange = Answer(200, "");
    exchange.contentLength = text;
    http.script = {exchange};
    std::uint64_t size = 99;
    EXPECT_EQ(transfer.QueryRemoteSize(kBase, L"a", size), 0);
    EXPECT_EQ(size, expected);
  }
}

// Three faults that end differently. An absent header fails with the header-not-found code and a
// failed length query with its own code, 12019. When the query succeeds but reading the value
// fails, the probe succeeds with size 0. The same code 12019 in the last two exchanges shows that
// the step decides, not the code.
TEST_F(TransferTest, ProbeFailsWithoutContentLengthAndToleratesAnUnreadableValue) {
  Exchange missing = Answer(200, "body");
  missing.contentLength.reset();
  Exchange queryFails = Failing(Step::Length, 12019);
  queryFails.contentLength = "10";
  Exchange readFails = Failing(Step::LengthRead, 12019);
  readFails.contentLength = "10";
  http.script = {missing, queryFails, readFails};

  std::uint64_t size = 3;
  EXPECT_EQ(transfer.QueryRemoteSize(kBase, L"a", size),
            static_cast<std::int32_t>(platform::kHttpErrorHeaderNotFound));
  EXPECT_EQ(transfer.QueryRemoteSize(kBase, L"a", size), 12019);
  EXPECT_EQ(transfer.QueryRemoteSize(kBase, L"a", size), 0);
  EXPECT_EQ(size, 0u);
  // The body is never read, and every request was closed in order.
  EXPECT_THAT(Matching("available"), IsEmpty());
  EXPECT_THAT(Matching("close"), ElementsAre("close request", "close connection", "close session",
                                             "close request", "close connection", "close session",
                                             "close request", "close connection", "close session"));
}

// --- text fetch ----------------------------------------------------------------

TEST_F(TransferTest, FetchPicksPortAndFlagsBySecure) {
  // Only the value 1 chooses port 443 and the other request flag. 2 goes to port 80 just as 0
  // does, so the argument must not be treated as a plain true or false. The results of the calls
  // are left unchecked; the events carry the test.
  std::wstring text;
  transfer.FetchRemoteText(kBase, L"a", 1, text);
  transfer.FetchRemoteText(kBase, L"a", 2, text);
  transfer.FetchRemoteText(kBase, L"a", 0, text);
  EXPECT_THAT(Matching("connect"), ElementsAre("connect cdn.example:443", "connect cdn.example:80",
                                               "connect cdn.example:80"));
  EXPECT_THAT(Matching("request"),
              ElementsAre("request GET /live/a 0x800000", "request GET /live/a 0x100",
                          "request GET /live/a 0x100"));
  EXPECT_THAT(Matching("header"),
              ElementsAre("header Cache-Control:no-cache", "header Cache-Control:no-cache",
                          "header Cache-Control:no-cache"));
}

TEST_F(TransferTest, FetchDecodesOneReadOfAtMost260BytesUpToTheFirstZero) {
  // The body is 259 + 2 + 39 = 300 bytes. A read of 260 takes the letters and only the first byte
  // of the two-byte character, which decodes to U+FFFD; the second byte and the 'b's are never
  // fetched, as no second read follows.
  std::string cut(259, 'a');
  cut += "\xC3\xA9";  // a two-byte character across the 260-byte limit
  cut += std::string(39, 'b');
  struct Case {
    const char* name;
    std::string body;
    std::wstring text;
    std::int32_t result;
  };
  // Result 2 marks an answer that is a web page rather than a version text, yet the text is still
  // handed to the caller. The test is case-sensitive: "<HTML>" passes with 0. The zero-byte row
  // gives its length, 7 + 1 + 4 = 12, because a string built from the literal alone would end at
  // the zero.
  const Case cases[] = {
      {"version", "1.0.2.0", L"1.0.2.0", 0},
      {"line end and BOM stay",
       "\xEF\xBB\xBF"
       "1.0.2.0\r\n",
       L"\uFEFF1.0.2.0\r\n", 0},
      {"300 bytes", cut, std::wstring(259, L'a') + L"\uFFFD", 0},
      {"zero byte", std::string("1.0.2.0\0tail", 12), L"1.0.2.0", 0},
      {"empty", "", L"", 0},
      {"html", "<!DOCTYPE html>\n<html><body/>", L"<!DOCTYPE html>\n<html><body/>", 2},
      {"HTML in capitals", "<HTML>", L"<HTML>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    http.script = {Answer(200, c.body)};
    std::wstring text = L"before";
    EXPECT_EQ(transfer.FetchRemoteText(kBase, L"a.version", 1, text), c.result);
    EXPECT_EQ(text, c.text);
    // One read of the full buffer size is asked for whatever the body's length, the empty body
    // included.
    EXPECT_THAT(Matching("read"), ElementsAre("read 260"));
    EXPECT_THAT(Matching("close"),
                ElementsAre("close request", "close connection", "close session"));
  }
}

// The caller's text is replaced only by a fetch that got as far as decoding. The 404 row has a
// page as its body and still returns 404, not 2: the status is judged first. A read that fails
// with code 0 is turned into 1, and the log line shows the 1 as well.
TEST_F(TransferTest, FetchFailuresKeepTheCallersText) {
  struct Case {
    const char* name;
    Exchange exchange;
    std::int32_t result;
    std::string log;
  };
  const Case cases[] = {
      {"404", Answer(404, "<html>not found</html>"), 404, ""},
      {"session", Failing(Step::Session, 12007), 12007, "Failed to initialize http session.\n"},
      {"available", Failing(Step::Available, 12002), 12002, "Data not available. 12002\n"},
      {"read", Failing(Step::Read, 12030), 12030, "Http read data error. 12030\n"},
      {"read with code 0", Failing(Step::Read, 0), 1, "Http read data error. 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    const std::string logBefore = log.Text();
    http.script = {c.exchange};
    std::wstring text = L"kept";
    EXPECT_EQ(transfer.FetchRemoteText(kBase, L"a", 1, text), c.result);
    EXPECT_EQ(text, L"kept");
    EXPECT_EQ(log.Text().substr(logBefore.size()), c.log);
    // A session that could not be opened leaves no handle, so there is no close to expect.
    if (c.exchange.failAt != Step::Session) {
      EXPECT_THAT(Matching("close"),
                  ElementsAre("close request", "close connection", "close session"));
    }
  }
}

// The diagnostic log gets each message as one line, standard output the same
// text as without it.
TEST_F(TransferTest, MessagesAlsoGoToTheDiagnosticLog) {
  RecordingLog diagnostics;
  transfer.SetDiagnosticLog(&diagnostics);
  const struct {
    Exchange exchange;
    std::string line;
  } cases[] = {
      {Failing(Step::Session, 12007), "Failed to initialize http session."},
      {Failing(Step::Available, 12002), "Data not available. 12002"},
  };
  for (const auto& c : cases) {
    diagnostics.m_lines.clear();
    const std::string logBefore = log.Text();
    http.script = {c.exchange};
    std::wstring text;
    transfer.FetchRemoteText(kBase, L"a", 1, text);
    EXPECT_EQ(diagnostics.m_lines, std::vector<std::string>{c.line});
    EXPECT_EQ(log.Text().substr(logBefore.size()), c.line + "\n");
  }
  // The recording log is local to this test, while the transfer belongs to the fixture and is
  // destroyed later. Taking the pointer back here keeps the transfer from holding one to a dead
  // object.
  transfer.SetDiagnosticLog(nullptr);
}

// The allocation fails after the request has been made, so the request, connection and session
// must still be closed, in the usual order, and the caller's text stays empty.
TEST_F(TransferTest, FetchWithoutAReadBufferFails) {
  CTransfer starved(http, clock, files, log.stream(), &NoMemory);
  http.script = {Answer(200, "1.0.2.0")};
  std::wstring text;
  EXPECT_EQ(starved.FetchRemoteText(kBase, L"a", 1, text),
            static_cast<std::int32_t>(platform::kHttpErrorOutOfMemory));
  EXPECT_EQ(text, L"");
  EXPECT_EQ(log.Text(), "Http Request is out of memory.\n");
  EXPECT_THAT(Matching("close"), ElementsAre("close request", "close connection", "close session"));
}

// --- download ------------------------------------------------------------------

constexpr wchar_t kLocal[] = L"/games/dz/new.ex_";

// Starts with the folders of the local path in place, so that no "mkdir" gets into the event
// lists; tests about folders replace the set.
class DownloadTest : public TransferTest {
 protected:
  DownloadTest() { files.folders = {L"/games", L"/games/dz"}; }
  // An absent file reads as "<missing>" and not as an empty string, because several tests need to
  // tell a removed file from one that exists with no bytes in it.
  std::string Local() const {
    auto found = files.files.find(kLocal);
    return found == files.files.end() ? "<missing>" : found->second;
  }
};

// An expected size of 0 means "not known", so a probe runs first; its Content-Length of 5000
// becomes the range 0-4999, the last byte being size - 1. With resume off, the 11 bytes of the old
// part file play no role in the range.
TEST_F(DownloadTest, FreshDownloadProbesThenDeletesAndRequestsTheWholeRange) {
  files.files[kLocal] = "old partial";
  const std::string body = Pattern(5000);
  http.script = {Answer(200, body), Answer(206, body, "bytes 0-4999/5000")};
  EXPECT_EQ(transfer.DownloadRemoteFile(0, 0, kBase, L"new.ex_", kLocal, 0), 0);
  EXPECT_EQ(Local(), body);
  EXPECT_THAT(Matching("header"),
              ElementsAre("header Cache-Control:no-cache", "header Range:bytes=0-4999"));
  // The local file is opened after the request and closed before it.
  const std::vector<std::string> second(events.begin() + 9, events.end());
  // The whole second request in order. The old part file is removed and a new one created only
  // after the request handle exists, and before the range line is added, because the range depends
  // on the length of the file that was opened. No Cache-Control line goes out with a ranged
  // request.
  EXPECT_THAT(second,
              ElementsAre("session VAZADERUDEVODEZI_0", "connect cdn.example:80",
                          "request GET /live/new.ex_ 0x100", "clear /games/dz/new.ex_",
                          "delete /games/dz/new.ex_", "open create /games/dz/new.ex_",
                          "header Range:bytes=0-4999", "send", "receive", "available", "read 5000",
                          "close file", "close request", "close connection", "close session"));
}

// A scanner holds the part file an earlier start left (it reads a new file
// first thing): the download waits for it between short pauses, within its
// deadline and for a few seconds at most, and starts afresh once it is let go.
TEST_F(DownloadTest, PartFileHeldByAScannerIsWaitedForBriefly) {
  const struct {
    const char* name;
    int holds;  // failed removals and opens, one try each 100 ms
    std::optional<std::uint32_t> deadline;
    std::int32_t result;
    std::string local;
  } rows[] = {
      {"held for a second", 10, std::nullopt, 0, "body"},
      {"held for three seconds", 30, std::nullopt, 0, "body"},
      {"held for good", 1000000, std::nullopt, 32, "old partial"},
      {"held past the deadline", 1000000, 2000, 32, "old partial"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    files.files[kLocal] = "old partial";
    files.held[kLocal] = row.holds;
    clock.now = 0;
    clock.sleeps.clear();
    // The script is set anew for each row, so answers a row did not use cannot reach the next one.
    // One answer serves the probe; the rest exceed the tries a download has, so the held file
    // alone decides the outcome.
    http.script = {Answer(200, "body"),
                   Answer(206, "body", "bytes 0-3/4"),
                   Answer(206, "body", "bytes 0-3/4"),
                   Answer(206, "body", "bytes 0-3/4"),
                   Answer(206, "body", "bytes 0-3/4"),
                   Answer(206, "body", "bytes 0-3/4")};
    // Built anew for each row, since a deadline set on a shared transfer would stay in force for
    // the rows after it.
    CTransfer bounded{http, clock, files, log.stream()};
    if (row.deadline) bounded.SetDeadline(*row.deadline);
    EXPECT_EQ(bounded.DownloadRemoteFile(0, 0, kBase, L"new.ex_", kLocal, 0), row.result);
    EXPECT_EQ(Local(), row.local);
    // Every pause is short, and all of them end by the deadline or the bound,
    // which the download's attempts share.
    const std::uint32_t slept = std::accumulate(clock.sleeps.begin(), clock.sleeps.end(), 0u);
    for (const std::uint32_t pause : clock.sleeps) EXPECT_LE(pause, kHeldFilePauseMs);
    EXPECT_LE(slept, row.deadline.value_or(kHeldFileWaitMs));
    files.held.clear();
  }
}

// The range starts at the local file's length when resuming, else at 0, and ends at the expected
// size - 1. A complete file would give 5000-4999, which is no valid range, so the end is raised to
// the start: 5000-5000. The last row needs more than 32 bits for its end, 4999999999.
TEST_F(DownloadTest, RangeLineFollowsOffsetAndExpectedSize) {
  struct Case {
    const char* name;
    std::int32_t resume;
    std::optional<std::string> local;
    std::uint64_t expected;
    const char* header;
  };
  const Case cases[] = {
      {"fresh", 0, std::string(1000, 'x'), 5000, "header Range:bytes=0-4999"},
      {"resume partial", 1, std::string(1000, 'x'), 5000, "header Range:bytes=1000-4999"},
      {"resume complete", 1, std::string(5000, 'x'), 5000, "header Range:bytes=5000-5000"},
      {"resume, no file", 1, std::nullopt, 5000, "header Range:bytes=0-4999"},
      {"large", 0, std::nullopt, 5000000000ull, "header Range:bytes=0-4999999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    files.files.clear();
    if (c.local) files.files[kLocal] = *c.local;
    // A 404 to a ranged request ends the call without a retry, so exactly one header line is
    // recorded per case. No size is probed either, as all cases give one.
    http.script = {Answer(404, "")};
    EXPECT_EQ(transfer.DownloadRemoteFile(c.resume, 0, kBase, L"new.ex_", kLocal, c.expected), 404);
    EXPECT_THAT(Matching("header"), ElementsAre(c.header));
  }
}

// The answer's range starts at 1000, exactly where the local file ends, so its bytes can be joined
// on. The file is opened as it is, and neither deleted nor created; otherwise the first 1000 bytes
// would be lost.
TEST_F(DownloadTest, ResumeAppendsAfterTheExistingBytes) {
  files.files[kLocal] = Pattern(1000);
  http.script = {Answer(206, Pattern(4000, 1000), "bytes 1000-4999/5000")};
  EXPECT_EQ(transfer.DownloadRemoteFile(1, 0, kBase, L"new.ex_", kLocal, 5000), 0);
  EXPECT_EQ(Local(), Pattern(5000));
  EXPECT_THAT(Matching("open"), ElementsAre("open existing /games/dz/new.ex_"));
  EXPECT_THAT(Matching("delete"), IsEmpty());
}

// The file already has the expected 5000 bytes, so the body is not touched whichever status comes.
// This check has to come before the rule that a 200 starts the file afresh, or a complete file
// would be cut and fetched again.
TEST_F(DownloadTest, CompleteLocalFileReadsNothing) {
  files.files[kLocal] = Pattern(5000);
  for (std::uint32_t status : {200u, 206u}) {
    events.clear();
    http.script = {Answer(status, Pattern(5000))};
    EXPECT_EQ(transfer.DownloadRemoteFile(1, 0, kBase, L"new.ex_", kLocal, 5000), 0);
    EXPECT_THAT(Matching("available"), IsEmpty());
    EXPECT_EQ(Local(), Pattern(5000));
  }
}

// 6000 bytes against an expected 5000 can never come out right, and a plain resume does not
// shorten the file, so each of the four tries ends the same way. The call reports 1, the code of a
// transfer with the wrong length, and leaves the file as it was.
TEST_F(DownloadTest, LongerLocalFileSpendsTheRetriesAndEndsWith1) {
  files.files[kLocal] = Pattern(6000);
  http.script = {Answer(206, ""), Answer(206, ""), Answer(206, ""), Answer(206, "")};
  EXPECT_EQ(transfer.DownloadRemoteFile(1, 0, kBase, L"new.ex_", kLocal, 5000), 1);
  EXPECT_EQ(Matching("header").size(), 4u);
  EXPECT_EQ(Local(), Pattern(6000));
}

// A probe that gets a 404 is tried again, unlike a ranged request that does. The fifth answer
// would let a fifth try succeed, so the result also proves the limit of four. The folders are
// absent on purpose: nothing is created on disk until a size is known.
TEST_F(DownloadTest, ProbeFailingFourTimesEndsWithItsResultAndTouchesNoFile) {
  http.script = {Answer(404, ""), Answer(404, ""), Answer(404, ""), Answer(404, ""),
                 Answer(200, "never")};
  files.folders.clear();
  EXPECT_EQ(transfer.DownloadRemoteFile(0, 0, kBase, L"new.ex_", L"/a/b/new.ex_", 0), 404);
  EXPECT_EQ(Matching("session").size(), 4u);
  EXPECT_THAT(Matching("mkdir"), IsEmpty());
  EXPECT_THAT(Matching("delete"), IsEmpty());
  EXPECT_THAT(Matching("open"), IsEmpty());
}

// A size of 0 would make the range end at -1; it is held at 0, giving 0-0. The file is created all
// the same, and an empty body counts as complete, so the result is 0 and not that of a short
// transfer.
TEST_F(DownloadTest, ProbedSizeZeroGivesAnEmptyFile) {
  http.script = {Answer(200, ""), Answer(206, "")};
  EXPECT_EQ(transfer.DownloadRemoteFile(0, 0, kBase, L"new.ex_", kLocal, 0), 0);
  EXPECT_THAT(Matching("header"),
              ElementsAre("header Cache-Control:no-cache", "header Range:bytes=0-0"));
  EXPECT_EQ(Local(), "");
}

// First the size is given and the one request is the ranged one. Then it is probed: two tries
// fail, yet only one Cache-Control line is seen, so the later tries reuse the probed 10 bytes and
// do not ask again.
TEST_F(DownloadTest, GivenSizeIsNotProbedAndAProbedSizeIsKeptAcrossAttempts) {
  http.script = {Answer(206, Pattern(10), "bytes 0-9/10")};
  EXPECT_EQ(transfer.DownloadRemoteFile(0, 0, kBase, L"new.ex_", kLocal, 10), 0);
  EXPECT_THAT(Matching("header"), ElementsAre("header Range:bytes=0-9"));

  events.clear();
  http.script = {Answer(200, Pattern(10)), Failing(Step::Send), Failing(Step::Receive),
                 Answer(206, Pattern(10), "bytes 0-9/10")};
  EXPECT_EQ(transfer.DownloadRemoteFile(0, 0, kBase, L"new.ex_", kLocal, 0), 0);
  EXPECT_THAT(Matching("header"),
              ElementsAre("header Cache-Control:no-cache", "header Range:bytes=0-9",
                          "header Range:bytes=0-9", "header Range:bytes=0-9"));
}

// The connection breaks after 3000 of 5000 bytes. Without resume the next try throws them away and
// asks for 0-4999; with resume it measures the file again and asks for 3000-4999 only. Both must
// end with the same 5000 bytes.
TEST_F(DownloadTest, DroppedConnectionRetriesFromZeroOrFromWhereItStopped) {
  for (std::int32_t resume : {0, 1}) {
    SCOPED_TRACE(resume);
    events.clear();
    files.files.clear();
    Exchange dropped = Answer(206, "", "bytes 0-4999/5000");
    dropped.body = {{Pattern(3000), 0}, {Pattern(2000, 3000), 0}};
    dropped.failAt = Step::Available;
    // One chunk gets through, then the next question for available data fails with code 18. The
    // second chunk is there to show that more was to come.
    dropped.failAfterChunks = 1;
    dropped.error = 18;
    const Exchange rest = resume != 0 ? Answer(206, Pattern(2000, 3000), "bytes 3000-4999/5000")
                                      : Answer(206, Pattern(5000), "bytes 0-4999/5000");
    http.script = {dropped, rest};
    const std::string logBefore = log.Text();
    EXPECT_EQ(transfer.DownloadRemoteFile(resume, 0, kBase, L"new.ex_", kLocal, 5000), 0);
    EXPECT_EQ(Local(), Pattern(5000));
    EXPECT_THAT(Matching("header"), ElementsAre("header Range:bytes=0-4999",
                                                resume != 0 ? "header Range:bytes=3000-4999"
                                                            : "header Range:bytes=0-4999"));
    EXPECT_EQ(log.Text().substr(logBefore.size()), "Data not available. 18\n");
  }
}

// A download has four tries in all, so the fourth may still succeed. An answer that ends early,
// here 100 of 200 bytes, counts as a failed try although no single step reported an error.
TEST_F(DownloadTest, ThreeFailedAttemptsThenSuccess) {
  http.script = {Failing(Step::Session, 12007), Failing(Step::Connect, 12029),
                 Answer(206, Pattern(100), "bytes 0-99/100"),  // ends short of 200
                 Answer(206, Pattern(200), "bytes 0-199/200")};
  EXPECT_EQ(transfer.DownloadRemoteFile(0, 0, kBase, L"new.ex_", kLocal, 200), 0);
  EXPECT_EQ(Local(), Pattern(200));
  EXPECT_EQ(Matching("session").size(), 4u);
  EXPECT_TRUE(clock.sleeps.empty());  // no pause between tries
}

// Codes of earlier tries are forgotten; only the fourth one's counts. A short answer has no code
// of its own and gives 1, as does a failure that reports 0. The fifth answer in the script is a
// good one and would turn the result into 0 if it were ever requested.
TEST_F(DownloadTest, FourFailuresEndWithTheLastFailuresCode) {
  struct Case {
    const char* name;
    Exchange last;
    std::int32_t result;
  };
  Exchange shortAnswer = Answer(206, Pattern(100), "bytes 0-99/100");
  const Case cases[] = {
      {"last one short", shortAnswer, 1},
      {"last one cannot connect", Failing(Step::Connect, 12029), 12029},
      {"last one with code 0", Failing(Step::Receive, 0), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    http.script = {Failing(Step::Send, 12030), Failing(Step::Request, 12006), shortAnswer, c.last,
                   Answer(206, Pattern(200), "bytes 0-199/200")};
    EXPECT_EQ(transfer.DownloadRemoteFile(0, 0, kBase, L"new.ex_", kLocal, 200), c.result);
    EXPECT_EQ(Matching("session").size(), 4u);
  }
}

// A probe that succeeds does not set the count back. The sequence is failed probe, failed probe,
// good probe, failed send, failed receive: five sessions, four failures. The result is that of the
// last, 12031, and the sixth exchange stays unused.
TEST_F(DownloadTest, ProbeAndAttemptFailuresShareOneCounter) {
  http.script = {Answer(500, ""),
                 Answer(500, ""),
                 Answer(200, Pattern(10)),
                 Failing(Step::Send, 12002),
                 Failing(Step::Receive, 12031),
                 Answer(206, Pattern(10), "bytes 0-9/10")};
  // Two failed probes and two failed attempts: the fourth failure ends it.
  EXPECT_EQ(transfer.DownloadRemoteFile(0, 0, kBase, L"new.ex_", kLocal, 0), 12031);
  EXPECT_EQ(Matching("session").size(), 5u);
}

struct DownloadRow {
  const char* name;
  Exchange exchange;
  int failOpens;
  std::vector<std::string> closes;
  std::int32_t result;  // with a fifth, good exchange queued: the rule decides
  // 2 when the failure is retried and the good answer behind it is taken, 1 when the failure ends
  // the call.
  std::size_t sessions;
  std::string log;
};

// Which failures are worth another try: trouble with the connection, the local file or the body is
// retried, while an unreadable status or one such as 404 or 416 ends the call with its code. The
// file is opened before the range line is added, so from that step on "close file" leads the
// closes; the row whose open fails has the three handles only.
TEST_F(DownloadTest, EveryFailureRowClosesInOrderAndRetriesOrEnds) {
  const std::vector<std::string> all = {"close file", "close request", "close connection",
                                        "close session"};
  const std::vector<std::string> handles = {"close request", "close connection", "close session"};
  const std::vector<DownloadRow> rows = {
      {"session",
       Failing(Step::Session, 12007),
       0,
       {},
       0,
       2,
       "Failed to initialize http session.\n"},
      {"connect", Failing(Step::Connect, 12029), 0, {"close session"}, 0, 2, ""},
      {"request",
       Failing(Step::Request, 12006),
       0,
       {"close connection", "close session"},
       0,
       2,
       ""},
      {"open local file", Answer(206, Pattern(10)), 1, handles, 0, 2, ""},
      {"range line", Failing(Step::Header, 87), 0, all, 0, 2, ""},
      {"send", Failing(Step::Send, 12030), 0, all, 0, 2, ""},
      {"receive", Failing(Step::Receive, 12002), 0, all, 0, 2, ""},
      {"status unreadable", Failing(Step::Status, 12150), 0, all, 12150, 1, ""},
      {"status 404", Answer(404, ""), 0, all, 404, 1, ""},
      {"status 416", Answer(416, ""), 0, all, 416, 1, ""},
      {"availability", Failing(Step::Available, 12002), 0, all, 0, 2,
       "Data not available. 12002\n"},
      {"read", Failing(Step::Read, 12030), 0, all, 0, 2, "Http read data error. 12030"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    events.clear();
    files.files.clear();
    const std::string logBefore = log.Text();
    Exchange first = row.exchange;
    // Rows that fail while the body is being fetched need a body to get that far. The comparison
    // relies on the values of Step being in the order in which a request runs.
    if (first.body.empty() && first.failAt >= Step::Available) first.body = {{Pattern(10), 0}};
    http.script = {first, Answer(206, Pattern(10), "bytes 0-9/10")};
    files.failOpens = row.failOpens;
    const std::int32_t result = transfer.DownloadRemoteFile(0, 0, kBase, L"new.ex_", kLocal, 10);
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(Matching("session").size(), row.sessions);
    // The first attempt's closes, up to the second session.
    std::vector<std::string> closes;
    int sessions = 0;
    for (const auto& event : events) {
      if (event.rfind("session", 0) == 0 && ++sessions == 2) break;
      if (event.rfind("close", 0) == 0) closes.push_back(event);
    }
    EXPECT_THAT(closes, ElementsAreArray(row.closes));
    EXPECT_EQ(log.Text().substr(logBefore.size()), row.log);
  }
}

// A failed write, and a read buffer that cannot be had, are retried like a dropped connection,
// four tries in all, and both end with result 1. Only FailureCause() tells the two apart: it names
// the disk for the first and is empty for the second.
TEST_F(DownloadTest, FailedWriteAndMissingBufferEndTheAttempt) {
  files.failWrite = true;
  http.script = {Answer(206, Pattern(10), "bytes 0-9/10"), Answer(206, Pattern(10), "bytes 0-9/10"),
                 Answer(206, Pattern(10), "bytes 0-9/10"),
                 Answer(206, Pattern(10), "bytes 0-9/10")};
  EXPECT_EQ(transfer.DownloadRemoteFile(0, 0, kBase, L"new.ex_", kLocal, 10), 1);
  EXPECT_EQ(Matching("session").size(), 4u);
  // The result is a short transfer's; the cause says it was the disk.
  EXPECT_EQ(transfer.FailureCause(), "could not write the part file: error 28");

  files.failWrite = false;
  CTransfer starved(http, clock, files, log.stream(), &NoMemory);
  http.script = {Answer(206, Pattern(10), "bytes 0-9/10")};
  const std::string logBefore = log.Text();
  EXPECT_EQ(starved.DownloadRemoteFile(0, 0, kBase, L"new.ex_", kLocal, 10), 1);
  // One line for each try. The text fetch returns kHttpErrorOutOfMemory in the same situation, but
  // a download reports it as a transfer that came up short.
  EXPECT_EQ(log.Text().substr(logBefore.size()),
            "Http Request is out of memory.\nHttp Request is out of memory.\n"
            "Http Request is out of memory.\nHttp Request is out of memory.\n");
  EXPECT_EQ(starved.FailureCause(), "");
}

// The cause of a failed call is the last try's: the local file's failure,
// else the client's words for a local failure of its own, else none; a
// call that succeeds has none.
TEST_F(DownloadTest, FailureCauseIsTheLastTrysLocalCause) {
  http.cause = "could not start the HTTP worker: Resource temporarily unavailable";
  http.script = {Failing(Step::Session, 1450), Failing(Step::Session, 1450),
                 Failing(Step::Session, 1450), Failing(Step::Session, 1450)};
  EXPECT_EQ(transfer.DownloadRemoteFile(0, 0, kBase, L"new.ex_", kLocal, 10), 1450);
  EXPECT_EQ(transfer.FailureCause(), http.cause);

  // The disk fails the first tries; the last one fails for the network.
  http.cause.clear();
  files.failWrite = true;
  // Three tries get as far as writing and fail on the disk; the fourth stops at the send, before
  // any write. The disk's message from the earlier tries must not survive into a call that ended
  // on the network.
  http.script = {Answer(206, Pattern(10), "bytes 0-9/10"), Answer(206, Pattern(10), "bytes 0-9/10"),
                 Answer(206, Pattern(10), "bytes 0-9/10"), Failing(Step::Send, 12029)};
  EXPECT_EQ(transfer.DownloadRemoteFile(0, 0, kBase, L"new.ex_", kLocal, 10), 12029);
  EXPECT_EQ(transfer.FailureCause(), "");
  files.failWrite = false;

  http.script = {Answer(206, Pattern(10), "bytes 0-9/10")};
  EXPECT_EQ(transfer.DownloadRemoteFile(0, 0, kBase, L"new.ex_", kLocal, 10), 0);
  EXPECT_EQ(transfer.FailureCause(), "");

  http.cause = "the HTTP worker did not answer by the request's time limit; it was ended";
  // The text fetch keeps a cause just as the download does, and its result is the plain time-out
  // code whatever the words say.
  http.script = {Failing(Step::Send, platform::kHttpErrorTimeout)};
  std::wstring text = L"kept";
  EXPECT_EQ(transfer.FetchRemoteText(kBase, L"v.version", 1, text), 12002);
  EXPECT_EQ(transfer.FailureCause(), http.cause);
}

// With resume asked for, the existing file is opened first, but a file of unknown length gives no
// offset to continue from. It is deleted and created anew, and the range starts at 0.
TEST_F(DownloadTest, UnreadableSizeStartsTheFileAfreshAndClearsResume) {
  files.files[kLocal] = Pattern(1000);
  files.failGetSize = true;
  http.script = {Answer(206, Pattern(100), "bytes 0-99/5000"),
                 Answer(206, Pattern(5000), "bytes 0-4999/5000")};
  files.failGetSize = true;
  // First attempt: size unreadable, so delete and create; it ends short. The
  // second attempt then deletes again, as a fresh download would.
  const std::int32_t result = transfer.DownloadRemoteFile(1, 0, kBase, L"new.ex_", kLocal, 5000);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Local(), Pattern(5000));
  // "open existing" appears once only: the second try does not continue from the 100 bytes the
  // first one left but creates the file again, because the request to resume was dropped together
  // with the unreadable file.
  EXPECT_THAT(Matching("open"),
              ElementsAre("open existing /games/dz/new.ex_", "open create /games/dz/new.ex_",
                          "open create /games/dz/new.ex_"));
  EXPECT_EQ(Matching("delete").size(), 2u);
  EXPECT_THAT(Matching("header"),
              ElementsAre("header Range:bytes=0-4999", "header Range:bytes=0-4999"));
}

// A server that ignores the range must not have its answer appended to the
// partial file.
TEST_F(DownloadTest, WholeFileAnswerToARangeStartsTheFileAfresh) {
  files.files[kLocal] = Pattern(1000);
  http.script = {Answer(200, Pattern(5000))};
  EXPECT_EQ(transfer.DownloadRemoteFile(1, 0, kBase, L"new.ex_", kLocal, 5000), 0);
  EXPECT_EQ(Local(), Pattern(5000));
  // The file that is already open is cut to nothing and takes the same answer's body, so a single
  // request is enough.
  EXPECT_THAT(Matching("truncate"), ElementsAre("truncate 0"));
}

TEST_F(DownloadTest, PartAnswerStartingElsewhereIsNotAppended) {
  // Starting at 0: the part is what a fresh file needs.
  files.files[kLocal] = Pattern(1000);
  // Asked for 1000-4999, the server sends 0-4999. The answer's own Content-Range decides where the
  // bytes belong, not the range that was asked for.
  http.script = {Answer(206, Pattern(5000), "bytes 0-4999/5000")};
  EXPECT_EQ(transfer.DownloadRemoteFile(1, 0, kBase, L"new.ex_", kLocal, 5000), 0);
  EXPECT_EQ(Local(), Pattern(5000));

  // Starting anywhere else, or with no usable Content-Range: nothing is kept,
  // and the next attempt asks from byte 0.
  for (std::optional<std::string> range :
       {std::optional<std::string>("bytes 2000-4999/5000"), std::optional<std::string>(),
        std::optional<std::string>("bytes */5000")}) {
    events.clear();
    files.files[kLocal] = Pattern(1000);
    // Appended, these 3000 bytes would land at position 1000 although they belong at 2000. With no
    // start given, as in the other two cases, there is no telling where they belong. So the first
    // answer is dropped and a second one is queued for the new try.
    http.script = {Answer(206, Pattern(3000, 2000), range),
                   Answer(206, Pattern(5000), "bytes 0-4999/5000")};
    EXPECT_EQ(transfer.DownloadRemoteFile(1, 0, kBase, L"new.ex_", kLocal, 5000), 0);
    EXPECT_EQ(Local(), Pattern(5000));
    EXPECT_THAT(Matching("header"),
                ElementsAre("header Range:bytes=1000-4999", "header Range:bytes=0-4999"));
  }
}

// --- throttle --------------------------------------------------------------------

TEST_F(DownloadTest, ThrottlePausesToStretchTheWindowToTheLimit) {
  struct Case {
    const char* name;
    std::int32_t speedLimit;
    std::vector<Chunk> chunks;
    std::vector<std::uint32_t> sleeps;
  };
  // In the two-chunk row at the limit, 5 ms is too short to judge, so both chunks fall into one
  // window: 20970 bytes in 10 ms need 20 ms, a pause of 10. In the row with elapsed 0 nothing can
  // be divided by the time yet, so the pause waits for the next chunk: 20100 bytes in 2 ms need
  // 19.17 ms, cut to 19, less the 2 gone, 17.
  const Case cases[] = {
      // Budget 10485 bytes per 10 ms; 52428 bytes at 20 ms: rate 26214, pause
      // 20 * 26214 / 10485 = 50 ms less the 20 already gone.
      {"1 MiB/s, 52428 bytes at 20 ms", 1, {{Pattern(52428), 20}}, {30}},
      {"within budget, 11 ms", 1, {{Pattern(10000), 11}}, {}},
      {"within budget and window, no new window",
       1,
       {{Pattern(10485), 5}, {Pattern(10485), 5}},
       {10}},
      {"over budget at once, elapsed 0", 1, {{Pattern(20000), 0}, {Pattern(100), 2}}, {17}},
      // Budget 41943; 100000 bytes at 20 ms: rate 50000, 23.8 ms truncated to 23.
      {"4 MiB/s", 4, {{Pattern(100000), 20}}, {3}},
      {"no limit", 0, {{Pattern(52428), 20}}, {}},
      {"negative limit", -3, {{Pattern(52428), 20}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.sleeps.clear();
    Exchange exchange = Answer(206, "", "bytes 0-0/0");
    std::uint64_t total = 0;
    for (const auto& chunk : c.chunks) total += chunk.bytes.size();
    // The range has to start at 0 and cover the sum of the chunks, or the answer would be dropped
    // before the throttle sees a byte.
    exchange.contentRange = "bytes 0-" + std::to_string(total - 1) + "/" + std::to_string(total);
    exchange.body = c.chunks;
    http.script = {exchange};
    EXPECT_EQ(transfer.DownloadRemoteFile(0, c.speedLimit, kBase, L"new.ex_", kLocal, total), 0);
    EXPECT_EQ(clock.sleeps, c.sleeps);
  }
}

// --- folders -------------------------------------------------------------------

TEST_F(TransferTest, CreateFolderPathMakesEveryMissingFolderButNotTheFile) {
  files.folders = {L"/games"};
  EXPECT_TRUE(transfer.CreateFolderPath(L"/games/dz/cache/new.ex_"));
  EXPECT_THAT(Matching("mkdir"), ElementsAre("mkdir /games/dz/", "mkdir /games/dz/cache/"));
  EXPECT_TRUE(files.folders.count(L"/games/dz/cache"));

  events.clear();
  // The folders exist now, so a repeated call makes nothing. A bare name, a file directly under
  // the root and an empty path have no folder to create and count as success.
  EXPECT_TRUE(transfer.CreateFolderPath(L"/games/dz/cache/new.ex_"));
  EXPECT_TRUE(transfer.CreateFolderPath(L"new.ex_"));
  EXPECT_TRUE(transfer.CreateFolderPath(L"/new.ex_"));
  EXPECT_TRUE(transfer.CreateFolderPath(L""));
  EXPECT_THAT(Matching("mkdir"), IsEmpty());

  files.files[L"/games/file"] = "x";
  // A file standing where a folder is needed cannot be entered, so the call fails, as it does when
  // the file system refuses to create one.
  EXPECT_FALSE(transfer.CreateFolderPath(L"/games/file/new.ex_"));
  files.failCreateFolder = true;
  EXPECT_FALSE(transfer.CreateFolderPath(L"/games/other/new.ex_"));
}

TEST_F(TransferTest, CreateFolderPathUsesTheFileSystemsSeparator) {
  fakes::FakeFiles windowsLike(events, L'\\');
  CTransfer transferOnWindowsLike(http, clock, windowsLike, log.stream());
  windowsLike.folders = {L"C:"};
  // Only the file system's own separator divides the path. With '\\' in use, "dz/x" is one name,
  // so two folders are made and not three.
  EXPECT_TRUE(transferOnWindowsLike.CreateFolderPath(L"C:\\games\\dz/x\\new.ex_"));
  EXPECT_THAT(Matching("mkdir"), ElementsAre("mkdir C:\\games\\", "mkdir C:\\games\\dz/x\\"));
}

TEST_F(DownloadTest, MissingSecondFolderIsCreatedBeforeTheFile) {
  // Takes away the inner folder the fixture provides. The download itself has to create it, else
  // opening the local file would fail on each try.
  files.folders = {L"/games"};
  http.script = {Answer(206, Pattern(10), "bytes 0-9/10")};
  EXPECT_EQ(transfer.DownloadRemoteFile(0, 0, kBase, L"new.ex_", kLocal, 10), 0);
  EXPECT_THAT(Matching("mkdir"), ElementsAre("mkdir /games/dz/"));
  EXPECT_EQ(Local(), Pattern(10));
}

// --- a download continued across starts ------------------------------------------

constexpr wchar_t kValidator[] = L"/games/dz/new.ex_.validator";

// Adds the second file that ContinueRemoteFile keeps beside the part file: the validator, which
// records which published file the part's bytes came from.
class ContinueTest : public DownloadTest {
 protected:
  // Returns nothing, rather than an empty string, when there is no validator file, so that a file
  // left behind empty is not mistaken for one that was removed.
  std::optional<std::string> Kept() const {
    auto found = files.files.find(kValidator);
    if (found == files.files.end()) return std::nullopt;
    return found->second;
  }
  // Adds the two response headers a validator can be taken from. It works on its own copy of the
  // exchange, so one prepared answer can be tagged in several ways.
  static Exchange Tagged(Exchange exchange, std::optional<std::string> etag,
                         std::optional<std::string> lastModified = std::nullopt) {
    exchange.etag = std::move(etag);
    exchange.lastModified = std::move(lastModified);
    return exchange;
  }
  // Gives the position of the first such event, or events.size() if there was none. An absent
  // event on the left of EXPECT_LT therefore fails, but on the right it would pass, so its
  // presence has to be checked separately where that matters.
  std::size_t IndexOf(const std::string& event) const {
    return static_cast<std::size_t>(std::find(events.begin(), events.end(), event) -
                                    events.begin());
  }
};

// What a start finds beside the part file decides whether it is continued.
TEST_F(ContinueTest, PartFileIsContinuedOnlyWithItsValidatorAndWhileShorterThanThePublishedFile) {
  struct Case {
    const char* name;
    std::optional<std::string> part;
    std::optional<std::string> validator;
    std::vector<std::string> headers;
  };
  // To continue, the part needs 1 to 4999 bytes and a usable validator; each other row differs in
  // one of these and asks from byte 0. A value with a line end in it could not be sent as a single
  // header line. A part that already has all 5000 bytes is fetched again, whereas
  // DownloadRemoteFile with resume accepts such a file unread.
  const Case cases[] = {
      {"no part file", std::nullopt, std::nullopt, {"header Range:bytes=0-4999"}},
      {"part with its validator",
       Pattern(1000),
       "\"v1\"",
       {"header Range:bytes=1000-4999", "header If-Range:\"v1\""}},
      {"part without validator", Pattern(1000), std::nullopt, {"header Range:bytes=0-4999"}},
      {"validator with a line end", Pattern(1000), "\"v1\"\n", {"header Range:bytes=0-4999"}},
      {"empty validator", Pattern(1000), "", {"header Range:bytes=0-4999"}},
      {"empty part", "", "\"v1\"", {"header Range:bytes=0-4999"}},
      {"whole part", Pattern(5000), "\"v1\"", {"header Range:bytes=0-4999"}},
      {"longer part", Pattern(6000), "\"v1\"", {"header Range:bytes=0-4999"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    files.files.clear();
    if (c.part) files.files[kLocal] = *c.part;
    if (c.validator) files.files[kValidator] = *c.validator;
    // Two expected header lines mean Range plus If-Range, a continuation; the scripted answer must
    // then hold the last 4000 bytes instead of the whole file.
    const bool continued = c.headers.size() == 2;
    http.script = {continued
                       ? Tagged(Answer(206, Pattern(4000, 1000), "bytes 1000-4999/5000"), "\"v1\"")
                       : Tagged(Answer(206, Pattern(5000), "bytes 0-4999/5000"), "\"v1\"")};
    EXPECT_EQ(transfer.ContinueRemoteFile(0, kBase, L"new.ex_", kLocal, 5000), 0);
    EXPECT_EQ(Matching("header"), c.headers);
    EXPECT_EQ(Local(), Pattern(5000));
    // A whole file is never continued: its validator goes with the download's end.
    EXPECT_EQ(Kept(), std::nullopt);
  }
}

// A link, a FIFO or an empty folder in the part file's or the validator's
// place is cleared and the download starts afresh in the same call, so no
// later start fails on it again; a folder with entries, which is not ours to
// empty, ends the download at once, with no request sent and no retry.
TEST_F(ContinueTest, PartOrValidatorThatIsNotAFileIsClearedOrEndsTheDownload) {
  struct Case {
    const char* name;
    std::optional<std::string> part;  // a regular part file
    const wchar_t* odd;               // a link or FIFO at this path
    const wchar_t* folder;            // an empty folder at this path
    bool folderHoldsAFile;
    std::int32_t result;
  };
  // The rows with a regular part of 1000 bytes show that the part is not continued when its
  // validator cannot be read as a file: the range starts at 0 there as well.
  const Case cases[] = {
      {"part is a link or FIFO", std::nullopt, kLocal, nullptr, false, 0},
      {"validator is a link or FIFO beside a part", Pattern(1000), kValidator, nullptr, false, 0},
      {"part is an empty folder", std::nullopt, nullptr, kLocal, false, 0},
      {"validator is an empty folder beside a part", Pattern(1000), nullptr, kValidator, false, 0},
      {"part is a folder with entries", std::nullopt, nullptr, kLocal, true, 39},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    files.files.clear();
    files.odd.clear();
    files.folders = {L"/games", L"/games/dz"};
    if (c.part) files.files[kLocal] = *c.part;
    if (c.odd) files.odd.insert(c.odd);
    if (c.folder) files.folders.insert(c.folder);
    if (c.folderHoldsAFile) files.files[std::wstring(c.folder) + L"/kept"] = "kept";
    // One answer is all there is, so the clearing has to succeed within the first try.
    http.script = {Tagged(Answer(206, Pattern(5000), "bytes 0-4999/5000"), "\"v1\"")};
    EXPECT_EQ(transfer.ContinueRemoteFile(0, kBase, L"new.ex_", kLocal, 5000), c.result);
    if (c.result == 0) {
      EXPECT_EQ(Matching("header"), std::vector<std::string>{"header Range:bytes=0-4999"});
      // Compared through EXPECT_TRUE so that a failure prints the size and not 5000 bytes of
      // pattern.
      EXPECT_TRUE(Local() == Pattern(5000)) << Local().size() << " bytes";
      EXPECT_TRUE(files.odd.empty());
      EXPECT_EQ(files.folders, (std::set<std::wstring>{L"/games", L"/games/dz"}));
    } else {
      // The local path is looked at only after the session is opened, so one session is recorded,
      // but the failure comes before the send. A single session also shows that this failure,
      // unlike a file that will not open, is not retried.
      EXPECT_EQ(Matching("send"), std::vector<std::string>{});
      EXPECT_EQ(Matching("session"), std::vector<std::string>{"session VAZADERUDEVODEZI_0"});
      EXPECT_EQ(files.files[std::wstring(c.folder) + L"/kept"], "kept");
      EXPECT_THAT(log.Text(), testing::EndsWith("Local file cannot be cleared. 39\n"));
    }
  }
}

TEST_F(ContinueTest, ValidatorIsKeptBeforeTheFirstByteOfANewBody) {
  Exchange cut = Tagged(Answer(206, "", "bytes 0-4999/5000"), "\"v1\"", "Sat, 02 Jan 2027");
  cut.body = {{Pattern(2000), 0}};
  cut.failAt = Step::Read;
  cut.failAfterChunks = 1;
  // The same cut answer serves all four tries. Each starts at byte 0 and brings 2000 bytes, so the
  // part is written anew and does not grow.
  http.script = {cut, cut, cut, cut};
  EXPECT_EQ(transfer.ContinueRemoteFile(0, kBase, L"new.ex_", kLocal, 5000), 1);
  // Spent tries leave the part file and what it is part of for the next start.
  EXPECT_EQ(Local(), Pattern(2000));
  EXPECT_EQ(Kept(), "\"v1\"");
  const std::size_t kept = IndexOf("open create /games/dz/new.ex_.validator");
  // IndexOf() returns events.size() for an absent event; stopping here keeps the comparisons below
  // meaningful.
  ASSERT_LT(kept, events.size());
  EXPECT_LT(IndexOf("receive"), kept);
  // The validator has to be on disk before any body byte. Were the program to stop between the two
  // in the opposite order, the next start would find bytes with nothing, or something outdated, to
  // say which file they are from.
  EXPECT_LT(kept, IndexOf("read 2000"));

  // The next start continues it.
  events.clear();
  http.script = {Tagged(Answer(206, Pattern(3000, 2000), "bytes 2000-4999/5000"), "\"v1\"")};
  EXPECT_EQ(transfer.ContinueRemoteFile(0, kBase, L"new.ex_", kLocal, 5000), 0);
  EXPECT_THAT(Matching("header"),
              ElementsAre("header Range:bytes=2000-4999", "header If-Range:\"v1\""));
  EXPECT_EQ(Local(), Pattern(5000));
}

// Which of the response's headers names its file.
TEST_F(ContinueTest, StrongETagElseLastModifiedElseNothingIsKept) {
  struct Case {
    const char* name;
    std::optional<std::string> etag;
    std::optional<std::string> lastModified;
    std::optional<std::string> kept;
  };
  // An ETag starting with W/ promises only an equivalent file, not the same bytes, and HTTP does
  // not allow it in If-Range. The date is used in its place; a weak tag with no date beside it
  // leaves nothing to keep.
  const Case cases[] = {
      {"strong etag", "\"5ff0-1\"", "Sat, 02 Jan 2027 16:00:00 GMT", "\"5ff0-1\""},
      {"weak etag", "W/\"5ff0-1\"", "Sat, 02 Jan 2027 16:00:00 GMT",
       "Sat, 02 Jan 2027 16:00:00 GMT"},
      {"only last-modified", std::nullopt, "Sat, 02 Jan 2027 16:00:00 GMT",
       "Sat, 02 Jan 2027 16:00:00 GMT"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"weak etag alone", "W/\"1\"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files.files.clear();
    // Must be gone even in the rows where the answer offers no replacement. Otherwise the next
    // start would send this value for bytes it does not describe.
    files.files[kValidator] = "\"stale\"";  // left by nobody knows what
    Exchange cut = Tagged(Answer(206, "", "bytes 0-4999/5000"), c.etag, c.lastModified);
    cut.body = {{Pattern(1000), 0}};
    cut.failAt = Step::Read;
    cut.failAfterChunks = 1;
    http.script = {cut, cut, cut, cut};
    EXPECT_EQ(transfer.ContinueRemoteFile(0, kBase, L"new.ex_", kLocal, 5000), 1);
    EXPECT_EQ(Kept(), c.kept);
  }
  // Without a validator the part file is not continued by the next start.
  events.clear();
  http.script = {Answer(206, Pattern(5000), "bytes 0-4999/5000")};
  EXPECT_EQ(transfer.ContinueRemoteFile(0, kBase, L"new.ex_", kLocal, 5000), 0);
  EXPECT_THAT(Matching("header"), ElementsAre("header Range:bytes=0-4999"));
  EXPECT_EQ(Local(), Pattern(5000));
}

// Another file published since: the server answers the range with all of it
// (If-Range did not match), or, ignoring If-Range, with a part of it.
TEST_F(ContinueTest, AnotherPublishedFileIsNeverSplicedOn) {
  const std::string other(5000, 'n');
  files.files[kLocal] = Pattern(1000);
  files.files[kValidator] = "\"v1\"";
  http.script = {Tagged(Answer(200, other), "\"v2\"")};
  EXPECT_EQ(transfer.ContinueRemoteFile(0, kBase, L"new.ex_", kLocal, 5000), 0);
  EXPECT_EQ(Local(), other);
  // The old validator went before the part file was cut, the new one came before its bytes.
  EXPECT_LT(IndexOf("delete /games/dz/new.ex_.validator"), IndexOf("truncate 0"));
  EXPECT_LT(IndexOf("truncate 0"), IndexOf("open create /games/dz/new.ex_.validator"));

  events.clear();
  files.files[kLocal] = Pattern(1000);
  files.files[kValidator] = "\"v1\"";
  // The offset is the right one, and only the changed ETag shows that these 4000 bytes belong to
  // another file. Joined to the 1000 old ones they would make exactly the 5000 expected, so no
  // check of the size could notice the mixture.
  http.script = {Tagged(Answer(206, other.substr(1000), "bytes 1000-4999/5000"), "\"v2\""),
                 Tagged(Answer(206, other, "bytes 0-4999/5000"), "\"v2\"")};
  EXPECT_EQ(transfer.ContinueRemoteFile(0, kBase, L"new.ex_", kLocal, 5000), 0);
  EXPECT_EQ(Local(), other);
  EXPECT_THAT(Matching("header"),
              ElementsAre("header Range:bytes=1000-4999", "header If-Range:\"v1\"",
                          "header Range:bytes=0-4999"));
}

TEST_F(ContinueTest, PlainResumeKeepsNoValidator) {
  files.files[kLocal] = Pattern(1000);
  http.script = {Tagged(Answer(206, Pattern(4000, 1000), "bytes 1000-4999/5000"), "\"v1\"")};
  EXPECT_EQ(transfer.DownloadRemoteFile(1, 0, kBase, L"new.ex_", kLocal, 5000), 0);
  EXPECT_EQ(Local(), Pattern(5000));
  // DownloadRemoteFile opens the part file alone. The answer does carry an ETag, but nothing is
  // written beside the part.
  EXPECT_THAT(Matching("open"), ElementsAre("open existing /games/dz/new.ex_"));
  EXPECT_EQ(Kept(), std::nullopt);
}

// The server will not give the rest (416): the part and its validator go, and
// the next try, in the same call, begins at byte 0.
TEST_F(ContinueTest, UnsatisfiableContinuationStartsAfresh) {
  files.files[kLocal] = Pattern(1000);
  files.files[kValidator] = "\"v1\"";
  http.script = {Answer(416, ""),
                 Tagged(Answer(206, Pattern(5000), "bytes 0-4999/5000"), "\"v1\"")};
  EXPECT_EQ(transfer.ContinueRemoteFile(0, kBase, L"new.ex_", kLocal, 5000), 0);
  EXPECT_THAT(Matching("header"),
              ElementsAre("header Range:bytes=1000-4999", "header If-Range:\"v1\"",
                          "header Range:bytes=0-4999"));
  EXPECT_EQ(Local(), Pattern(5000));
  EXPECT_EQ(Kept(), std::nullopt);

  // With no try left the part is gone all the same, for the next start.
  events.clear();
  files.files[kLocal] = Pattern(1000);
  files.files[kValidator] = "\"v1\"";
  // Three failed probes spend the tries.
  http.script = {Failing(Step::Send), Failing(Step::Send), Failing(Step::Send),
                 Answer(200, Pattern(5000)), Answer(416, "")};
  EXPECT_EQ(transfer.ContinueRemoteFile(0, kBase, L"new.ex_", kLocal, 0), 416);
  // The part is emptied and still exists, hence "" and not "<missing>". An empty part is not
  // continued, so the next start begins at byte 0.
  EXPECT_EQ(Local(), "");
  EXPECT_EQ(Kept(), std::nullopt);

  // A range from byte 0 that cannot be satisfied ends the call, as any other status.
  events.clear();
  files.files.erase(kLocal);
  http.script = {Answer(416, "")};
  EXPECT_EQ(transfer.ContinueRemoteFile(0, kBase, L"new.ex_", kLocal, 5000), 416);
  EXPECT_EQ(Matching("session").size(), 1u);
}

// The validator is the bytes the server sent, 0x80-0xFF included, and goes
// back as those bytes.
TEST_F(ContinueTest, ValidatorKeepsItsBytesPastAscii) {
  // These bytes are not valid UTF-8. Decoding them to text and encoding them again anywhere on the
  // way to the file or back into the header would change them, and the server would no longer
  // recognise its own tag.
  const std::string etag = "\"e\xe9t\x80\xff\"";
  Exchange cut = Tagged(Answer(206, "", "bytes 0-4999/5000"), etag);
  cut.body = {{Pattern(2000), 0}};
  cut.failAt = Step::Read;
  cut.failAfterChunks = 1;
  http.script = {cut, cut, cut, cut};
  EXPECT_EQ(transfer.ContinueRemoteFile(0, kBase, L"new.ex_", kLocal, 5000), 1);
  EXPECT_EQ(Kept(), etag);

  events.clear();
  http.script = {Tagged(Answer(206, Pattern(3000, 2000), "bytes 2000-4999/5000"), etag)};
  EXPECT_EQ(transfer.ContinueRemoteFile(0, kBase, L"new.ex_", kLocal, 5000), 0);
  EXPECT_THAT(Matching("header"),
              ElementsAre("header Range:bytes=2000-4999", "header If-Range:" + etag));
  EXPECT_EQ(Local(), Pattern(5000));
}

// --- the payload limit -----------------------------------------------------------

// A size above the limit, probed or given, is refused before any ranged
// request; the part file and its validator go. No retry.
TEST_F(ContinueTest, SizeAboveTheLimitIsRefusedBeforeTheDownload) {
  transfer.SetPayloadLimit(4096);
  struct Case {
    const char* name;
    std::uint64_t given;  // 0: probed
  };
  const Case cases[] = {{"probed", 0}, {"given", 1000000000000ull}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    files.files[kLocal] = Pattern(3000);
    files.files[kValidator] = "\"v1\"";
    Exchange probe = Answer(200, "");
    probe.contentLength = "1000000000000";
    // The second answer is there for a ranged request that must not come. When the size is given,
    // no probe is sent either and both answers stay unused.
    http.script = {probe, Answer(206, Pattern(5000), "bytes 0-4999/5000")};
    const std::string logBefore = log.Text();
    EXPECT_EQ(transfer.ContinueRemoteFile(0, kBase, L"new.ex_", kLocal, c.given),
              ITransfer::kResultTooLarge);
    EXPECT_THAT(Matching("header Range"), IsEmpty());
    EXPECT_EQ(Local(), "<missing>");
    EXPECT_EQ(Kept(), std::nullopt);
    EXPECT_EQ(log.Text().substr(logBefore.size()),
              "Payload refused: 1000000000000 bytes, more than the 4096 allowed.\n");
  }
  // At the limit it is downloaded.
  http.script = {Answer(206, Pattern(4096), "bytes 0-4095/4096")};
  EXPECT_EQ(transfer.ContinueRemoteFile(0, kBase, L"new.ex_", kLocal, 4096), 0);
  EXPECT_EQ(Local(), Pattern(4096));
}

// A server that sends more than it said: no byte past the limit is written,
// and what came goes.
TEST_F(DownloadTest, BodyGrowingPastTheLimitIsCutOffAndRemoved) {
  transfer.SetPayloadLimit(4096);
  for (std::int32_t resume : {0, 1}) {
    SCOPED_TRACE(resume);
    events.clear();
    files.largest = 0;
    Exchange overlong = Answer(200, "");
    // Without a Content-Length the answer cannot be refused in advance, so the check made while
    // the body arrives is the one under test.
    overlong.contentLength.reset();
    overlong.body = {{Pattern(3000), 0}, {Pattern(3000, 3000), 0}, {Pattern(3000, 6000), 0}};
    http.script = {overlong};
    // Said to be 4000 bytes, it sends on.
    EXPECT_EQ(transfer.DownloadRemoteFile(resume, 0, kBase, L"new.ex_", kLocal, 4000),
              ITransfer::kResultTooLarge);
    EXPECT_EQ(Local(), "<missing>");
    // The first chunk fits and is written. The second would bring the file to 6000 bytes, so it is
    // refused as a whole and not cut to the 1096 that still fit.
    EXPECT_EQ(files.largest, 3000u);
    EXPECT_EQ(Matching("session").size(), 1u);
  }
  EXPECT_EQ(log.Text(),
            "Payload refused: more than the 4096 bytes allowed came.\n"
            "Payload refused: more than the 4096 bytes allowed came.\n");
}

// A body whose length says it would take the file past the limit is not begun.
TEST_F(ContinueTest, BodyAnnouncedPastTheLimitIsNotBegun) {
  transfer.SetPayloadLimit(4096);
  struct Case {
    const char* name;
    Exchange answer;
    const char* line;
  };
  // The given size of 4000 is within the limit, so the check before the request passes and the
  // answer's Content-Length must trigger the refusal. For a whole file that length counts alone;
  // for a continued part the bytes already there are added, 1000 + 3097 = 4097.
  Exchange whole = Answer(200, Pattern(1000));
  whole.contentLength = "1048576";
  Exchange rest = Answer(206, Pattern(3000, 1000), "bytes 1000-3999/4000");
  rest.contentLength = "3097";  // from byte 1000: one byte past the limit
  const Case cases[] = {
      {"whole file", whole, "Payload refused: 1048576 bytes, more than the 4096 allowed.\n"},
      {"the rest of the part", rest, "Payload refused: 4097 bytes, more than the 4096 allowed.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    files.files[kLocal] = Pattern(1000);
    files.files[kValidator] = "\"v1\"";
    http.script = {Tagged(c.answer, "\"v1\"")};
    const std::string logBefore = log.Text();
    EXPECT_EQ(transfer.ContinueRemoteFile(0, kBase, L"new.ex_", kLocal, 4000),
              ITransfer::kResultTooLarge);
    EXPECT_THAT(Matching("available"), IsEmpty());
    EXPECT_EQ(Local(), "<missing>");
    EXPECT_EQ(Kept(), std::nullopt);
    EXPECT_EQ(log.Text().substr(logBefore.size()), c.line);
  }
}

// A part file longer than the limit, left by an earlier start, starts afresh.
TEST_F(DownloadTest, LocalFileLongerThanTheLimitStartsAfresh) {
  // With no limit set, a file that is too long would stay and use up the tries. Past the limit it
  // is not resumed at all: the 6000 bytes are dropped and the range starts at 0.
  transfer.SetPayloadLimit(4096);
  files.files[kLocal] = Pattern(6000);
  http.script = {Answer(206, Pattern(1000), "bytes 0-999/1000")};
  EXPECT_EQ(transfer.DownloadRemoteFile(1, 0, kBase, L"new.ex_", kLocal, 1000), 0);
  EXPECT_THAT(Matching("header"), ElementsAre("header Range:bytes=0-999"));
  EXPECT_EQ(Local(), Pattern(1000));
}

// --- the deadline -------------------------------------------------------------

TEST_F(DownloadTest, EachRequestGetsWhatIsLeftOfTheDeadline) {
  clock.now = 4294967000u;  // the deadline lies past the tick count's wrap
  // The sum wraps to 14704, a smaller number than the clock's, so comparing the two directly would
  // call the deadline past. The unsigned difference still gives the 15000 ms that are left, and
  // 10000 after the clock has moved on by 5000.
  transfer.SetDeadline(4294967000u + 15000);
  std::wstring text;
  http.script = {Answer(200, "1.0.2.0")};
  EXPECT_EQ(transfer.FetchRemoteText(kBase, L"a", 1, text), 0);
  EXPECT_EQ(text, L"1.0.2.0");
  clock.now += 5000;
  http.script = {Answer(200, Pattern(10)), Answer(206, Pattern(10), "bytes 0-9/10")};
  EXPECT_EQ(transfer.DownloadRemoteFile(0, 0, kBase, L"new.ex_", kLocal, 0), 0);
  EXPECT_THAT(Matching("time limit"),
              ElementsAre("time limit 15000", "time limit 10000", "time limit 10000"));
  EXPECT_EQ(Local(), Pattern(10));
}

TEST_F(DownloadTest, PastTheDeadlineNothingIsOpenedAndNothingRetried) {
  transfer.SetDeadline(1000);
  // Reaching the deadline exactly counts as past it: nothing is left to give to a request. None of
  // the three calls below opens even a session.
  clock.now = 1000;
  http.script = {Answer(200, "1.0.2.0")};
  std::wstring text;
  const auto timeout = static_cast<std::int32_t>(platform::kHttpErrorTimeout);
  EXPECT_EQ(transfer.FetchRemoteText(kBase, L"a", 1, text), timeout);
  EXPECT_EQ(transfer.DownloadRemoteFile(0, 0, kBase, L"new.ex_", kLocal, 0), timeout);
  EXPECT_EQ(transfer.ContinueRemoteFile(0, kBase, L"new.ex_", kLocal, 10), timeout);
  EXPECT_THAT(events, IsEmpty());
}

// A link that delivers too slowly: the step the deadline cuts short ends the
// call without further tries, and the part file keeps what came.
TEST_F(ContinueTest, DeadlineCutsAStalledBodyShortAndKeepsThePart) {
  transfer.SetDeadline(15000);
  Exchange slow = Tagged(Answer(206, "", "bytes 0-4999/5000"), "\"v1\"");
  // The first chunk takes 100 ms, which leaves 14900; the second would need 20000, so the wait for
  // it is what the deadline ends. Only the first 1000 bytes are written.
  slow.body = {{Pattern(1000), 100}, {Pattern(1000, 1000), 20000}, {Pattern(3000, 2000), 0}};
  http.script = {slow, Answer(206, Pattern(5000), "bytes 0-4999/5000")};
  const std::string logBefore = log.Text();
  EXPECT_EQ(transfer.ContinueRemoteFile(0, kBase, L"new.ex_", kLocal, 5000),
            static_cast<std::int32_t>(platform::kHttpErrorTimeout));
  EXPECT_EQ(Local(), Pattern(1000));
  EXPECT_EQ(Kept(), "\"v1\"");
  // A time-out from a single step is normally retried. Here the deadline itself is spent, so the
  // good second answer is not requested.
  EXPECT_EQ(Matching("session").size(), 1u);
  EXPECT_EQ(log.Text().substr(logBefore.size()), "Data not available. 12002\n");
}

TEST_F(DownloadTest, ThrottlePauseNeverRunsPastTheDeadline) {
  transfer.SetDeadline(25);
  Exchange fast = Answer(206, "", "bytes 0-99999/100000");
  // By the limit of 1 MiB/s this chunk calls for the same 30 ms pause as in the throttle test, but
  // 20 of the 25 ms are already gone when it arrives.
  fast.body = {{Pattern(52428), 20}, {Pattern(47572, 52428), 0}};
  http.script = {fast};
  transfer.DownloadRemoteFile(0, 1, kBase, L"new.ex_", kLocal, 100000);
  ASSERT_FALSE(clock.sleeps.empty());
  EXPECT_EQ(clock.sleeps.front(), 5u);  // 30 ms by the limit, 5 left of the deadline
}

}  // namespace
