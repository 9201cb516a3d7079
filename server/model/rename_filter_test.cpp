#include <gtest/gtest.h>

#include "server/model/rename_filter.h"

namespace convoy::server::model {
namespace {

TEST(RenameFilter, ReplacementRules) {
  struct Case {
    const char* pattern;
    const char* replacement;
    const char* name;
    const char* renamed;
  };
  const Case cases[] = {
      {"^logs/", "archive/", "logs/2023/a.txt", "archive/2023/a.txt"},
      {R"((\d+))", "n$1", "a1b22", "an1bn22"},
      {R"((\d+))", "$1x", "a1b22", "ab"},  // "$1x" names the group "1x", which does not exist
      {R"((\d+))", "${1}x", "a1b22", "a1xb22x"},
      {R"((\d+))", "$2", "a1", "a"},
      {R"((?P<stem>\w+)\.txt)", "${stem}.md", "notes.txt", "notes.md"},
      {R"(\.txt$)", "$$", "a.txt", "a$"},
      {"a*", "-", "baaac", "-b-c-"},
      // More of the template: a dollar without a name, an unclosed brace,
      // a leading zero (a name, not a number), the whole match.
      {"b", "[$]", "abc", "a[$]c"},
      {"b", "${1", "abc", "a${1c"},
      {"(b)", "$01", "abc", "ac"},
      {"(b)", "<$0>", "abc", "a<b>c"},
      {"(x)?b", "[$1]", "abc", "a[]c"},  // a group that took no part
      {R"((?P<y>\d{4})-(?P<m>\d\d))", "$m.$y", "2023-07.log", "07.2023.log"},
      {"", "-", "ab", "-a-b-"},
      {"^", "pre/", "ab", "pre/ab"},
      {"x", "y", "no match here", "no match here"},
      {"\xe4\xb8\xad", "zh", "\xe4\xb8\xad/\xe4\xb8\xad.txt", "zh/zh.txt"},
      {".", "-", "\xe4\xb8\xad" "a", "--"},  // one match per character, not per byte
  };
  for (const Case& c : cases) {
    auto f = NewRenameFilter(c.pattern, c.replacement);
    ASSERT_TRUE(f) << c.pattern;
    auto r = (*f)->Rename(c.name);
    EXPECT_EQ(r.name, c.renamed) << c.pattern << " / " << c.replacement;
    EXPECT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ((*f)->GetPatternStr(), c.pattern);
    EXPECT_EQ((*f)->GetReplaceStr(), c.replacement);
  }
}

TEST(RenameFilter, RefusesBadPatternsAndBadResults) {
  EXPECT_FALSE(NewRenameFilter("(unclosed", "x"));
  EXPECT_FALSE(NewRenameFilter("a{2,1}", "x"));

  auto all = NewRenameFilter(".*", "");
  ASSERT_TRUE(all);
  auto r = (*all)->Rename("abc");
  EXPECT_EQ(r.name, "");
  EXPECT_EQ(r.err.Text(), "the renamed object name cannot be empty");
  EXPECT_EQ((*all)->PreCheck("abc").Text(), "the renamed object name cannot be empty");

  auto longer = NewRenameFilter("^", std::string(690, 'x'));
  ASSERT_TRUE(longer);
  EXPECT_FALSE((*longer)->Rename("123456").err);  // exactly 696 bytes
  r = (*longer)->Rename("1234567");
  EXPECT_EQ(r.name.size(), 697u);
  EXPECT_EQ(r.err.Text(), "length of the renamed object name is 697 , cannot be longer than 696 bytes");

  EXPECT_FALSE(NewRenameFilter("\xb8\xad", ""));  // a pattern must be UTF-8 itself
  auto cut = NewRenameFilter("$", "\xe4");          // a replacement need not be
  ASSERT_TRUE(cut);
  r = (*cut)->Rename("a");
  EXPECT_EQ(r.name, "a\xe4");
  EXPECT_EQ(r.err.Text(), "the renamed object name is 'a\xe4', which dons't consist entirely of valid UTF-8-encoded runes");
  EXPECT_TRUE((*cut)->PreCheck("a"));
  auto fine = NewRenameFilter("$", "-x");
  ASSERT_TRUE(fine);
  EXPECT_FALSE((*fine)->PreCheck("plain"));
}

}  // namespace
}  // namespace convoy::server::model
