#pragma once
// The channel between the HTTP client and the worker process of one request
// (CurlHttp.h): a connected Unix stream socket carrying frames, each a 32-bit
// length and that many bytes. Both ends are this same program, so numbers and
// wide characters travel in the machine's own byte order and width. Backend
// code only.
//
// A frame that cannot be sent or received whole (the other end is gone, or
// sent a frame larger than kCurlFrameLimit) makes the call fail: a broken
// channel is never read further. The client's calls may carry a deadline: a
// frame not through by then ends the call as late, since a worker that stopped
// (a debugger, SIGSTOP) would otherwise hold the client for ever.
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// Far above any frame either end makes (a body frame is at most the worker's
// body buffer, a header line or URL a few kilobytes).
inline constexpr std::uint32_t kCurlFrameLimit = 64u * 1024 * 1024;

// The conversation, in this order, one request a worker:
//   worker  hello: 0, or CURLE_FAILED_INIT and why libcurl could not be loaded
//   client  request: user agent, URL, secure (1/0), refresh (1/0), has a time limit (1/0),
//           its milliseconds, the number of header lines, each line's bytes
//   worker  started: a result (the request is on its way)
//   worker  head: a result, the status code, then for each HttpHeader in its
//           order: present (1/0) and the value's bytes
//   client  more (any frame), as often as it wants body bytes
//   worker  body: a result and the next body bytes, at least one; none once
//           the body has ended
// A result: ok (1/0), the error code, and for a failure whose cause lies on
// this machine that cause in words (empty otherwise). After a failed result
// the worker sends nothing more.

// Builds a frame's bytes.
class CFrameWriter {
 public:
  CFrameWriter& Number(std::uint32_t value) {
    m_bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    return *this;
  }
  CFrameWriter& Bytes(std::string_view bytes) {
    Number(static_cast<std::uint32_t>(bytes.size()));
    m_bytes.append(bytes);
    return *this;
  }
  const std::string& Get() const { return m_bytes; }

 private:
  std::string m_bytes;
};

// Reads a frame's bytes in the order they were written. A read past the end
// gives 0 or empty and marks the frame bad.
class CFrameReader {
 public:
  CFrameReader() = default;
  explicit CFrameReader(std::string bytes) : m_bytes(std::move(bytes)) {}

  std::uint32_t Number() {
    std::uint32_t value = 0;
    if (m_bytes.size() - m_at < sizeof value) return (m_bad = true), 0;
    std::memcpy(&value, m_bytes.data() + m_at, sizeof value);
    m_at += sizeof value;
    return value;
  }
  std::string_view Bytes() {
    const std::uint32_t size = Number();
    if (m_bytes.size() - m_at < size) return (m_bad = true), std::string_view();
    const std::string_view bytes(m_bytes.data() + m_at, size);
    m_at += size;
    return bytes;
  }
  bool Bad() const { return m_bad; }

 private:
  std::string m_bytes;
  std::size_t m_at = 0;
  bool m_bad = false;
};

// A point on the steady clock by which a frame must be through; none: no limit.
using ChannelDeadline = std::optional<std::chrono::steady_clock::time_point>;

enum class ChannelResult { Done, Broken, Late };

namespace curlchannel {

// Waits until `fd` is ready for `events`; false once `deadline` has passed first.
inline bool WaitReady(int fd, short events, const ChannelDeadline& deadline) {
  if (!deadline) return true;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry = {fd, events, 0};
    const int ready =
        poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
    if (ready > 0) return true;  // an error or hang-up shows in the call that follows
    if (ready < 0 && errno != EINTR) return true;
  }
}

inline ChannelResult SendAll(int fd, const char* data, std::size_t size,
                             const ChannelDeadline& deadline) {
  const int flags = MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
  while (size > 0) {
    if (!WaitReady(fd, POLLOUT, deadline)) return ChannelResult::Late;
    const ssize_t sent = send(fd, data, size, flags);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent <= 0) return ChannelResult::Broken;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return ChannelResult::Done;
}

inline ChannelResult ReceiveAll(int fd, char* data, std::size_t size,
                                const ChannelDeadline& deadline) {
  const int flags = deadline ? MSG_DONTWAIT : 0;
  while (size > 0) {
    if (!WaitReady(fd, POLLIN, deadline)) return ChannelResult::Late;
    const ssize_t got = recv(fd, data, size, flags);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return ChannelResult::Broken;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return ChannelResult::Done;
}

}  // namespace curlchannel

inline ChannelResult SendFrame(int fd, const CFrameWriter& frame, const ChannelDeadline& deadline) {
  const std::string& bytes = frame.Get();
  const auto size = static_cast<std::uint32_t>(bytes.size());
  const ChannelResult head =
      curlchannel::SendAll(fd, reinterpret_cast<const char*>(&size), sizeof size, deadline);
  if (head != ChannelResult::Done) return head;
  return curlchannel::SendAll(fd, bytes.data(), bytes.size(), deadline);
}

inline bool SendFrame(int fd, const CFrameWriter& frame) {
  return SendFrame(fd, frame, std::nullopt) == ChannelResult::Done;
}

// Broken at the end of the channel, on an error or an oversized frame.
inline ChannelResult ReceiveFrame(int fd, CFrameReader& frame, const ChannelDeadline& deadline) {
  std::uint32_t size = 0;
  const ChannelResult head =
      curlchannel::ReceiveAll(fd, reinterpret_cast<char*>(&size), sizeof size, deadline);
  if (head != ChannelResult::Done) return head;
  if (size > kCurlFrameLimit) return ChannelResult::Broken;
  std::string bytes(size, '\0');
  const ChannelResult body = curlchannel::ReceiveAll(fd, bytes.data(), size, deadline);
  if (body != ChannelResult::Done) return body;
  frame = CFrameReader(std::move(bytes));
  return ChannelResult::Done;
}

// False at the end of the channel, on an error or an oversized frame.
inline bool ReceiveFrame(int fd, CFrameReader& frame) {
  return ReceiveFrame(fd, frame, std::nullopt) == ChannelResult::Done;
}

}  // namespace platform
