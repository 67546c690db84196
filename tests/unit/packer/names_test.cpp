// Entry names: the packer refuses every name the stub's walk would refuse or
// Windows could not create, checks characters before conversion and the
// converted bytes as the stub steps them, and converts names to the ANSI code
// page.
#include <gtest/gtest.h>

#include "packer/entry_names.h"
#include "packer/pack_error.h"

namespace sfxpack {
namespace {

TEST(EntryNames, AcceptsOrdinaryNames) {
  for (const char *name : {"a.txt", "docs/", "docs/readme.md", ".config", "x..y", "a b/c d.txt", "nullable.txt",
                           "COM10", "con-fig", "LPT.txt", "\xC3\xA9t\xC3\xA9.txt"}) {
    EXPECT_EQ(NameRefusal(name, 1252, 0), "") << name;
  }
}

TEST(EntryNames, RefusesWhatTheStubOrWindowsWouldNot) {
  struct Case {
    std::string name;
    const char *why;  // a word of the message
  } cases[] = {
      {"..", "parent"},          {"a/../b", "parent"},       {"...", "parent"},
      {". .", "parent"},         {".. ", "parent"},          {"a/./b", "parent"},
      {"nul.txt", "device"},     {"NUL", "device"},          {"docs/Com1 .log", "device"},
      {"lpt9", "device"},        {"aux/", "device"},         {"COM\xC2\xB9", "device"},    {"LPT0.txt", "device"},
      {"a:b", ":"},              {"c:/x", ":"},              {"/abs", "separator"},
      {"\\abs", "separator"},    {"a\\b", "backslash"},      {"a|b", "not allow"},
      {"q?.txt", "not allow"},   {"tab\there", "not allow"}, {"dot.", "dot or space"},
      {"space /x", "dot or space"}, {"a//b", "empty"},       {"", "empty"},
      {std::string(259, 'n') + "/", "259"},                   {std::string(260, 'n'), "259"},
      {"\xFF\xFE", "UTF-8"},     {"\xE6\x97\xA5.txt", "code page 1252"},
  };
  for (const Case &c : cases) {
    std::string why = NameRefusal(c.name, 1252, 0);
    EXPECT_NE(why.find(c.why), std::string::npos) << "name \"" << c.name << "\" gave \"" << why << "\"";
  }
}

// Double-byte code pages: a second byte of 0x5C is part of its character,
// not a backslash; the characters are checked before conversion, so device
// names with a superscript are refused whatever the code page.
TEST(EntryNames, MultiByteCodePages) {
  struct Case {
    const char *name;
    unsigned codePage;
    const char *stored;  // expected bytes, or null when refused
    const char *why;
  } cases[] = {
      // Fails half-way (no emoji in 932); the conversions after it start afresh.
      {"\xE8\xA1\xA8\xF0\x9F\x98\x80", 932, nullptr, "cannot be written in code page 932"},  // 表😀
      {"\xE8\xA1\xA8.txt", 932, "\x95\x5C.txt", nullptr},                              // 表.txt
      {"\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.txt", 932, "\x83\x5C\x83t\x83g.txt", nullptr},  // ソフト.txt
      {"\xE8\xA1\xA8/\xE3\x82\xBD", 932, "\x95\x5C/\x83\x5C", nullptr},                  // a folder 表
      {"\xE8\xA8\xB1\xE5\x8A\x9F.txt", 950, "\xB3\x5C\xA5\x5C.txt", nullptr},            // 許功.txt
      {"\xE4\xB9\x97.txt", 936, "\x81\x5C.txt", nullptr},                              // 乗.txt
      {"COM\xC2\xB9", 65001, nullptr, "device"},
      {"lpt\xC2\xB2.txt", 936, nullptr, "device"},
      {"COM\xC2\xB3", 932, nullptr, "device"},
      // Half-width katakana KE is the byte 0xB9, which the stub reads as a superscript one.
      {"COM\xEF\xBD\xB9", 932, nullptr, "stub would read it otherwise"},
      {"a\xE8\xA1\xA8\\b", 932, nullptr, "backslash"},
  };
  for (const Case &c : cases) {
    std::string stored;
    std::string why = NameRefusal(c.name, c.codePage, 0, &stored);
    if (c.stored) {
      EXPECT_EQ(why, "") << c.name;
      EXPECT_EQ(stored, c.stored) << c.name;
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.name << " gave \"" << why << "\"";
    }
  }
}

TEST(EntryNames, CaseAsWindowsComparesNames) {
  struct Case {
    const char *a, *b;
    unsigned codePage;
    bool same;
  } cases[] = {
      {"readme.TXT", "README.txt", 1252, true},
      {"\xC3\xA9.txt", "\xC3\x89.txt", 1252, true},             // é and É
      {"\xCF\x89", "\xCE\xA9", 1253, true},                     // ω and Ω in Greek
      {"\xD0\xB6", "\xD0\x96", 1251, true},                     // ж and Ж in Cyrillic
      {"\xEF\xBD\x81", "\xEF\xBC\xA1", 932, true},              // full-width a and A
      {"\xC3\x9F", "SS", 1252, false},                          // ß has no simple uppercase
      {"a.txt", "b.txt", 1252, false},
  };
  for (const Case &c : cases) {
    std::string sa = ToCodePage(c.a, c.codePage, "a"), sb = ToCodePage(c.b, c.codePage, "b");
    EXPECT_EQ(CaseKey(sa, c.codePage) == CaseKey(sb, c.codePage), c.same) << c.a << " / " << c.b;
  }
}

TEST(EntryNames, PathMustFitBelowAKnownFolder) {
  // The long form's limit, in UTF-16 units: "日/🎉" is 1 + 1 + 2 units.
  std::string name = "\xE6\x97\xA5/\xF0\x9F\x8E\x89";
  for (unsigned codePage : {kUtf8Names, 0u + 1252}) {
    std::string n = codePage == kUtf8Names ? name : std::string(200, 'f');
    size_t units = codePage == kUtf8Names ? 4 : 200;
    EXPECT_EQ(NameRefusal(n, codePage, kMaxPathUnits - units - 1), "");
    EXPECT_NE(NameRefusal(n, codePage, kMaxPathUnits - units), "");
    EXPECT_EQ(NameRefusal(n, codePage, 0), "");  // destination unknown: only the name's own length counts
  }
  // The name's own limit counts bytes in the code page: 130 two-byte characters are 260.
  std::string wide;
  for (int i = 0; i < 130; i++) wide += "\xE8\xA1\xA8";
  EXPECT_NE(NameRefusal(wide, 932, 0).find("260 bytes"), std::string::npos);
  // In UTF-8 the same 390 bytes are fine; a component of 256 units is not.
  EXPECT_EQ(NameRefusal(wide, kUtf8Names, 0), "");
  EXPECT_EQ(NameRefusal(std::string(255, 'c'), kUtf8Names, 0), "");
  EXPECT_NE(NameRefusal(std::string(256, 'c'), kUtf8Names, 0).find("255 characters"), std::string::npos);
  EXPECT_NE(NameRefusal(std::string(254, 'c') + "\xF0\x9F\x8E\x89", kUtf8Names, 0).find("255 characters"),
            std::string::npos);
}

// Names are UTF-8 by default: every script, emoji, combining marks, right to
// left, and the characters that Windows' best-fit mapping would turn into
// separators, are stored as written; the rules still hold on code points.
TEST(EntryNames, Utf8NamesInAnyScript) {
  const char *accepted[] = {
      "R\xC3\xA9sum\xC3\xA9.txt",                        // Résumé.txt
      "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1/a",  // Ελλάδα/a
      "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8",  // Загрузки
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x82\xAC\xE3\x82\xA4\xE3\x83\x89.txt",
      "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",            // 한국어
      "\xF0\x9F\x8E\x89 release notes.txt",             // 🎉
      "e\xCC\x81t\xCC\x88.txt",                          // combining marks
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt",              // שלום.txt
      "a\xEF\xBC\x8F" "b\xEF\xBC\xBC" "c\xE2\x88\x95" "d\xE2\x88\x96" "e\xC2\xA5" "f\xE2\x82\xA9.txt",  // best-fit separators
  };
  for (const char *name : accepted) {
    std::string stored;
    EXPECT_EQ(NameRefusal(name, kUtf8Names, 0, &stored), "") << name;
    EXPECT_EQ(stored, name);
  }
  EXPECT_NE(NameRefusal("COM\xC2\xB3.txt", kUtf8Names, 0).find("device"), std::string::npos);
  EXPECT_NE(NameRefusal("\xC3\x28", kUtf8Names, 0).find("UTF-8"), std::string::npos);
  // Case is compared over all of Unicode.
  EXPECT_EQ(CaseKey("\xD0\xB7.txt", kUtf8Names), CaseKey("\xD0\x97.TXT", kUtf8Names));
}

TEST(EntryNames, ConvertsToTheCodePage) {
  EXPECT_EQ(ToCodePage("caf\xC3\xA9.txt", 1252, "n"), "caf\xE9.txt");
  EXPECT_EQ(ToCodePage("\xE2\x82\xAC", 1252, "n"), "\x80");  // the euro sign
  EXPECT_EQ(ToCodePage("\xE6\x97\xA5\xE6\x9C\xAC", 932, "n"), "\x93\xFA\x96\x7B");
  EXPECT_EQ(ToCodePage("\xE6\x97\xA5", kUtf8Names, "n"), "\xE6\x97\xA5");
  EXPECT_THROW(ToCodePage("\xFF", kUtf8Names, "n"), PackError);
  EXPECT_THROW(ToCodePage("\xE6\x97\xA5\xE6\x9C\xAC", 1252, "n"), PackError);
  EXPECT_THROW(ToCodePage("\xFF\xFE", 1252, "n"), PackError);  // not UTF-8
  EXPECT_THROW(ToCodePage("x", 99999, "n"), PackError);
}

// What list prints of a hostile name: UTF-8 from the code page, with every
// control character escaped, so no name can forge a line or move the cursor.
TEST(EntryNames, PrintableNames) {
  struct Case {
    std::string bytes;
    unsigned codePage;
    const char *shown;
  } cases[] = {
      {"caf\xE9.txt", 1252, "caf\xC3\xA9.txt"},
      {"\x95\x5C.txt", 932, "\xE8\xA1\xA8.txt"},
      {"a\nb\rc\td", 1252, "a\\nb\\rc\\td"},
      {"x\x1B[2Jy", 1252, "x\\x1B[2Jy"},
      {"back\\slash", 1252, "back\\\\slash"},
      {"\x81", 1252, "\\x81"},                 // unmapped in 1252
      {"\x95", 932, "\\x95"},                  // half a character
      {"\xC2\x9B" "6n", 65001, "\\u009B6n"},   // a C1 control (CSI) in UTF-8
      {"\xFF", 65001, "\\xFF"},
  };
  for (const Case &c : cases) EXPECT_EQ(PrintableFromCodePage(c.bytes, c.codePage), c.shown) << c.bytes;
}

}  // namespace
}  // namespace sfxpack
