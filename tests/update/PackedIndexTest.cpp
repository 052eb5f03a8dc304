// The published index of the smaller forms: what is read from its text, and
// which texts are refused as a whole.
#include <gtest/gtest.h>

#include <string>

#include "update/PackedDownload.h"

namespace {

const std::string kA(64, 'a');
const std::string kB = std::string(63, '0') + "f";

TEST(PackedIndex, WellFormedIndexIsReadWhole) {
  PackedIndex index;
  ASSERT_TRUE(ParsePackedIndex("DOZizizoz index 1\nprogram " + kA +
                                   " 800176\npacked DOZizizoz_v2.ex_.zst\ndelta " + kB +
                                   " DOZizizoz_v2.x.delta\nend\n\x01\x02 signature bytes",
                               index));
  EXPECT_EQ(platform::ToHex(index.program), kA);
  EXPECT_EQ(index.programSize, 800176u);
  EXPECT_EQ(index.packedName, L"DOZizizoz_v2.ex_.zst");
  ASSERT_EQ(index.deltas.size(), 1u);
  EXPECT_EQ(platform::ToHex(index.deltas[0].from), kB);
  EXPECT_EQ(index.deltas[0].name, L"DOZizizoz_v2.x.delta");
}

TEST(PackedIndex, MalformedIndexesAreRefused) {
  const std::string head = "DOZizizoz index 1\n";
  const std::string program = "program " + kA + " 100\n";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"another format", "DOZizizoz index 2\n" + program + "end\n"},
      {"no end line", head + program},
      {"no program line", head + "packed a.zst\nend\n"},
      {"two program lines", head + program + program + "end\n"},
      {"digest too short", head + "program " + kA.substr(1) + " 100\nend\n"},
      {"digest in capitals", head + "program " + std::string(64, 'A') + " 100\nend\n"},
      {"size not a number", head + "program " + kA + " 1e6\nend\n"},
      {"size zero", head + "program " + kA + " 0\nend\n"},
      {"size beyond the bound", head + "program " + kA + " 2000000000\nend\n"},
      {"a path for a name", head + program + "packed ../DOZizizoz_v2.ex_\nend\n"},
      {"a name with a slash", head + program + "packed x/y.zst\nend\n"},
      {"a delta without its name", head + program + "delta " + kB + "\nend\n"},
      {"an unknown line", head + program + "patch " + kB + " p\nend\n"},
      {"carriage returns", "DOZizizoz index 1\r\n" + program + "end\r\n"},
      {"a blank line", head + program + "\nend\n"},
  };
  for (const Case& c : cases) {
    PackedIndex index;
    index.programSize = 7;
    EXPECT_FALSE(ParsePackedIndex(c.text, index)) << c.name;
    EXPECT_EQ(index.programSize, 7u) << c.name << ": changed on refusal";
  }
}

}  // namespace
