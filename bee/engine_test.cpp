// The engine's decision tables: path choice, part sizes, flow plans, storage
// classes and the archive skip, and the CRC-64 combination.
#include "bee/engine.h"

#include <gtest/gtest.h>

#include "api/storage_class.h"
#include "bee/test_util.h"

namespace convoy::bee {
namespace {

constexpr int64_t kMiB = 1 << 20;

TEST(EngineTables, PathChoice) {
  struct Case {
    bool url;
    int64_t size;
    bool range;
    std::string dst;
    bool multipart;
  };
  const std::vector<Case> cases = {
      {false, 104857600, false, "nox_v4_operator", true},
      {false, 104857599, false, "nox_v4_operator", false},
      {false, 104857600LL * 50, false, "file_operator", false},
      {true, 104857600, false, "s3_v4_operator", false},
      {true, 104857600, true, "s3_v4_operator", true},
      {true, 104857599, true, "s3_v4_operator", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UseMultipartUpload(c.url, c.size, 104857600, c.range, c.dst), c.multipart)
        << c.url << " " << c.size << " " << c.range << " " << c.dst;
  }
}

TEST(EngineTables, PartSizes) {
  const std::vector<std::pair<int64_t, int64_t>> cases = {
      {0, 10485760},           {104857599999, 10485760}, {104857600000, 20971520},
      {209715199999, 20971520}, {209715200000, 31457280},
  };
  for (auto [size, want] : cases) {
    MigrateKey k;
    k.Size = size;
    EXPECT_EQ(CalcMultipartSize(k), want) << size;
  }
}

TEST(EngineTables, FlowPlans) {
  MigrateKey k;
  int64_t total = 0;
  k.Size = 150 * kMiB;
  k.FlowNum = 1;
  auto f = computeFlowInfo(k, &total);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], (ConcurrInfo{1, 0, 150 * kMiB, 10 * kMiB, 15}));
  EXPECT_EQ(total, 15);

  k.Size = 8LL << 30;
  k.FlowNum = 10;
  f = computeFlowInfo(k, &total);
  ASSERT_EQ(f.size(), 10u);
  EXPECT_EQ(total, 820);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(f[i].PartNumStart, 1 + 82 * static_cast<int64_t>(i));
    EXPECT_EQ(f[i].Offset, static_cast<int64_t>(i) * 820 * kMiB);
    EXPECT_EQ(f[i].Length, i < 9 ? 820 * kMiB : 812 * kMiB);
  }

  k.Size = 104857601;
  f = computeFlowInfo(k, &total);
  ASSERT_EQ(f.size(), 11u) << "the flow count can exceed FlowNum by one";
  EXPECT_EQ(f.back(), (ConcurrInfo{11, 104857600, 1, 10 * kMiB, 1}));
  EXPECT_EQ(total, 11);

  k.Size = 30 * kMiB;  // an exact multiple: no short part
  k.FlowNum = 2;
  f = computeFlowInfo(k, &total);
  int64_t covered = 0;
  for (auto& fl : f) {
    EXPECT_EQ(fl.Length % fl.PartSize, 0);
    covered += fl.Length;
  }
  EXPECT_EQ(covered, k.Size);
  EXPECT_EQ(total, 3);
}

TEST(EngineTables, ChunkSizesGrowWithThePartNumber) {
  EXPECT_EQ(chunkedPartSizes(-1, 1), (ChunkSizes{5 * kMiB, 32 * kMiB}));
  EXPECT_EQ(chunkedPartSizes(-1, 1000), (ChunkSizes{5 * kMiB, 32 * kMiB}));
  EXPECT_EQ(chunkedPartSizes(-1, 1001), (ChunkSizes{10 * kMiB, 64 * kMiB}));
  EXPECT_EQ(chunkedPartSizes(6LL << 30, 1), (ChunkSizes{32 * kMiB, 32 * kMiB}));
  EXPECT_EQ(chunkedPartSizes(6LL << 30, 2500), (ChunkSizes{96 * kMiB, 96 * kMiB}));
  // Even a source whose every chunk ends at its soft size fits 10000 parts
  // far beyond the 48.8 GiB of fixed 5 MiB chunks.
  int64_t least = 0;
  for (int64_t n = 1; n <= 10000; ++n) least += chunkedPartSizes(-1, n).segSize;
  EXPECT_GT(least, 250LL << 30);
}

TEST(EngineTables, Crc64Combine) {
  using testutil::lzmaCrc;
  EXPECT_EQ(EcmaCRC64Combine(lzmaCrc("1234"), lzmaCrc("56789"), 5), 0x995DC9BBDF1939FAULL);
  EXPECT_EQ(EcmaCRC64Combine(lzmaCrc("abc"), 0, 0), lzmaCrc("abc"));
  const std::string a = testutil::pattern(1000, 1), b = testutil::pattern(77777, 2);
  EXPECT_EQ(EcmaCRC64Combine(lzmaCrc(a), lzmaCrc(b), b.size()), lzmaCrc(a + b));
}

TEST(EngineTables, StorageClasses) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"STANDARD", "Ia", "IA"},
      {"STANDARD", "Archive", "ARCHIVE"},
      {"STANDARD", "ArchiveFr", "ARCHIVE_FR"},
      {"STANDARD", "ColdArchive", "COLD_ARCHIVE"},
      {"STANDARD", "DeepColdArchive", "DEEP_COLD_ARCHIVE"},
      {"STANDARD", "IntelligentTiering", "INTELLIGENT_TIERING"},
      {"IA", "InheritSource", "IA"},
      {"", "InheritSource", "STANDARD"},
      {"UNKNOWN", "InheritSource", "UNKNOWN"},
      {"IA", "archive", "STANDARD"},
      {"IA", "", "STANDARD"},
  };
  for (const auto& [src, dir, want] : cases) EXPECT_EQ(api::CalcStorageClass(src, dir), want) << src << "/" << dir;
}

TEST(EngineTables, ArchiveSkip) {
  struct Case {
    std::string cls, restore;
    bool skipArchive;
    bool skipped;
  };
  const std::vector<Case> cases = {
      {"COLD_ARCHIVE", "Done", false, false}, {"COLD_ARCHIVE", "Doing", false, true},
      {"ARCHIVE", "Init", false, true},       {"ARCHIVE", "Done", true, true},
      {"DEEP_COLD_ARCHIVE", "Init", true, false}, {"STANDARD", "Init", true, false},
  };
  for (const auto& c : cases) {
    MigratorInfo info;
    info.SkipArchiveObject = c.skipArchive;
    TransferEngine e(info);
    MigrateKey k;
    api::RespHeadObject h;
    h.StorageClass = c.cls;
    h.RestoreState = c.restore;
    EXPECT_EQ(e.isSkipByStorageClass(k, h), c.skipped) << c.cls << " " << c.restore << " " << c.skipArchive;
    EXPECT_EQ(k.Status, c.skipped ? MigStatusSkip : MigStatusPending);
  }
}

TEST(EngineTables, ConstructionAndEncryptionParameters) {
  MigratorInfo info;
  info.SecretAlgorithm = "SSE-C";
  info.SecretKey = "0123456789abcdef0123456789abcdef";
  info.Bandwidth = 1000;
  info.Mps = 0;
  TransferEngine e(info);
  EXPECT_EQ(e.SecretAlgorithm, "sse-c");
  ASSERT_NE(e.limiterBandwidth(), nullptr);
  EXPECT_EQ(e.limiterBandwidth()->Burst(), 1000);
  EXPECT_EQ(e.limiterMps(), nullptr);
  EXPECT_FALSE(e.hasQuotaClient());
  const TargetEncryption te = e.targetEncryption();
  EXPECT_EQ(te.SSECAlgorithm, "AES256");
  EXPECT_EQ(te.SSECKey, "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=");
  EXPECT_EQ(te.SSECKeyMD5, Base64(Md5Bytes(info.SecretKey)));
  EXPECT_EQ(te.ServerSideEncryption, "");
  info.SecretAlgorithm = "sse-nox";
  EXPECT_EQ(TransferEngine(info).targetEncryption().ServerSideEncryption, "AES256");
  MigrateKey k;
  k.Key = "a/b";
  info.PutPrefix = "pre/";
  EXPECT_EQ(TransferEngine(info).targetName(k), "pre/a/b");
  k.ReName = "c";
  EXPECT_EQ(TransferEngine(info).targetName(k), "pre/c");
}

}  // namespace
}  // namespace convoy::bee
