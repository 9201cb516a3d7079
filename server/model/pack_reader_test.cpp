#include <gtest/gtest.h>

#include "server/model/pack.h"

namespace convoy::server::model {
namespace {

struct Case {
  const char* yaml;
  bool direct;  // whether the direct reader takes it
};

// The direct reader must agree with the general YAML reader wherever it takes
// a text, and must hand over whatever it cannot read exactly.
TEST(PackReaders, DirectReaderAgreesWithGeneralReader) {
  const Case packs[] = {
      {"src_bucket: \"b\"\npack_index: 3\nobjs_count: 1\nlast_pack: true\nobjs_list:\n  - key: \"a\"\n"
       "    re_name: \"\"\n    size: 10\n    md5: \"x\"\n    state: 1\n    err_msg: \"\"\n"
       "    completed_time: \"\"\n    m_time: \"\"\n    crc_64: \"\"\ntrans_not_exist_bytes: 4\n",
       true},
      // Another writer's layout: plain scalars, the sequence at its key's indent.
      {"src_bucket: src.bkt\npack_index: 3\nlast_pack: false\nobjs_list:\n- key: dir/a b.txt\n  re_name: \"\"\n"
       "  size: 10\n  state: -1\n  m_time: 2024-05-01T10:00:00+08:00\n- key: '''quoted'' it''s'\n  size: 0\n"
       "unfilter_pack_end: 9\n",
       true},
      {"src_bucket: ~\nobjs_list: []\nextra_key: 5\n", true},
      {"src_bucket: \"a\\u00e9\\x41\\t\\\"\\\\\"\nobjs_list:\n  - key: !!binary \"YmFk//5lbmQ=\"\n", true},
      // Layouts left to the general reader.
      {"# comment\nsrc_bucket: b\n", false},
      {"src_bucket: b # trailing comment\n", false},
      {"src_bucket: {a: 1}\n", false},
      {"src_bucket:\n  nested\n", false},
      {"objs_list: [{key: a, size: 1}]\n", false},
      {"pack_index: 0x10\n", false},
      {"pack_index: 007\n", false},
      {"last_pack: yes\n", false},
      {"src_bucket: \"multi\n  line\"\n", false},
      {"---\nsrc_bucket: b\n", false},
      {"src_bucket: b\r\npack_index: 1\r\n", false},
      {"objs_list:\n  - key: a\n     size: 1\n", false},
      // A tab may separate a key from its value; the value is still dir/a.txt.
      {"objs_list:\n  - key: \t\"dir/a.txt\"\n", false},
      {"objs_list:\n  - key:\tdir/a.txt\n", false},
      {"objs_list:\n  - key: dir/a.txt\t\n", false},
      {"objs_list:\n  - key: !!binary \"\"\n", true},
      // \N and \_ are U+0085 and U+00A0, written as UTF-8.
      {"src_bucket: \"a\\Nb\\_c\"\n", true},
  };
  for (const Case& c : packs) {
    MigrateObjsPack direct;
    bool took = internal::UnmarshalPackDirect(c.yaml, direct);
    EXPECT_EQ(took, c.direct) << c.yaml;
    auto general = internal::UnmarshalPackGeneral(c.yaml);
    if (took) {
      ASSERT_TRUE(general) << c.yaml << general.error().Text();
      EXPECT_EQ(direct, *general) << c.yaml;
    }
    // Either way the public reader gives the general reader's answer.
    auto pub = UnmarshalPack(c.yaml);
    ASSERT_EQ(pub.has_value(), general.has_value()) << c.yaml;
    if (pub) {
      EXPECT_EQ(*pub, *general) << c.yaml;
    }
  }
  const Case lists[] = {
      {"- key: a\n  size: 1\n- key: \"b\"\n  state: 2\n", true},
      {"[]\n", true},
      {"  - key: a\n", false},
      {"- key: a\nnot: list\n", false},
      {"", false},
  };
  for (const Case& c : lists) {
    std::vector<ObjectEntry> direct;
    bool took = internal::UnmarshalEntriesDirect(c.yaml, direct);
    EXPECT_EQ(took, c.direct) << c.yaml;
    auto general = internal::UnmarshalEntriesGeneral(c.yaml);
    if (took) {
      ASSERT_TRUE(general) << c.yaml;
      EXPECT_EQ(direct, *general) << c.yaml;
    }
  }
}

// Keys the line reader once read wrongly: the key after a tab, and the Latin
// escapes, which must come out as UTF-8 from both readers.
TEST(PackReaders, TabsAndLatinEscapesGiveTheYAMLValue) {
  auto tab = UnmarshalEntries("- key: \t\"dir/a.txt\"\n");
  ASSERT_TRUE(tab) << tab.error().Text();
  ASSERT_EQ(tab->size(), 1u);
  EXPECT_EQ((*tab)[0].Key, "dir/a.txt");

  const std::string want = "a\xc2\x85" "b\xc2\xa0" "c";
  const char* text = "- key: \"a\\Nb\\_c\"\n  re_name: \"\\N\"\n";
  std::vector<ObjectEntry> direct;
  ASSERT_TRUE(internal::UnmarshalEntriesDirect(text, direct));
  auto general = internal::UnmarshalEntriesGeneral(text);
  ASSERT_TRUE(general) << general.error().Text();
  EXPECT_EQ(direct[0].Key, want);
  EXPECT_EQ((*general)[0].Key, want);
  EXPECT_EQ((*general)[0].ReName, "\xc2\x85");

  auto empty = internal::UnmarshalEntriesGeneral("- key: !!binary \"\"\n  size: 1\n");
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ((*empty)[0].Key, "");
  EXPECT_EQ((*empty)[0].Size, 1);

  // Raw bytes that are not UTF-8 are no YAML text: refused, never renamed.
  EXPECT_FALSE(UnmarshalEntries("- key: a\x85" "b\n").has_value());
}

// Every kind of character the writer escapes survives both readers.
TEST(PackReaders, EscapedTextSurvivesBothReaders) {
  const std::string odd =
      std::string("ctl\x01\x1f\x7f tab\t nl\n cr\r q\" bs\\ ") +
      "\xc2\x85 \xe2\x80\xa8 \xef\xbb\xbf \xe4\xb8\xad " + std::string("nul\0end", 7);
  std::vector<ObjectEntry> entries(1);
  entries[0].Key = odd;
  entries[0].ErrMsg = "null";
  entries[0].Md5 = "123";
  entries[0].ReName = "- dash: colon # hash";
  std::string text = MarshalEntries(entries);
  std::vector<ObjectEntry> direct;
  ASSERT_TRUE(internal::UnmarshalEntriesDirect(text, direct)) << text;
  EXPECT_EQ(direct, entries);
  auto general = internal::UnmarshalEntriesGeneral(text);
  ASSERT_TRUE(general) << general.error().Text();
  EXPECT_EQ(*general, entries);
}

}  // namespace
}  // namespace convoy::server::model
