#pragma once
// The GIF block walk: tells a GIF stream from other bytes, measures its blocks
// in place and cuts an animation into one complete GIF stream per frame. Bytes
// only: no decoding, no drawing, no threads.
//
// Contract:
// - `Begin` keeps a pointer to the caller's bytes until `End` (or the next
//   `Begin`); the caller keeps them alive meanwhile. Every read stays inside
//   [data, data + size).
// - Counting (`SkipFrame`) and cutting (`TakeNextFrame`) follow one grammar, so
//   both stop at the same place. When either finds no frame, `Result()` names
//   why, as a decoder names its errors; after a frame it is `Ok`.
// - A frame stream is the input's header, logical screen descriptor and global
//   colour table, the frame's blocks as they stand, and a trailer byte: no
//   field is rewritten.
// - One walk belongs to one thread at a time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

enum class GifBlockKind {
  Unrecognised = 0,
  Application = 1,
  Comment = 2,
  GraphicControl = 3,
  PlainText = 4,
  Image = 5,
  Trailer = 6,
};

enum class GifWalkResult {
  Ok = 0,
  NotStarted,         // no input: before `Begin`, after `End` or a refused `Begin`
  NotGif,             // no "GIF87a" or "GIF89a" signature
  TooLarge,           // 2^31 bytes or more: offsets are signed 32-bit
  ShortHeader,        // header, logical screen descriptor or global colour table cut short
  EndOfData,          // the input ends where the next block would start
  Trailer,            // the trailer ends the frames
  UnrecognisedBlock,  // a byte that starts no known block, or an extension of unknown label
  BlockPastEnd,       // a block's fixed part or sub-block chain reaches past the input
};

// One frame as a complete GIF stream, with what was read about it. Position
// and size come from the image descriptor (0 for a plain-text frame); delay
// and disposal from the frame's first graphic control extension (0 without).
struct GifFrameStream {
  std::vector<std::uint8_t> bytes;
  std::int32_t delay = 0;  // hundredths of a second, as in the stream
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t disposal = 0;  // 0-7
  bool interlaced = false;    // rows stored in four passes
};

// The pixels a decoder goes through to obtain the part of `frame` inside a
// `screenWidth` x `screenHeight` logical screen: whole rows of the image, in
// the order they are stored, up to the last row the screen shows (for an
// interlaced image the earlier passes come first). It bounds both the work of
// decoding the frame and the memory of what is kept of it.
std::int64_t PixelsToDecode(const GifFrameStream& frame, std::int32_t screenWidth,
                            std::int32_t screenHeight);

// True when `data` starts with "GIF87a" or "GIF89a". Other versions are left
// to the general picture decoder, which refuses them.
bool HasGifSignature(const std::uint8_t* data, std::size_t size);

class CGifWalk {
 public:
  // Reads the header and the logical screen descriptor and places the walk at
  // the first block. Anything but `Ok` leaves the walk without input.
  GifWalkResult Begin(const std::uint8_t* data, std::size_t size);
  // Back to the first block.
  void Rewind();
  // Forgets the input.
  void End();
  bool IsWalking() const { return m_data != nullptr; }

  std::int32_t ScreenWidth() const { return m_width; }
  std::int32_t ScreenHeight() const { return m_height; }
  std::int32_t GlobalTableSize() const { return m_globalTableSize; }
  std::int32_t Position() const { return m_parsePos; }

  // Kind of the block at the current position; `Unrecognised` without input
  // or at the end of the input.
  GifBlockKind ClassifyBlock() const;
  // Length of the block at the current position through its terminator: > 0
  // when it lies wholly inside the input, -1 otherwise.
  std::int32_t BlockLength() const;
  // Moves past the next frame; false when there is none (see `Result`). With
  // `measured`, also reads what the frame's blocks say, as `TakeNextFrame`
  // would (its `bytes` left empty): every frame's cost is known before any is
  // cut or decoded.
  bool SkipFrame(GifFrameStream* measured = nullptr);
  // The next frame as a complete GIF stream; none when there is none (see
  // `Result`).
  std::optional<GifFrameStream> TakeNextFrame();
  // Why the last `Begin`, `SkipFrame` or `TakeNextFrame` found nothing.
  GifWalkResult Result() const { return m_result; }

 private:
  // The grammar of one frame, shared by counting and cutting: steps over it,
  // reads its fields into `frame` and its first byte's offset into `start`.
  bool StepOverFrame(GifFrameStream& frame, std::int32_t& start);
  bool StepOverBlock();
  // Steps over `Application` and `Comment` blocks; false on a failed step.
  bool StepOverExtensions(bool alsoGraphicControl);
  // Ends a frame search: records why, returns false.
  bool Stop(GifWalkResult why);
  // The reason the block at the current position ends a walk.
  GifWalkResult WhyNoBlock() const;
  std::int32_t ChainLength(std::int64_t offset) const;

  const std::uint8_t* m_data = nullptr;
  std::int32_t m_dataSize = 0;
  std::int32_t m_parsePos = 0;
  std::int32_t m_globalTableSize = 0;
  std::int32_t m_width = 0;
  std::int32_t m_height = 0;
  GifWalkResult m_result = GifWalkResult::NotStarted;
};
