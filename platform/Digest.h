#pragma once
// SHA-256 of bytes and of files, for the update's published index: it names
// a program by its digest, so a copy can tell which delta was made from its
// own bytes and whether what it rebuilt is the program the index lists. The
// digest is no signature: what decides whether a copy is installed stays the
// code signature (platform/CodeSignature.h). Written once for every backend
// (platform/common/Sha256.cpp). Any thread; a CSha256 is one thread's.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/FileSystem.h"

namespace platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

class CSha256 {
 public:
  CSha256();
  void Update(const void* data, std::size_t count);
  // The digest of everything given; the object is spent afterwards.
  Sha256Digest Final();

 private:
  void Block(const std::uint8_t* block);
  std::array<std::uint32_t, 8> m_state{};
  std::array<std::uint8_t, 64> m_buffer{};
  std::size_t m_buffered = 0;
  std::uint64_t m_length = 0;
};

// The digest of the whole file `file` from its start. False, with the
// system's code, when it cannot be read; `size` is its length in bytes.
bool Sha256OfFile(IFile& file, Sha256Digest& digest, std::uint64_t& size, std::uint32_t& error);

// Lower-case hexadecimal, 64 characters.
std::string ToHex(const Sha256Digest& digest);

}  // namespace platform
