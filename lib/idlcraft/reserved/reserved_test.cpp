#include "lib/idlcraft/reserved/reserved.h"

#include <gtest/gtest.h>

#include <map>

namespace idlcraft::reserved {
namespace {

using L = std::vector<std::string>;

TEST(IdlReservedTest, LanguagesOfWords) {
  const std::map<std::string, L> cases = {
      {"yield", {"JavaScript", "Python"}},  // listed twice by JavaScript, kept once
      {"while", {"C", "C++", "Java", "JavaScript", "Python"}},
      {"false", {"C++", "JavaScript"}},
      {"False", {"Python"}},
      {"class", {"C++", "Java", "JavaScript", "Python"}},
      {"_Thread_local", {"C"}},
      {"notaword", {}},
  };
  for (const auto& [word, langs] : cases) EXPECT_EQ(Languages(word), langs) << word;
}

TEST(IdlReservedTest, TableShape) {
  EXPECT_EQ(Count(), 154u);
  std::map<size_t, int> byLanguages;
  for (const char* w : {"break", "continue", "else", "for", "if", "return", "while"}) {
    EXPECT_EQ(Languages(w).size(), 5u) << w;
  }
  // Registering a language again with the same words changes nothing.
  Register("Python", {"False", "yield"});
  EXPECT_EQ(Count(), 154u);
  EXPECT_EQ(Languages("yield"), (L{"JavaScript", "Python"}));
}

}  // namespace
}  // namespace idlcraft::reserved
