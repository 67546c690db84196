// Entry names: the packer refuses every name the stub's walk would refuse or
// Windows could not create, and converts names to the ANSI code page.
#include <gtest/gtest.h>

#include "packer/entry_names.h"
#include "packer/pack_error.h"

namespace sfxpack {
namespace {

TEST(EntryNames, AcceptsOrdinaryNames) {
  for (const char *name : {"a.txt", "docs/", "docs/readme.md", ".config", "x..y", "a b/c d.txt", "nullable.txt",
                           "COM10", "con-fig", "LPT.txt", "\xE9t\xE9.txt"}) {
    EXPECT_EQ(NameRefusal(name, 0), "") << name;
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
      {"lpt9", "device"},        {"aux/", "device"},         {"COM\xB9", "device"},    {"LPT0.txt", "device"},
      {"a:b", ":"},              {"c:/x", ":"},              {"/abs", "separator"},
      {"\\abs", "separator"},    {"a\\b", "backslash"},      {"a|b", "not allow"},
      {"q?.txt", "not allow"},   {"tab\there", "not allow"}, {"dot.", "dot or space"},
      {"space /x", "dot or space"}, {"a//b", "empty"},       {"", "empty"},
      {std::string(259, 'n') + "/", "259"},                   {std::string(260, 'n'), "259"},
  };
  for (const Case &c : cases) {
    std::string why = NameRefusal(c.name, 0);
    EXPECT_NE(why.find(c.why), std::string::npos) << "name \"" << c.name << "\" gave \"" << why << "\"";
  }
}

TEST(EntryNames, PathMustFitBelowAKnownFolder) {
  std::string name(200, 'f');
  EXPECT_EQ(NameRefusal(name, 59), "");  // 59 + 200 = 259 characters and the terminator
  EXPECT_NE(NameRefusal(name, 60), "");
  EXPECT_EQ(NameRefusal(name, 0), "");  // destination unknown: only the name's own length counts
}

TEST(EntryNames, ConvertsToTheCodePage) {
  EXPECT_EQ(ToCodePage("caf\xC3\xA9.txt", 1252, "n"), "caf\xE9.txt");
  EXPECT_EQ(ToCodePage("\xE2\x82\xAC", 1252, "n"), "\x80");  // the euro sign
  EXPECT_EQ(ToCodePage("\xE6\x97\xA5\xE6\x9C\xAC", 932, "n"), "\x93\xFA\x96\x7B");
  EXPECT_EQ(ToCodePage("\xE6\x97\xA5", 65001, "n"), "\xE6\x97\xA5");
  EXPECT_THROW(ToCodePage("\xE6\x97\xA5\xE6\x9C\xAC", 1252, "n"), PackError);
  EXPECT_THROW(ToCodePage("\xFF\xFE", 1252, "n"), PackError);  // not UTF-8
  EXPECT_THROW(ToCodePage("x", 99999, "n"), PackError);
}

}  // namespace
}  // namespace sfxpack
