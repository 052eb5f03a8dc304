#pragma once
// The channel between the HTTP client and its libcurl worker process: a
// connected Unix stream socket carrying frames, each a 32-bit length and that
// many bytes. The client sends one frame a step and, for every step but
// opening and closing a request, waits for the worker's one answer frame.
// Both ends are this same program, so numbers and wide characters travel in
// the machine's own byte order and width. Backend code only.
//
// A frame that cannot be sent or received whole (the other end is gone, or
// sent a frame larger than kCurlFrameLimit) makes the call fail: a broken
// channel is never read further.
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// Far above any frame either end makes (a ReadData answer is at most the
// caller's count, a header line or URL a few kilobytes).
inline constexpr std::uint32_t kCurlFrameLimit = 64u * 1024 * 1024;

enum class CurlStep : std::uint32_t {
  Open,   // id, URL, secure, refresh; no answer
  Close,  // id; no answer
  AddHeader,
  SetTimeLimit,
  Send,
  ReceiveResponse,
  QueryStatusCode,
  QueryHeader,
  QueryDataAvailable,
  ReadData,
};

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

namespace curlchannel {

inline bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

inline bool ReceiveAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace curlchannel

inline bool SendFrame(int fd, const CFrameWriter& frame) {
  const std::string& bytes = frame.Get();
  const auto size = static_cast<std::uint32_t>(bytes.size());
  return curlchannel::SendAll(fd, reinterpret_cast<const char*>(&size), sizeof size) &&
         curlchannel::SendAll(fd, bytes.data(), bytes.size());
}

// False at the end of the channel, on an error or an oversized frame.
inline bool ReceiveFrame(int fd, CFrameReader& frame) {
  std::uint32_t size = 0;
  if (!curlchannel::ReceiveAll(fd, reinterpret_cast<char*>(&size), sizeof size)) return false;
  if (size > kCurlFrameLimit) return false;
  std::string bytes(size, '\0');
  if (!curlchannel::ReceiveAll(fd, bytes.data(), size)) return false;
  frame = CFrameReader(std::move(bytes));
  return true;
}

}  // namespace platform
