#pragma once
// A synchronous HTTP client, driven step by step: open a session with a client
// name, connect to a server name and port, open a request, add a header line,
// send, wait for the response headers, read the status and a header's text,
// then pull the body chunk by chunk. Every call blocks the calling thread until
// its step is done; nothing runs in the background between calls.
//
// Handles are objects: destroying one closes it. Callers close in the order
// request, connection, session; a request copies what it needs from its
// connection and session, so a different order is safe but never needed.
//
// Failure: a step returns false (or null) and sets `error` to a non-zero code:
// the system client's own code for network and protocol failures (a libcurl
// result code, 1..99, on Linux; the WinHTTP or system error code on Windows), or
// one of the kHttpError... values below. Success never touches `error`. When
// the cause lay on this machine (what carries the transfer could not start or
// stopped answering), the client's FailureCause() says it in words.
//
// Behaviour every backend keeps: proxy settings of the system (the
// environment on Linux, the system's proxy configuration on Windows); certificate and host-name
// checks always on for HTTPS; connect time-out 60 s; a send or receive that makes no progress for
// 30 s fails; a request given a time limit fails every step still waiting once that limit has
// passed (kHttpErrorTimeout), however the server trickles, and whatever carries the transfer: a
// client that hands the steps to a helper of its own stops waiting for it then too; no content
// decoding (the body comes as the server sent it); redirects followed, never from HTTPS to plain
// HTTP.
//
// Threading: one session and everything opened from it belong to one thread
// at a time. Separate sessions may be used on separate threads.
//
// A backend provides CreateHttpClient() and the four handle types over its
// system's HTTP client, with the behaviour and the error codes above.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Request flags.
inline constexpr std::uint32_t kHttpFlagRefresh =
    0x00000100;  // proxies must not answer from a cache
inline constexpr std::uint32_t kHttpFlagSecure = 0x00800000;  // HTTPS

// Error codes of our own; all other codes come from the backend.
inline constexpr std::uint32_t kHttpErrorInvalidParameter = 87;     // bad header line, verb, port
inline constexpr std::uint32_t kHttpErrorInsufficientBuffer = 122;  // size-first query: size is set
inline constexpr std::uint32_t kHttpErrorOutOfMemory = 8;
inline constexpr std::uint32_t kHttpErrorInvalidServerName = 12005;
inline constexpr std::uint32_t kHttpErrorIncorrectState = 12019;  // step called out of order
inline constexpr std::uint32_t kHttpErrorTimeout = 12002;  // the request's time limit has passed
inline constexpr std::uint32_t kHttpErrorHeaderNotFound = 12150;
// A header value that cannot be carried byte for byte (ERROR_NO_UNICODE_TRANSLATION).
inline constexpr std::uint32_t kHttpErrorNoByteForByte = 1113;
// The client could not start what carries a step (a process or a thread): the
// system's limit on processes, or its memory. A cause of this machine's, never
// the network's.
inline constexpr std::uint32_t kHttpErrorNoSystemResources = 1450;

// Response headers that can be read as text. ETag and LastModified are the
// validators a ranged request can name in "If-Range".
enum class HttpHeader { ContentLength, ContentRange, ETag, LastModified };

class IHttpRequest {
 public:
  virtual ~IHttpRequest() = default;  // closes the request, dropping any unread body

  // Adds one header line "Name:value" (no line end; a line end is refused).
  // Each character goes out as the one byte of its value: a header is bytes,
  // and a value read by QueryHeader goes back exactly as it came. A character
  // above U+00FF is refused (kHttpErrorInvalidParameter), and a line this
  // system cannot send byte for byte fails (kHttpErrorNoByteForByte). May be
  // called more than once before Send.
  virtual bool AddHeader(std::wstring_view line, std::uint32_t& error) = 0;
  // Bounds the whole request, before Send: from this call on, every step that
  // waits for the network (Send, ReceiveResponse, QueryDataAvailable,
  // ReadData, connecting and name resolution included) fails with
  // kHttpErrorTimeout once `milliseconds` have passed, even while bytes still
  // trickle in; a step called after that fails at once. Without it only the
  // time-outs above apply.
  virtual bool SetTimeLimit(std::uint32_t milliseconds, std::uint32_t& error) = 0;
  // Sends the request (no body).
  virtual bool Send(std::uint32_t& error) = 0;
  // Waits until the final response's headers are in. Redirects are followed here.
  virtual bool ReceiveResponse(std::uint32_t& error) = 0;
  // The response's status code, after ReceiveResponse.
  virtual bool QueryStatusCode(std::uint32_t& status, std::uint32_t& error) = 0;
  // A header's value as the server sent its bytes, one character each
  // (U+0000 to U+00FF; no decoding), so a validator with bytes 0x80-0xFF keeps
  // them; a value this system cannot give, or send back, byte for byte fails
  // (kHttpErrorNoByteForByte). Size first: with `buffer` null or `bytes` too
  // small it fails with kHttpErrorInsufficientBuffer and sets `bytes` to the
  // size needed in bytes, terminating zero included. With a large enough
  // buffer it writes the value and a terminating zero and sets `bytes` to the
  // value's size in bytes without the zero. kHttpErrorHeaderNotFound when the
  // response has no such header.
  virtual bool QueryHeader(HttpHeader header, wchar_t* buffer, std::uint32_t& bytes,
                           std::uint32_t& error) = 0;
  // Waits until body bytes can be read and reports how many can be read now
  // without waiting; 0 once the body has ended.
  virtual bool QueryDataAvailable(std::uint32_t& available, std::uint32_t& error) = 0;
  // Reads up to `count` body bytes; waits for the first one if none is ready.
  // `read` 0 means the body has ended.
  virtual bool ReadData(void* buffer, std::uint32_t count, std::uint32_t& read,
                        std::uint32_t& error) = 0;
};

class IHttpConnection {
 public:
  virtual ~IHttpConnection() = default;
  // Opens a request for `path` (starting with "/"; one is added otherwise).
  // `verb` is "GET". `flags`: kHttpFlag... values. Null on failure.
  virtual std::unique_ptr<IHttpRequest> OpenRequest(std::wstring_view verb, std::wstring_view path,
                                                    std::uint32_t flags, std::uint32_t& error) = 0;
};

class IHttpSession {
 public:
  virtual ~IHttpSession() = default;
  // Names the server; no network traffic yet. Null for an empty or malformed
  // server name.
  virtual std::unique_ptr<IHttpConnection> Connect(std::wstring_view serverName, std::uint16_t port,
                                                   std::uint32_t& error) = 0;
};

class IHttpClient {
 public:
  virtual ~IHttpClient() = default;
  // A session whose requests carry `clientName` as their user agent. Null on failure.
  virtual std::unique_ptr<IHttpSession> OpenSession(std::wstring_view clientName,
                                                    std::uint32_t& error) = 0;
  // Why the last step that the calling thread ran through this client (opening
  // a session included) failed, in words, when the cause lay on this machine
  // rather than with the network or the server ("could not start the HTTP
  // worker: Resource temporarily unavailable"); empty when it did not fail or
  // failed for the network's or the server's reasons.
  virtual std::string FailureCause() const { return {}; }
  // Gets ready for the calling thread's next session without any network
  // traffic or anything shown (the Linux client starts the worker of its first
  // request, which loads the TLS libraries meanwhile), so that the session's
  // first request goes out sooner. Optional; a failure here changes nothing:
  // the session then starts as it would have.
  virtual void Prepare() {}
};

// The real client of this platform, with the behaviour listed above. Never null.
std::unique_ptr<IHttpClient> CreateHttpClient();

}  // namespace platform
