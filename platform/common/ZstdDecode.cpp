#include <zstd.h>
#include <zstd_errors.h>

#include <memory>
#include <vector>

#include "platform/Decompression.h"

namespace platform {

namespace {

// Enough for any frame header (ZSTD_FRAMEHEADERSIZE_MAX, which only the
// library's unstable part names).
constexpr std::size_t kFrameHeaderMax = 18;

struct DCtxFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

}  // namespace

DecodeResult DecodeZstd(IFile& input, IFile& output, std::span<const std::uint8_t> reference,
                        std::uint64_t maxSize, std::uint64_t& written, std::uint32_t& error) {
  written = 0;
  if (!input.Seek(0, error)) return DecodeResult::ReadFailed;
  // The frame's header first: its declared size bounds the decoder's memory.
  std::vector<std::uint8_t> in(ZSTD_DStreamInSize());
  std::size_t have = 0;
  while (have < kFrameHeaderMax) {
    std::size_t got = 0;
    if (!input.Read(in.data() + have, in.size() - have, got, error))
      return DecodeResult::ReadFailed;
    if (got == 0) break;
    have += got;
  }
  const unsigned long long declared = ZSTD_getFrameContentSize(in.data(), have);
  if (declared == ZSTD_CONTENTSIZE_ERROR) return DecodeResult::Corrupt;
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared > maxSize) return DecodeResult::TooLarge;

  const std::unique_ptr<ZSTD_DCtx, DCtxFree> context(ZSTD_createDCtx());
  if (!context) return DecodeResult::NoMemory;
  if (ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kMaxWindowLog)))
    return DecodeResult::NoMemory;
  // The reference stays the caller's: referenced, not copied.
  if (!reference.empty() &&
      ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), reference.data(), reference.size())))
    return DecodeResult::NoMemory;

  if (!output.Seek(0, error) || !output.Truncate(0, error)) return DecodeResult::WriteFailed;
  std::vector<std::uint8_t> out(ZSTD_DStreamOutSize());
  ZSTD_inBuffer source{in.data(), have, 0};
  for (;;) {
    ZSTD_outBuffer target{out.data(), out.size(), 0};
    const std::size_t left = ZSTD_decompressStream(context.get(), &target, &source);
    if (ZSTD_isError(left)) {
      const ZSTD_ErrorCode code = ZSTD_getErrorCode(left);
      if (code == ZSTD_error_memory_allocation) return DecodeResult::NoMemory;
      if (code == ZSTD_error_frameParameter_windowTooLarge) return DecodeResult::TooLarge;
      return DecodeResult::Corrupt;
    }
    if (written + target.pos > declared) return DecodeResult::Corrupt;
    if (target.pos > 0 && !output.Write(out.data(), target.pos, error))
      return DecodeResult::WriteFailed;
    written += target.pos;
    if (left == 0) break;  // the frame is whole
    // A full output buffer may leave decoded bytes inside: call again first.
    if (source.pos == source.size && target.pos < target.size) {
      std::size_t got = 0;
      if (!input.Read(in.data(), in.size(), got, error)) return DecodeResult::ReadFailed;
      if (got == 0) return DecodeResult::Corrupt;  // the frame ends short
      source = ZSTD_inBuffer{in.data(), got, 0};
    }
  }
  // One frame and nothing after it.
  if (source.pos < source.size) return DecodeResult::Corrupt;
  std::size_t got = 0;
  if (!input.Read(in.data(), in.size(), got, error)) return DecodeResult::ReadFailed;
  if (got != 0) return DecodeResult::Corrupt;
  return written == declared ? DecodeResult::Done : DecodeResult::Corrupt;
}

}  // namespace platform
