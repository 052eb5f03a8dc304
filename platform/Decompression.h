#pragma once
// Decoding the update's smaller forms of the published program: a zstd frame
// of the whole program, or a delta, a zstd frame made against the bytes of an
// earlier program as its reference ("zstd --patch-from"). Written once over
// libzstd for every backend (platform/common/ZstdDecode.cpp).
//
// Memory stays bounded by the reference, the frame's declared content size
// and a fixed few hundred KiB: a frame that does not declare its size, or
// declares more than `maxSize`, is refused before anything is decoded, and so
// is one whose window is larger than kMaxWindowLog allows. Any thread.
#include <cstdint>
#include <span>

#include "platform/FileSystem.h"

namespace platform {

enum class DecodeResult {
  Done,         // `output` holds the whole frame's content, and nothing else
  Corrupt,      // not one whole valid zstd frame (a checksum that fails included)
  TooLarge,     // no declared size, or more than allowed
  ReadFailed,   // `input` could not be read (`error` says why)
  WriteFailed,  // `output` could not be written (`error` says why)
  NoMemory,     // the decoder's memory could not be had
};

// The largest window a delta may use: 2^27 bytes, what "zstd --long=27" makes.
inline constexpr int kMaxWindowLog = 27;

// Decodes the one zstd frame `input` holds, from its start, into `output`,
// written from its start and cut to the decoded length. `reference` is the
// earlier program a delta was made against, empty for a frame of the whole
// program. `written` is the decoded length.
DecodeResult DecodeZstd(IFile& input, IFile& output, std::span<const std::uint8_t> reference,
                        std::uint64_t maxSize, std::uint64_t& written, std::uint32_t& error);

}  // namespace platform
