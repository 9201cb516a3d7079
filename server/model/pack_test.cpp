#include <gtest/gtest.h>

#include "server/model/pack.h"

namespace convoy::server::model {
namespace {

MigrateObjsPack samplePack() {
  MigrateObjsPack p;
  p.SrcBucket = "src.bkt";
  p.PackIndex = 3;
  p.ObjsCount = 2;
  p.ObjsSize = 30;
  p.SubmitOffset = 1;
  p.CompletedOffset = 1;
  p.FailedCounts = 1;
  p.LastPack = true;
  p.ObjsList.push_back({"dir/a.txt", "", 10, "9e107d9d372bb6826bd81d3542a419d6", ObjectState::Success, "",
                        "2024-05-01T10:00:02Z", "2024-05-01T10:00:00+08:00", "5678"});
  p.ObjsList.push_back({"true", "renamed: #x", 20, "", ObjectState::Failed, "it's \"bad\"\nline2",
                        "2024-05-01T10:00:01Z", "", ""});
  p.UnfilterPackBegin = 4;
  p.UnfilterPackEnd = 5;
  p.TransferOKBytes = 10;
  p.TransFailedBytes = 20;
  p.PackMarker = "not stored";
  p.IsDirty = true;
  return p;
}

// Keys in stored order; texts quoted so "true" stays a text.
constexpr const char* kGolden = R"(src_bucket: "src.bkt"
pack_index: 3
objs_count: 2
objs_size: 30
submit_offset: 1
completed_offset: 1
not_exist_counts: 0
skip_counts: 0
failed_counts: 1
last_pack: true
objs_list:
  - key: "dir/a.txt"
    re_name: ""
    size: 10
    md5: "9e107d9d372bb6826bd81d3542a419d6"
    state: 1
    err_msg: ""
    completed_time: "2024-05-01T10:00:02Z"
    m_time: "2024-05-01T10:00:00+08:00"
    crc_64: "5678"
  - key: "true"
    re_name: "renamed: #x"
    size: 20
    md5: ""
    state: -1
    err_msg: "it's \"bad\"\nline2"
    completed_time: "2024-05-01T10:00:01Z"
    m_time: ""
    crc_64: ""
unfilter_pack_begin: 4
unfilter_pack_end: 5
transfer_ok_bytes: 10
trans_failed_bytes: 20
trans_skip_bytes: 0
trans_not_exist_bytes: 0
)";

TEST(MigrateObjsPack, GoldenYaml) {
  MigrateObjsPack p = samplePack();
  EXPECT_EQ(MarshalPack(p), kGolden);
  auto back = UnmarshalPack(kGolden);
  ASSERT_TRUE(back) << back.error().Text();
  p.PackMarker.reset();  // memory only
  p.IsDirty = false;
  EXPECT_EQ(*back, p);

  // The form other writers produce (plain scalars, unindented sequences,
  // unknown keys) reads the same.
  auto plain = UnmarshalPack(
      "src_bucket: src.bkt\npack_index: 3\nlast_pack: true\nextra: 1\nobjs_list:\n- key: k\n  size: 5\n  state: 3\n");
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_EQ(plain->SrcBucket, "src.bkt");
  ASSERT_EQ(plain->ObjsList.size(), 1u);
  EXPECT_EQ(plain->ObjsList[0].State, ObjectState::Skip);

  EXPECT_EQ(MarshalPack(MigrateObjsPack{}).find("objs_list: []\n") != std::string::npos, true);
  EXPECT_EQ(MarshalEntries({}), "[]\n");
}

TEST(MigrateObjsPack, TenThousandEntriesRoundTrip) {
  MigrateObjsPack p;
  p.SrcBucket = "bucket";
  p.PackIndex = 17;
  for (int i = 0; i < 10000; ++i) {
    ObjectEntry e;
    e.Key = "photos/2024/" + std::to_string(i) + (i % 7 == 0 ? "/\xe4\xb8\xad.jpg" : ".jpg");
    if (i % 1000 == 0) e.Key += "\xff";  // not UTF-8: must come back byte for byte
    e.Size = i * 1024LL;
    e.Md5 = std::to_string(i * 7919);
    e.State = static_cast<ObjectState>(i % 5 - 1);
    e.Mtime = "2024-01-01T00:00:00Z";
    p.ObjsList.push_back(std::move(e));
  }
  p.ObjsCount = 10000;
  std::string yaml = MarshalPack(p);
  auto back = UnmarshalPack(yaml);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, p);
}

TEST(MigrateObjsPack, DecodeErrors) {
  for (const char* bad : {"objs_count: lots", "objs_list: {a: 1}", "objs_list:\n- [1, 2]", "- a\n- b",
                          "last_pack: maybe", "pack_index: [1]", "a: [unclosed"}) {
    EXPECT_FALSE(UnmarshalPack(bad)) << bad;
  }
  EXPECT_TRUE(UnmarshalPack(""));
  EXPECT_FALSE(UnmarshalEntries("key: a"));
  auto entries = UnmarshalEntries("- key: a\n  size: 1\n- key: b\n");
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 2u);
}

TEST(MigrateObjsPack, PreReleaseAndDeduplication) {
  MigrateObjsPack p = samplePack();
  p.PackMarker.reset();
  p.PreRelease();
  EXPECT_EQ(p.PackMarker, "true");
  EXPECT_TRUE(p.ObjsList.empty());
  EXPECT_EQ(p.ObjsCount, 2);
  MigrateObjsPack empty;
  empty.PreRelease();
  EXPECT_FALSE(empty.PackMarker);

  MigrateObjsPack d;
  for (auto [key, size] : {std::pair{"a", 1}, {"b", 2}, {"a", 4}, {"c", 8}, {"b", 16}, {"a", 32}}) {
    ObjectEntry e;
    e.Key = key;
    e.Size = size;
    d.ObjsList.push_back(e);
  }
  d.ObjsCount = 6;
  d.ObjsSize = 63;
  d.ObjDeduplication();
  ASSERT_EQ(d.ObjsList.size(), 3u);
  EXPECT_EQ(d.ObjsList[0].Size, 1);  // the first of each key stays, in order
  EXPECT_EQ(d.ObjsList[1].Key, "b");
  EXPECT_EQ(d.ObjsList[2].Key, "c");
  EXPECT_EQ(d.ObjsCount, 3);
  EXPECT_EQ(d.ObjsSize, 11);
}

enum class FakeTransferStatus { Success, Failed, NotExist, Skip, Canceled };

TEST(ObjectState, NamesAndTransferStatus) {
  struct Case {
    int32_t state;
    const char* name;
  };
  for (const Case& c : {Case{0, "init"}, Case{1, "success"}, Case{2, "notExist"}, Case{3, "skip"}, Case{-1, "failed"},
                        Case{4, "unknown"}, Case{-2, "unknown"}}) {
    EXPECT_EQ(GetString(static_cast<ObjectState>(c.state)), c.name);
  }
  EXPECT_EQ(PackStateFromStatus(FakeTransferStatus::Success), ObjectState::Success);
  EXPECT_EQ(PackStateFromStatus(FakeTransferStatus::NotExist), ObjectState::NotExist);
  EXPECT_EQ(PackStateFromStatus(FakeTransferStatus::Skip), ObjectState::Skip);
  EXPECT_EQ(PackStateFromStatus(FakeTransferStatus::Failed), ObjectState::Failed);
  EXPECT_EQ(PackStateFromStatus(FakeTransferStatus::Canceled), ObjectState::Failed);
}

}  // namespace
}  // namespace convoy::server::model
