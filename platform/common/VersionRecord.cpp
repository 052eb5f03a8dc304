// Version records in memory: the bounds-checked lookup every backend reads
// records with, and the writer that lays them out as the Windows resource
// compiler does, so the reader meets the same bytes on every platform.
#include "platform/common/VersionRecord.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/common/Text.h"

namespace platform {
namespace {

// Little-endian, low byte first whatever the host's order. There is no bounds check here: the
// caller must know that `at` and `at + 1` both lie inside `bytes`.
std::uint16_t Read16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// One record of the version block: header, key, value, children.
struct Node {
  // Offsets count from the start of the whole block, not from the parent, so they can index
  // `block` directly at any depth.
  std::size_t begin = 0;
  std::size_t end = 0;  // begin + wLength
  std::u16string key;
  std::size_t valueBegin = 0;
  std::size_t valueSize = 0;
  std::size_t childrenBegin = 0;
};

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays 40.
std::size_t Align4(std::size_t offset) { return (offset + 3) & ~static_cast<std::size_t>(3); }

// `limit` is the end of the enclosing record, so a child that claims to reach past its parent is
// refused even when the block has bytes there.
std::optional<Node> ParseNode(std::span<const std::uint8_t> block, std::size_t at,
                              std::size_t limit) {
  // `at > limit` is tested before the subtraction, which is unsigned and would wrap.
  if (limit > block.size() || at > limit || limit - at < 6) return std::nullopt;
  const std::size_t length = Read16(block, at);
  const std::size_t valueLength = Read16(block, at + 2);
  const std::uint16_t type = Read16(block, at + 4);
  // A length of at least 6 also means that `end` lies past `at`, so the sibling loop in
  // QueryRecordValue moves forward on every pass.
  if (length < 6 || length > limit - at) return std::nullopt;
  Node node;
  node.begin = at;
  node.end = at + length;
  std::size_t cursor = at + 6;
  for (;;) {
    // `cursor` moves by two only after two bytes were seen to remain, so it cannot pass `node.end`
    // and this subtraction cannot wrap.
    if (node.end - cursor < 2) return std::nullopt;  // key without its zero
    const char16_t c = Read16(block, cursor);
    cursor += 2;
    if (c == 0) break;
    node.key.push_back(c);
  }
  // The padding may fall outside the record's length when no value or child follows, so the
  // aligned offset is clamped to the end.
  node.valueBegin = std::min(Align4(cursor), node.end);
  // Type 1 is text and counts UTF-16 units, other types count bytes: a length of 8 means 16 bytes
  // for text.
  node.valueSize = type == 1 ? valueLength * 2 : valueLength;
  if (node.valueSize > node.end - node.valueBegin) return std::nullopt;
  node.childrenBegin = std::min(Align4(node.valueBegin + node.valueSize), node.end);
  return node;
}

// Folds ASCII letters only; other characters must match exactly.
char16_t FoldCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - u'a' + u'A');
  return c;
}

bool KeyEquals(const std::u16string& key, const std::u16string& wanted) {
  if (key.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (FoldCase(key[i]) != FoldCase(wanted[i])) return false;
  }
  return true;
}

class RecordWriter {
 public:
  std::vector<std::uint8_t>& bytes() { return m_bytes; }

  void Put16(std::uint16_t value) {
    m_bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    m_bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  void Put32(std::uint32_t value) {
    Put16(static_cast<std::uint16_t>(value & 0xFFFF));
    Put16(static_cast<std::uint16_t>(value >> 16));
  }
  void PutText(const std::wstring& text) {
    for (const char16_t unit : ToUtf16(text)) Put16(unit);
    Put16(0);
  }
  void Align() {
    while (m_bytes.size() % 4 != 0) m_bytes.push_back(0);
  }
  // Starts a record; returns where its length goes.
  std::size_t Begin(std::uint16_t valueLength, std::uint16_t type, const std::wstring& key) {
    // The padding comes after the previous sibling's End, so it counts in the parent's length but
    // not in the sibling's. The reader steps over it with Align4.
    Align();
    const std::size_t at = m_bytes.size();
    // Placeholder for the length, which End fills in once the contents are written.
    Put16(0);
    Put16(valueLength);
    Put16(type);
    PutText(key);
    Align();
    return at;
  }
  // Children must be ended before their parent, since the length is everything written since `at`.
  void End(std::size_t at) {
    const auto length = static_cast<std::uint16_t>(m_bytes.size() - at);
    m_bytes[at] = static_cast<std::uint8_t>(length & 0xFF);
    m_bytes[at + 1] = static_cast<std::uint8_t>(length >> 8);
  }

 private:
  std::vector<std::uint8_t> m_bytes;
};

std::uint32_t High(const std::uint16_t (&parts)[4]) {
  return (static_cast<std::uint32_t>(parts[0]) << 16) | parts[1];
}
std::uint32_t Low(const std::uint16_t (&parts)[4]) {
  return (static_cast<std::uint32_t>(parts[2]) << 16) | parts[3];
}

}  // namespace

// Walks down one key per path part. A path that is empty or only backslashes gives the root's own
// value. `value` is a view into `block`, valid only as long as those bytes are, and is left
// untouched on failure.
bool QueryRecordValue(std::span<const std::uint8_t> block, const std::wstring& subBlock,
                      std::span<const std::uint8_t>& value) {
  std::optional<Node> node = ParseNode(block, 0, block.size());
  if (!node || node->key != u"VS_VERSION_INFO") return false;
  const std::u16string path = ToUtf16(subBlock);
  std::size_t start = 0;
  while (start < path.size()) {
    if (path[start] == u'\\') {
      ++start;
      continue;
    }
    std::size_t stop = path.find(u'\\', start);
    if (stop == std::u16string::npos) stop = path.size();
    const std::u16string wanted = path.substr(start, stop - start);
    start = stop;
    std::optional<Node> found;
    std::size_t at = node->childrenBegin;
    // Aligning can carry `at` past the end, hence the first test. Fewer than 6 bytes left cannot
    // hold a header and end the list without an error.
    while (at < node->end && node->end - at >= 6) {
      const std::optional<Node> child = ParseNode(block, at, node->end);
      // Without a sound length the next sibling cannot be found, so a bad record fails the lookup
      // even if the wanted key comes later.
      if (!child) return false;
      // The first of several equal keys wins.
      if (KeyEquals(child->key, wanted)) {
        found = child;
        break;
      }
      at = Align4(child->end);
    }
    if (!found) return false;
    node = found;
  }
  value = block.subspan(node->valueBegin, node->valueSize);
  return true;
}

std::vector<std::uint8_t> BuildVersionRecord(const VersionRecordContent& content) {
  RecordWriter out;
  // 52 is the size in bytes of the thirteen Put32 values that follow; the two must change
  // together.
  const std::size_t root = out.Begin(52, 0, L"VS_VERSION_INFO");
  out.Put32(0xFEEF04BD);  // signature
  out.Put32(0x00010000);  // structure version
  out.Put32(High(content.fileVersion));
  out.Put32(Low(content.fileVersion));
  out.Put32(High(content.productVersion));
  out.Put32(Low(content.productVersion));
  out.Put32(0x3F);     // file flags mask
  out.Put32(0);        // file flags
  out.Put32(0x40004);  // VOS_NT_WINDOWS32
  out.Put32(1);        // VFT_APP
  out.Put32(0);        // subtype
  out.Put32(0);        // date, high
  out.Put32(0);        // date, low

  if (!content.tables.empty()) {
    const std::size_t stringInfo = out.Begin(0, 1, L"StringFileInfo");
    for (const VersionRecordTable& table : content.tables) {
      wchar_t key[16];
      // Eight hex digits, as in "041204B0" for 0x0412 and 0x04B0.
      std::swprintf(key, 16, L"%04X%04X", table.language, table.codePage);
      const std::size_t tableAt = out.Begin(0, 1, key);
      for (const auto& [name, value] : table.strings) {
        const std::size_t stringAt =
            out.Begin(static_cast<std::uint16_t>(value.size() + 1), 1, name);
        out.PutText(value);
        out.End(stringAt);
      }
      out.End(tableAt);
    }
    out.End(stringInfo);
  }
  if (content.writeTranslation) {
    const std::size_t varInfo = out.Begin(0, 1, L"VarFileInfo");
    // Type 0, so the length is in bytes: four for each language and code page pair.
    const std::size_t var =
        out.Begin(static_cast<std::uint16_t>(content.translations.size() * 4), 0, L"Translation");
    for (const auto& [language, codePage] : content.translations) {
      out.Put16(language);
      out.Put16(codePage);
    }
    out.End(var);
    out.End(varInfo);
  }
  out.End(root);
  // `bytes()` returns a reference, so without the move the whole buffer would be copied.
  return std::move(out.bytes());
}

std::vector<std::uint8_t> BuildProgramVersionRecord(const std::wstring& version) {
  VersionRecordContent content;
  unsigned parts[4] = {0, 0, 0, 0};
  // Parts missing from the text keep their zero: "1.2" gives 1.2.0.0. The string values below
  // still carry the text as given.
  std::swscanf(version.c_str(), L"%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
  for (int i = 0; i < 4; ++i) {
    content.fileVersion[i] = static_cast<std::uint16_t>(parts[i]);
    content.productVersion[i] = static_cast<std::uint16_t>(parts[i]);
  }
  VersionRecordTable table;
  table.language = 0x0412;
  table.codePage = 0x04B0;
  table.strings = {
      {L"FileVersion", version},
      {L"InternalName", L"DOZizizoz.exe"},
      {L"OriginalFilename", L"DOZizizoz.exe"},
      {L"ProductVersion", version},
  };
  content.tables.push_back(std::move(table));
  // Names the same pair as the table above, because readers build the table's key from this entry.
  content.translations = {{0x0412, 0x04B0}};
  return BuildVersionRecord(content);
}

}  // namespace platform
