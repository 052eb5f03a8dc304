/*
 * Turns the outcome of loading a byte buffer into one text line that can be compared with a stored
 * one. The control's own picture and then its frames, in index order, feed one running hash, so
 * their order counts as well as their pixels.
 */
#include "controls/gif/GifPicture.h"
#include "tests/controls/GifFixtures.h"

#include <cstdint>
#include <iomanip>
#include <sstream>

namespace giftest {

namespace {

// FNV-1a over each decoded picture's size, place and premultiplied pixels, so
// that a summary names what was decoded, not only that something was.
class PixelDigest {
 public:
  void Add(const platform::CPicture* picture) {
    // A null picture still adds one word, so its absence changes the digest.
    if (picture == nullptr) return Word(0xFFFFFFFFu);
    Word(static_cast<std::uint32_t>(picture->PixelWidth()));
    Word(static_cast<std::uint32_t>(picture->PixelHeight()));
    Word(static_cast<std::uint32_t>(picture->ImageLeft()));
    Word(static_cast<std::uint32_t>(picture->ImageTop()));
    for (int y = 0; y < picture->PixelHeight(); ++y)
      for (int x = 0; x < picture->PixelWidth(); ++x) Word(picture->GetArgb(x, y));
  }
  std::uint32_t Value() const { return m_hash; }

 private:
  void Word(std::uint32_t word) {
    // Lowest byte first, whatever the host's byte order: 0x12345678 goes in as 78, 56, 34, 12.
    for (int i = 0; i < 4; ++i) {
      m_hash ^= (word >> (8 * i)) & 0xFFu;
      m_hash *= 16777619u;
    }
  }
  std::uint32_t m_hash = 2166136261u;
};

}  // namespace

std::string DescribeLoad(const std::vector<std::uint8_t>& input) {
  CGifPicture loaded;
  // A failed load does not return early; the line also records what the control holds afterwards.
  const bool ok = loaded.LoadFromMemory(input.data(), input.size());
  PixelDigest digest;
  digest.Add(loaded.Picture());
  for (std::size_t i = 0; i < loaded.FrameCount(); ++i) digest.Add(loaded.Frame(i).picture.get());
  std::ostringstream text;
  // std::hex persists, so the decimal counts must precede it; a digest of 0xAB prints as 000000ab.
  text << "load " << (ok ? "true" : "false") << " gif " << loaded.IsGif() << " frames "
       << loaded.FrameCount() << " picture " << (loaded.Picture() != nullptr) << " size "
       << loaded.Width() << "x" << loaded.Height() << " pixels " << std::hex << std::setw(8)
       << std::setfill('0') << digest.Value() << "\n";
  return text.str();
}

}  // namespace giftest
