// Version records read from ELF files on disk, looked up with the shared
// walker (platform/common/VersionRecord.h), and the user's language from the locale.
#include "platform/VersionInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/common/Text.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/VersionRecord.h"

namespace platform {
namespace {

// Files larger than this are not executables we would ever ask.
constexpr std::uint64_t kMaxImageSize = 512ull * 1024 * 1024;

// Low byte first: BD 04 gives 0x04BD. Nothing is checked here, so callers must have made sure that
// `at + 1` is inside the span; Read32 and Read64 build on this and need 4 and 8 bytes.
std::uint16_t Read16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
std::uint32_t Read32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(Read16(bytes, at)) |
         (static_cast<std::uint32_t>(Read16(bytes, at + 2)) << 16);
}
std::uint64_t Read64(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint64_t>(Read32(bytes, at)) |
         (static_cast<std::uint64_t>(Read32(bytes, at + 4)) << 32);
}

// True when [offset, offset + size) lies inside `total` without overflow.
bool Fits(std::uint64_t offset, std::uint64_t size, std::uint64_t total) {
  // Adding would wrap: offset 10 with size 2^64 - 5 sums to 5 and would pass for a total of 100.
  // Here the size is compared with the 90 bytes left and refused. The first test keeps the
  // subtraction from going below zero.
  return offset <= total && size <= total - offset;
}

// The fields needed from a section header, widened so that 32-bit and 64-bit files share the code
// after Header().
struct SectionHeader {
  std::uint32_t name = 0;
  std::uint32_t type = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
};

// Finds sections by name in an ELF image held in memory. It keeps only a view, so the image must
// outlive it and the spans Find() returns. Open() must have returned true before Find() is called:
// it fills in the table's position and count, which Find() and Header() rely on.
class ElfView {
 public:
  explicit ElfView(std::span<const std::uint8_t> image) : m_image(image) {}

  bool Open() {
    if (m_image.size() < 16) return false;
    if (m_image[0] != 0x7F || m_image[1] != 'E' || m_image[2] != 'L' || m_image[3] != 'F') {
      return false;
    }
    if (m_image[5] != 1) return false;  // little-endian only
    // Byte 4 is the file class: 2 for 64-bit, 1 for 32-bit. The two classes place the section
    // table fields at different offsets, so each branch checks its own header size before reading
    // them.
    if (m_image[4] == 2) {
      m_is64 = true;
      if (m_image.size() < 64) return false;
      m_sectionOffset = Read64(m_image, 0x28);
      m_entrySize = Read16(m_image, 0x3A);
      m_count = Read16(m_image, 0x3C);
      m_nameIndex = Read16(m_image, 0x3E);
      // Entries may be larger than the known header but not smaller, since Header() reads fields
      // at fixed offsets and steps by the size the file gives.
      if (m_entrySize < 64) return false;
    } else if (m_image[4] == 1) {
      m_is64 = false;
      if (m_image.size() < 52) return false;
      m_sectionOffset = Read32(m_image, 0x20);
      m_entrySize = Read16(m_image, 0x2E);
      m_count = Read16(m_image, 0x30);
      m_nameIndex = Read16(m_image, 0x32);
      if (m_entrySize < 40) return false;
    } else {
      return false;
    }
    if (m_sectionOffset == 0) return false;
    // Extended numbering: the real count and name index live in section 0.
    if (m_count == 0 || m_nameIndex == 0xFFFF) {
      // The count may still be 0 here, and the normal index check would then refuse even section
      // 0; hence `ignoreCount`. Section 0 holds the real count in its size field and the name
      // table's index in its link field.
      const std::optional<SectionHeader> first = Header(0, true);
      if (!first) return false;
      if (m_count == 0) m_count = first->size;
      if (m_nameIndex == 0xFFFF) m_nameIndex = first->link;
    }
    if (m_count == 0 || m_nameIndex >= m_count) return false;
    // An extended count can be any 64-bit value, so the product may wrap and pass the first test.
    // The second limits the count to the image size, and with an entry size of at most 65535 the
    // product then cannot wrap.
    return Fits(m_sectionOffset, m_count * static_cast<std::uint64_t>(m_entrySize),
                m_image.size()) &&
           m_count <= m_image.size();
  }

  std::optional<SectionHeader> Header(std::uint64_t index, bool ignoreCount = false) const {
    if (!ignoreCount && index >= m_count) return std::nullopt;
    const std::uint64_t at = m_sectionOffset + index * m_entrySize;
    if (!Fits(at, m_is64 ? 64 : 40, m_image.size())) return std::nullopt;
    const auto base = static_cast<std::size_t>(at);
    SectionHeader header;
    header.name = Read32(m_image, base);
    header.type = Read32(m_image, base + 4);
    if (m_is64) {
      header.offset = Read64(m_image, base + 24);
      header.size = Read64(m_image, base + 32);
      header.link = Read32(m_image, base + 40);
    } else {
      header.offset = Read32(m_image, base + 16);
      header.size = Read32(m_image, base + 20);
      header.link = Read32(m_image, base + 24);
    }
    return header;
  }

  // Returns a view of the first section with this name. It is empty-handed both when no section
  // matches and when a matching one points outside the image.
  std::optional<std::span<const std::uint8_t>> Find(std::string_view wanted) const {
    const std::optional<SectionHeader> names = Header(m_nameIndex);
    if (!names || !Fits(names->offset, names->size, m_image.size())) return std::nullopt;
    const std::span<const std::uint8_t> table = m_image.subspan(
        static_cast<std::size_t>(names->offset), static_cast<std::size_t>(names->size));
    // Section 0 is the reserved null entry, so the search starts at 1.
    for (std::uint64_t i = 1; i < m_count; ++i) {
      const std::optional<SectionHeader> section = Header(i);
      if (!section) return std::nullopt;
      constexpr std::uint32_t kNoBits = 8;
      // A no-bits section occupies no space in the file, so its offset and size describe nothing
      // that could be returned.
      if (section->type == kNoBits || section->name >= table.size()) continue;
      const std::size_t start = section->name;
      const auto* begin = table.data() + start;
      // The search for the closing zero stops at the end of the name table, so an unterminated
      // name is skipped instead of being read past the table.
      const auto* zero =
          static_cast<const std::uint8_t*>(std::memchr(begin, 0, table.size() - start));
      if (zero == nullptr) continue;
      const std::string_view name(reinterpret_cast<const char*>(begin),
                                  static_cast<std::size_t>(zero - begin));
      if (name != wanted) continue;
      if (!Fits(section->offset, section->size, m_image.size())) return std::nullopt;
      return m_image.subspan(static_cast<std::size_t>(section->offset),
                             static_cast<std::size_t>(section->size));
    }
    return std::nullopt;
  }

 private:
  std::span<const std::uint8_t> m_image;
  bool m_is64 = false;
  std::uint64_t m_sectionOffset = 0;
  std::uint64_t m_entrySize = 0;
  std::uint64_t m_count = 0;
  std::uint64_t m_nameIndex = 0;
};

bool ReadWholeFile(const std::wstring& path, std::vector<std::uint8_t>& bytes) {
  const UniqueFd file(open(ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) return false;
  const int fd = file.Get();
  struct stat info {};
  // The size is checked before the buffer is made, so a huge file costs no memory.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<std::uint64_t>(info.st_size) <= kMaxImageSize;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    // The file may have shrunk since fstat; the unread tail is cut off so that its zero bytes do
    // not pass for content.
    bytes.resize(done);
  }
  return ok;
}

bool RecordOfFile(const std::wstring& path, std::vector<std::uint8_t>& record) {
  std::vector<std::uint8_t> image;
  return ReadWholeFile(path, image) && ExtractVersionRecord(image, record);
}

class LinuxVersionInfo final : public IVersionInfo {
 public:
  std::uint32_t GetVersionInfoSize(const std::wstring& path) override {
    std::vector<std::uint8_t> record;
    if (!RecordOfFile(path, record)) return 0;
    // The record's length comes from a 16-bit field, so the cast loses nothing. A result of 0
    // means that no record was found.
    return static_cast<std::uint32_t>(record.size());
  }

  bool GetVersionInfo(const std::wstring& path, std::uint32_t size,
                      std::vector<std::uint8_t>& buffer) override {
    std::vector<std::uint8_t> record;
    if (!RecordOfFile(path, record)) return false;
    // The file may have changed since its size was asked: copy what fits.
    if (record.size() > size) record.resize(size);
    buffer = std::move(record);
    return true;
  }

  bool QueryVersionValue(std::span<const std::uint8_t> block, const std::wstring& subBlock,
                         std::span<const std::uint8_t>& value) override {
    return QueryRecordValue(block, subBlock, value);
  }

  std::uint16_t GetUserDefaultLangID() override {
    // The usual POSIX precedence, with an empty variable counting as unset. The first one set
    // decides, even if its locale is unknown and ends in the default.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value != nullptr && *value != '\0') return LangIdFromLocaleName(value);
    }
    return LangIdFromLocaleName("");
  }
};

}  // namespace

bool ExtractVersionRecord(std::span<const std::uint8_t> image, std::vector<std::uint8_t>& record) {
  ElfView elf(image);
  if (!elf.Open()) return false;
  const std::optional<std::span<const std::uint8_t>> section = elf.Find(kVersionSectionName);
  if (!section || section->size() < 6) return false;
  // The record states its own length in its first two bytes; section bytes beyond it are not
  // copied.
  const std::size_t length = Read16(*section, 0);
  if (length < 6 || length > section->size()) return false;
  record.assign(section->begin(), section->begin() + static_cast<std::ptrdiff_t>(length));
  return true;
}

std::uint16_t LangIdFromLocaleName(const std::string& locale) {
  // language[_territory][.codeset][@modifier]
  std::string name = locale.substr(0, locale.find_first_of(".@"));
  std::string language = name.substr(0, name.find('_'));
  std::string territory =
      name.find('_') == std::string::npos ? "" : name.substr(name.find('_') + 1);
  struct Entry {
    const char* language;
    const char* territory;  // "" matches any
    std::uint16_t id;
  };
  static constexpr Entry kTable[] = {
      {"ko", "", 0x0412},   {"en", "GB", 0x0809}, {"en", "AU", 0x0C09}, {"en", "CA", 0x1009},
      {"en", "", 0x0409},   {"ja", "", 0x0411},   {"zh", "TW", 0x0404}, {"zh", "HK", 0x0C04},
      {"zh", "", 0x0804},   {"de", "AT", 0x0C07}, {"de", "CH", 0x0807}, {"de", "", 0x0407},
      {"fr", "CA", 0x0C0C}, {"fr", "BE", 0x080C}, {"fr", "", 0x040C},   {"es", "MX", 0x080A},
      {"es", "", 0x0C0A},   {"it", "", 0x0410},   {"pt", "BR", 0x0416}, {"pt", "", 0x0816},
      {"ru", "", 0x0419},   {"nl", "", 0x0413},   {"pl", "", 0x0415},   {"tr", "", 0x041F},
      {"sv", "", 0x041D},   {"vi", "", 0x042A},   {"th", "", 0x041E},   {"uk", "", 0x0422},
  };
  // The first match wins, so rows with a territory must stand before the general row of their
  // language. "en_GB.UTF-8" gives 0x0809, while "en_NZ" passes the GB, AU and CA rows and gets
  // 0x0409.
  for (const Entry& entry : kTable) {
    if (language == entry.language && (*entry.territory == '\0' || territory == entry.territory)) {
      return entry.id;
    }
  }
  return 0x0409;
}

IVersionInfo& SystemVersionInfo() {
  static LinuxVersionInfo versionInfo;
  return versionInfo;
}

}  // namespace platform
