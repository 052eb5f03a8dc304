// The version reader over records built here, written into real ELF files and
// read back through the real backend; only the user's language is injected.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/VersionInfo.h"
#include "platform/common/Text.h"
#include "platform/linux/VersionRecord.h"
#include "tests/support/Process.h"
#include "tests/support/VersionRecordCases.h"
#include "tests/update/ElfImage.h"
#include "update/VersionReader.h"

namespace {

// Passes the three record queries on to the system backend and answers only the language itself,
// so results don't depend on the locale of the machine running the tests.
class LanguageOverride final : public platform::IVersionInfo {
 public:
  explicit LanguageOverride(std::uint16_t language) : m_language(language) {}
  std::uint32_t GetVersionInfoSize(const std::wstring& path) override {
    return platform::SystemVersionInfo().GetVersionInfoSize(path);
  }
  bool GetVersionInfo(const std::wstring& path, std::uint32_t size,
                      std::vector<std::uint8_t>& buffer) override {
    return platform::SystemVersionInfo().GetVersionInfo(path, size, buffer);
  }
  bool QueryVersionValue(std::span<const std::uint8_t> block, const std::wstring& subBlock,
                         std::span<const std::uint8_t>& value) override {
    return platform::SystemVersionInfo().QueryVersionValue(block, subBlock, value);
  }
  std::uint16_t GetUserDefaultLangID() override { return m_language; }

 private:
  std::uint16_t m_language;
};

using Translation = std::pair<std::uint16_t, std::uint16_t>;

// Four lower-case hex digits for each half, language first: {0x0412, 0x04B0} gives "041204b0".
// That is eight characters and a zero, well within the 16 available.
std::wstring Tag(Translation t) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%04x%04x", t.first, t.second);
  return text;
}

// One string table per translation, each with ProductVersion = its own tag.
std::vector<std::uint8_t> RecordFor(const std::vector<Translation>& translations) {
  platform::VersionRecordContent content;
  for (const Translation& t : translations) {
    platform::VersionRecordTable table;
    table.language = t.first;
    table.codePage = t.second;
    // Since each table's ProductVersion is its own tag, the text that is read back tells which
    // table the reader picked.
    table.strings = {{L"ProductVersion", Tag(t)}, {L"OriginalFilename", L"DOZizizoz.exe"}};
    content.tables.push_back(table);
  }
  content.translations = translations;
  return platform::BuildVersionRecord(content);
}

// The default name is the same for each call, so a second write into one folder replaces the first
// file.
std::string WriteElf(const testsupport::TempDir& dir, const std::vector<std::uint8_t>& image,
                     const std::string& name = "program") {
  const std::string path = dir / name;
  testsupport::WriteFile(path, std::string(image.begin(), image.end()), 0755);
  return path;
}

// One row of the language choice: the translations in the order the record lists them, the user's
// language to inject, and the entry whose table must be read. Order matters, because the first
// entry is the last resort.
struct LanguagePass {
  const char* name;
  std::vector<Translation> translations;
  std::uint16_t user;
  Translation chosen;
};

// Listed and reported by its name rather than as raw bytes.
void PrintTo(const LanguagePass& row, std::ostream* out) { *out << row.name; }

class LanguagePasses : public testing::TestWithParam<LanguagePass> {};

TEST_P(LanguagePasses, ChooseTheListedEntry) {
  const LanguagePass& row = GetParam();
  testsupport::TempDir dir;
  // The row goes the whole way, from record to ELF section to file on disk, before the reader sees
  // it.
  const std::string path = WriteElf(
      dir, updatetest::MakeElf(true, platform::kVersionSectionName, RecordFor(row.translations)));
  LanguageOverride info(row.user);
  EXPECT_EQ(GetFileVersionString(info, platform::FromUtf8(path), L"ProductVersion"),
            Tag(row.chosen));
}

// The rows show which match wins: the exact language, then one with the same low byte, then a
// neutral entry, then English, then the first entry. For user 0x0409 and the list 0x0407, 0x0809
// nothing is exact, but 0x0809 shares the low byte 09 and is chosen. For user 0x0412 and the list
// 0x0809, 0x0000 no low byte is 12, so the neutral 0x0000 wins although English is listed before
// it.
INSTANTIATE_TEST_SUITE_P(
    Reader, LanguagePasses,
    testing::Values(
        LanguagePass{
            "ExactUserLanguage", {{0x0409, 0x04B0}, {0x0412, 0x04B0}}, 0x0412, {0x0412, 0x04B0}},
        LanguagePass{
            "ExactFirstEntry", {{0x0409, 0x04B0}, {0x0412, 0x04B0}}, 0x0409, {0x0409, 0x04B0}},
        LanguagePass{"LowByteOfUserLanguage",
                     {{0x0407, 0x04E4}, {0x0809, 0x04B0}},
                     0x0409,
                     {0x0809, 0x04B0}},
        LanguagePass{"NoPassMatchesTakesFirst", {{0x0407, 0x04E4}}, 0x0412, {0x0407, 0x04E4}},
        LanguagePass{
            "NeutralBeforeEnglish", {{0x0809, 0x04B0}, {0x0000, 0x04B0}}, 0x0412, {0x0000, 0x04B0}},
        LanguagePass{"LowByteZero", {{0x0809, 0x04B0}, {0x0400, 0x04B0}}, 0x0412, {0x0400, 0x04B0}},
        LanguagePass{
            "EnglishNeutral", {{0x0407, 0x04B0}, {0x0009, 0x04B0}}, 0x0412, {0x0009, 0x04B0}},
        LanguagePass{"AnyEnglish", {{0x0809, 0x04B0}}, 0x0412, {0x0809, 0x04B0}},
        LanguagePass{"ExactWinsOverNeutral",
                     {{0x0000, 0x04B0}, {0x0412, 0x04B0}},
                     0x0412,
                     {0x0412, 0x04B0}}),
    [](const testing::TestParamInfo<LanguagePass>& row) { return std::string(row.param.name); });

class ReaderFiles : public testing::Test {
 protected:
  std::wstring Write(const std::vector<std::uint8_t>& image, const std::string& name = "program") {
    return platform::FromUtf8(WriteElf(m_dir, image, name));
  }
  // The default user language, 0x0412, is the one that program records are written in, so tests
  // that aren't about language get an exact match.
  std::wstring Read(const std::wstring& path, const std::wstring& name,
                    std::uint16_t user = 0x0412) {
    LanguageOverride info(user);
    return GetFileVersionString(info, path, name);
  }
  testsupport::TempDir m_dir;
};

TEST_F(ReaderFiles, ProgramRecordGivesItsValuesIn32And64BitFiles) {
  const std::vector<std::uint8_t> record = platform::BuildProgramVersionRecord(L"1.0.1.0");
  // Both rounds use the same record and differ only in the ELF class, whose headers have different
  // sizes and field offsets.
  for (bool is64 : {true, false}) {
    const std::wstring path =
        Write(updatetest::MakeElf(is64, platform::kVersionSectionName, record));
    EXPECT_EQ(Read(path, L"ProductVersion"), L"1.0.1.0");
    EXPECT_EQ(Read(path, L"FileVersion"), L"1.0.1.0");
    EXPECT_EQ(Read(path, L"InternalName"), L"DOZizizoz.exe");
    // The record's key is "OriginalFilename": value names match without case.
    EXPECT_EQ(Read(path, L"OriginalFileName"), L"DOZizizoz.exe");
    // The requested name itself must be one of the twelve, with case.
    EXPECT_EQ(Read(path, L"productversion"), L"");
    // The requested name is checked before the record is searched, so the record's own spelling is
    // refused here while "OriginalFileName" above finds the value.
    EXPECT_EQ(Read(path, L"OriginalFilename"), L"");
    EXPECT_EQ(Read(path, L"CompanyName"), L"");  // known name, no value
  }
}

TEST_F(ReaderFiles, ValueOnlyInAnotherLanguageIsNotFound) {
  platform::VersionRecordContent content;
  // The first table has no ProductVersion. User 0x0412 selects that table and gets empty text,
  // because the reader settles on one translation and doesn't go on to the next when a value is
  // absent.
  content.tables = {{0x0412, 0x04B0, {{L"FileVersion", L"1"}}},
                    {0x0409, 0x04B0, {{L"FileVersion", L"1"}, {L"ProductVersion", L"2.0.0.0"}}}};
  content.translations = {{0x0412, 0x04B0}, {0x0409, 0x04B0}};
  const std::wstring path = Write(updatetest::MakeElf(true, platform::kVersionSectionName,
                                                      platform::BuildVersionRecord(content)));
  EXPECT_EQ(Read(path, L"ProductVersion", 0x0412), L"");
  EXPECT_EQ(Read(path, L"ProductVersion", 0x0409), L"2.0.0.0");
}

// Record text is UTF-16: a character beyond U+FFFF is a surrogate pair in the
// file and one character again when read, whatever the width of wchar_t.
TEST_F(ReaderFiles, TextBeyondTheBasicPlaneSurvivesTheRecord) {
  platform::VersionRecordContent content;
  // U+D7FB lies just below the surrogate range, which starts at U+D800, so it must stay a single
  // unit and not be taken for half of a pair.
  content.tables = {{0x0412, 0x04B0, {{L"Comments", L"smile \U0001F600 \uD7FB"}}}};
  content.translations = {{0x0412, 0x04B0}};
  const std::vector<std::uint8_t> record = platform::BuildVersionRecord(content);
  // 0x1F600 less 0x10000 is 0xF600; its upper ten bits give 0xD83D and its lower ten 0xDE00, each
  // stored low byte first. The length is passed because the third byte is zero and would otherwise
  // end the string.
  const std::string units("\x3D\xD8\x00\xDE", 4);  // U+1F600 in UTF-16LE
  EXPECT_NE(std::string(record.begin(), record.end()).find(units), std::string::npos);
  const std::wstring path = Write(updatetest::MakeElf(true, platform::kVersionSectionName, record));
  EXPECT_EQ(Read(path, L"Comments"), L"smile \U0001F600 \uD7FB");
}

TEST_F(ReaderFiles, NoTranslationListGivesEmptyText) {
  platform::VersionRecordContent content;
  content.tables = {{0x0412, 0x04B0, {{L"ProductVersion", L"1.0.1.0"}}}};
  // The table matches the user's language exactly, yet the reader goes by the translation list
  // alone and doesn't look for tables itself.
  content.writeTranslation = false;
  const std::wstring path = Write(updatetest::MakeElf(true, platform::kVersionSectionName,
                                                      platform::BuildVersionRecord(content)));
  EXPECT_EQ(Read(path, L"ProductVersion"), L"");
}

TEST_F(ReaderFiles, FilesWithoutAUsableRecordGiveEmptyText) {
  const std::vector<std::uint8_t> record = platform::BuildProgramVersionRecord(L"1.0.1.0");
  // The lengths inside the record still describe the full record, while the section ends after 100
  // bytes.
  std::vector<std::uint8_t> truncatedRecord(record.begin(), record.begin() + 100);
  std::vector<std::uint8_t> innerLengthTooLong = record;
  // 0x5C is 92, where the first child of the root starts: 6 bytes of header, 32 of key with its
  // zero, 2 of padding and 52 of fixed values.
  innerLengthTooLong[0x5C] = 0xFF;  // StringFileInfo's length beyond the record
  std::vector<std::uint8_t> wrongRootKey = record;
  // The key starts at offset 6, after three 16-bit fields, so this spoils its first letter and
  // leaves all the lengths correct.
  wrongRootKey[6] = 'X';
  // A good image, used only for the case that keeps its first 200 bytes: the file still starts
  // like an ELF file but ends early.
  const std::vector<std::uint8_t> whole =
      updatetest::MakeElf(true, platform::kVersionSectionName, record);

  // Each file is broken at a different layer: no ELF at all, no section of the right name, or a
  // section whose record doesn't hold together. All must end in empty text, the same answer as for
  // a value that isn't there.
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> files = {
      {"no-section", updatetest::MakeElf(true, "", {})},
      {"other-section", updatetest::MakeElf(true, ".rodata", record)},
      {"not-elf", std::vector<std::uint8_t>{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}},
      {"empty", {}},
      {"truncated-record",
       updatetest::MakeElf(true, platform::kVersionSectionName, truncatedRecord)},
      {"inner-length",
       updatetest::MakeElf(true, platform::kVersionSectionName, innerLengthTooLong)},
      {"root-key", updatetest::MakeElf(true, platform::kVersionSectionName, wrongRootKey)},
      {"truncated-file", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 200)},
  };
  for (const auto& [name, image] : files) {
    const std::wstring path = Write(image, name);
    EXPECT_EQ(Read(path, L"ProductVersion"), L"") << name;
    EXPECT_EQ(Read(path, L"FileVersion"), L"") << name;
  }
  // A path that doesn't exist and one that names a folder get the same empty answer as a damaged
  // file.
  EXPECT_EQ(Read(platform::FromUtf8(m_dir / "missing"), L"ProductVersion"), L"");
  EXPECT_EQ(Read(platform::FromUtf8(m_dir.path()), L"ProductVersion"), L"");
}

// The same records as the Windows backend's resources (the walker is one for
// both), here in the program's own section.
TEST_F(ReaderFiles, RecordsWithLengthsThatLieGiveOnlyWhatTheyHold) {
  for (const testsupport::VersionRecordCase& c : testsupport::VersionRecordCases()) {
    const std::wstring path =
        Write(updatetest::MakeElf(true, platform::kVersionSectionName, c.record), "lying");
    EXPECT_EQ(Read(path, L"ProductVersion"), c.productVersion) << c.name;
  }
}

TEST(VersionQuery, PathsMatchWithoutCaseAndGiveTheRawValue) {
  const std::vector<std::uint8_t> record = platform::BuildProgramVersionRecord(L"1.2.3.4");
  std::span<const std::uint8_t> value;
  // A lone backslash asks for the root's own value, the fixed block of 52 bytes, rather than for a
  // child.
  ASSERT_TRUE(platform::QueryRecordValue(record, L"\\", value));
  ASSERT_EQ(value.size(), 52u);
  // Put together low byte first, so the block starts with the bytes BD 04 EF FE.
  EXPECT_EQ(value[0] | (value[1] << 8) | (value[2] << 16) | (value[3] << 24), 0xFEEF04BD);
  ASSERT_TRUE(platform::QueryRecordValue(record, L"\\VARFILEINFO\\translation", value));
  // Two 16-bit numbers, low byte first: language 0x0412, then code page 0x04B0. A single entry
  // takes four bytes.
  EXPECT_EQ(std::vector<std::uint8_t>(value.begin(), value.end()),
            (std::vector<std::uint8_t>{0x12, 0x04, 0xB0, 0x04}));
  ASSERT_TRUE(
      platform::QueryRecordValue(record, L"\\StringFileInfo\\041204b0\\productVERSION", value));
  EXPECT_EQ(value.size(), 16u);  // "1.2.3.4" and its zero, UTF-16
  // The record has no table for 0x0409 and the query doesn't fall back to another; choosing a
  // language is left to the reader.
  EXPECT_FALSE(
      platform::QueryRecordValue(record, L"\\StringFileInfo\\040904b0\\ProductVersion", value));
}

// Encoding and modifier, as in ".UTF-8" or "@euro", don't affect the result, but the region does:
// en_US gives 0x0409 and en_GB 0x0809. A bare language such as "ja" is enough.
TEST(LocaleLanguage, CommonLocalesMapToWindowsLanguages) {
  EXPECT_EQ(platform::LangIdFromLocaleName("ko_KR.UTF-8"), 0x0412);
  EXPECT_EQ(platform::LangIdFromLocaleName("en_US.UTF-8"), 0x0409);
  EXPECT_EQ(platform::LangIdFromLocaleName("en_GB"), 0x0809);
  EXPECT_EQ(platform::LangIdFromLocaleName("de_DE@euro"), 0x0407);
  EXPECT_EQ(platform::LangIdFromLocaleName("ja"), 0x0411);
  EXPECT_EQ(platform::LangIdFromLocaleName("zh_TW.Big5"), 0x0404);
  // From here on no language can be told from the name, and each such name, the empty one
  // included, gives 0x0409.
  EXPECT_EQ(platform::LangIdFromLocaleName("C"), 0x0409);
  EXPECT_EQ(platform::LangIdFromLocaleName("POSIX"), 0x0409);
  EXPECT_EQ(platform::LangIdFromLocaleName(""), 0x0409);
  EXPECT_EQ(platform::LangIdFromLocaleName("xx_YY"), 0x0409);
}

}  // namespace
