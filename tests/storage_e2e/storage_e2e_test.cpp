// The storage road end to end: operators built by the factory from endpoint
// records against real peers on loopback (the Nox test store, s3rver, nginx,
// local trees), and opcopy copying between them, every copy checked again
// here by reading the target back; peak memory while streaming 2 GiB; and the
// store's fault arms, each ending in a verified object or a reported failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/file_operator.h"
#include "api/http_operator.h"
#include "api/noxv4_operator.h"
#include "api/obj_operator.h"
#include "api/s3v4_operator.h"
#include "lib/objstore/crc64.h"
#include "server/model/endpoint.h"
#include "server/model/private_link.h"
#include "tests/harness/nginx.h"
#include "tests/harness/process.h"
#include "tests/harness/s3rver.h"
#include "tests/signing/nox_store_server.h"

namespace convoy::api {
namespace {

namespace hs = convoy::tests::harness;
using common::ProtoVersion;
using common::ScannerType;
using convoy::tests::NoxStoreServer;
using server::model::ObjectEndpoint;
using server::model::ScannerInfo;
using server::model::ShuttleServer;

constexpr char kRegion[] = "cn-test-1";
constexpr char kAK[] = "E2EAK";
constexpr char kSK[] = "e2e-test-only-secret";
constexpr char kS3Bucket[] = "s3src";
constexpr char kLinkDomain[] = "convoy.test";
constexpr int64_t kPart = 64 << 10;

// Deterministic bytes that differ per seed.
std::string bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

struct Obj {
  std::string key;
  std::string data;
};

// Every route copies these: an empty object, one a byte past a part
// boundary, one of exactly two parts, and keys with blanks and non-ASCII.
std::vector<Obj> sampleObjects() {
  return {{"empty.bin", ""},
          {"edge/part-plus-one.bin", bytes(kPart + 1, 1)},
          {"dir with blank/naïve café ü.bin", bytes(3000, 2)},
          {"two parts.bin", bytes(2 * kPart, 3)},
          {"plain.txt", bytes(100, 4)}};
}

// The directories a local tree of these keys lists as entries of their own.
std::set<std::string> dirsOf(const std::vector<Obj>& objs) {
  std::set<std::string> dirs;
  for (const Obj& o : objs)
    for (size_t at = o.key.find('/'); at != std::string::npos; at = o.key.find('/', at + 1))
      dirs.insert(o.key.substr(0, at + 1));
  return dirs;
}

void writeTree(const std::string& root, const std::vector<Obj>& objs) {
  for (const Obj& o : objs) {
    const std::filesystem::path p = std::filesystem::path(root) / o.key;
    std::filesystem::create_directories(p.parent_path());
    hs::WriteFile(p.string(), o.data);
  }
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string readObject(Operator& op, const std::string& bucket, const std::string& key) {
  auto g = op.GetObject({.Bucket = bucket, .Key = key});
  if (!g) return "<get failed: " + g.error().RawErr.Text() + ">";
  std::string out;
  if (!g->Body) return out;
  char buf[65536];
  while (true) {
    auto n = g->Body->Read(std::span<char>(buf, sizeof buf));
    if (!n) return "<read failed: " + n.error().Text() + ">";
    if (*n == 0) break;
    out.append(buf, *n);
  }
  g->Body->Close();
  return out;
}

Error put(Operator& op, const std::string& bucket, const std::string& key, const std::string& data) {
  http::StringReader body(data);
  auto r = op.PutObject({.Bucket = bucket, .Key = key, .Length = static_cast<int64_t>(data.size()), .Body = &body});
  return r ? Error{} : r.error().RawErr;
}

// s3rver's file store answers a PUT once the body has passed through, which
// can be before its file is fully written: the test's own writes to it are
// read back until they hold what was written before anything relies on them.
std::string settledS3Read(Operator& op, const std::string& bucket, const std::string& key, const std::string& want) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string got = readObject(op, bucket, key);
  while (got != want && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = readObject(op, bucket, key);
  }
  return got;
}

Error putS3(Operator& op, const std::string& bucket, const std::string& key, const std::string& data) {
  CONVOY_TRY(put(op, bucket, key, data));
  if (settledS3Read(op, bucket, key, data) != data) return Error::New("s3rver did not settle " + key);
  return {};
}

ObjectEndpoint endpoint(ProtoVersion type, const std::string& ep, const std::string& bucket, const std::string& ak = "",
                        const std::string& sk = "", const std::string& region = kRegion) {
  ObjectEndpoint e;
  e.Type = type;
  e.Endpoint = ep;
  e.BucketName = bucket;
  e.Region = region;
  e.Ak = ak;
  e.Sk = sk;
  return e;
}

ObjectEndpoint local(const std::string& dir) { return endpoint(ProtoVersion::Local, "", dir + "/"); }

// What one opcopy run printed and how it ended.
struct CopyRun {
  int code = -1;
  long maxRssKiB = 0;  // peak resident set (VmHWM) seen while it ran
  std::vector<std::string> lines;
  std::string stderrText;

  std::string last() const { return lines.empty() ? "" : lines.back(); }
  bool failed(const std::string& key) const {
    const std::string want = Sprintf("failed %q: ", key);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(want); });
  }
  std::string all() const {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s + "--- stderr (tail) ---\n" + stderrText.substr(stderrText.size() > 4000 ? stderrText.size() - 4000 : 0);
  }
};

// VmHWM of a running process in KiB; 0 once it has no memory of its own.
long vmHWMKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Runs opcopy with the endpoints written to files of mode 0600 (they hold keys).
class Opcopy {
 public:
  CopyRun run(const ObjectEndpoint& src, const ObjectEndpoint& dst, std::vector<std::string> extra = {}) {
    const int n = ++runs_;
    const std::string srcFile = dir_.file("src-" + std::to_string(n) + ".json");
    const std::string dstFile = dir_.file("dst-" + std::to_string(n) + ".json");
    writeSecret(srcFile, server::model::MarshalEndpoint(src));
    writeSecret(dstFile, server::model::MarshalEndpoint(dst));
    std::vector<std::string> argv = {OPCOPY_PATH, "--src", "@" + srcFile, "--dst", "@" + dstFile};
    argv.insert(argv.end(), extra.begin(), extra.end());
    CopyRun r;
    hs::ChildProcess::Options po;
    po.captureStdout = true;
    po.stderrPath = dir_.file("stderr-" + std::to_string(n) + ".log");
#if defined(__SANITIZE_ADDRESS__)
    // Freed buffers wait in the sanitizer's quarantine (up to 256 MiB), which
    // would read as growth of the copy's own memory.
    po.env.push_back("ASAN_OPTIONS=quarantine_size_mb=0");
#endif
    auto proc = hs::ChildProcess::Spawn(argv, po);
    if (!proc) {
      r.lines.push_back("spawn: " + proc.error().Text());
      return r;
    }
    {
      // The kernel's high-water mark of the child's own memory, read while it
      // runs (the accounting at reaping would also count the image it was
      // spawned from).
      const pid_t pid = (*proc)->pid();
      std::atomic<long> peak{0};
      std::jthread watch([pid, &peak](std::stop_token stop) {
        while (!stop.stop_requested()) {
          const long kib = vmHWMKiB(pid);
          if (kib > peak.load()) peak.store(kib);
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
      while (auto line = (*proc)->ReadLine(std::chrono::minutes(10))) r.lines.push_back(*line);
      watch.request_stop();
      watch.join();
      r.maxRssKiB = peak.load();
    }
    if (auto code = (*proc)->WaitExit(std::chrono::minutes(1))) r.code = *code;
    r.stderrText = readFile(po.stderrPath);
    return r;
  }

 private:
  static void writeSecret(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  hs::TempDir dir_;
  int runs_ = 0;
};

std::string summary(int64_t copied, int64_t failed) { return Sprintf("copied %d, failed %d, ", copied, failed); }

class StorageE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto n = NoxStoreServer::Start({.region = kRegion,
                                    .v4Keys = {{kAK, kSK, ""}},
                                    .buckets = {{"src", "", false},
                                                {"dst", "", false},
                                                {"dst2", "", false},
                                                {"v1b", "v1b-key", false},
                                                {"fsrc", "", false},
                                                {"fdst", "", false}},
                                    .maxSkewSeconds = 900,
                                    .sink = false,
                                    .s3Keys = {{kAK, kSK, ""}}});
    ASSERT_TRUE(n) << n.error().Text();
    nox_ = n->release();
    // Served both path style on 127.0.0.1 and by bucket host names under
    // the link's domain.
    auto s = hs::S3rverServer::Start(kS3Bucket, kLinkDomain);
    ASSERT_TRUE(s) << s.error().Text();
    s3_ = s->release();
    web_ = new hs::TempDir();
    auto w = hs::NginxServer::Start({.root = web_->path(), .extraLocations = "", .extraHttp = ""});
    ASSERT_TRUE(w) << w.error().Text();
    nginx_ = w->release();
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete web_;
    delete s3_;
    delete nox_;
    nginx_ = nullptr;
    web_ = nullptr;
    s3_ = nullptr;
    nox_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(nox_, nullptr) << "the Nox test store did not start";
    ASSERT_NE(s3_, nullptr) << "s3rver did not start";
    ASSERT_NE(nginx_, nullptr) << "nginx did not start";
    ASSERT_FALSE(nox_->ClearFaults());
  }

  static ObjectEndpoint nox(const std::string& bucket) {
    return endpoint(ProtoVersion::Noxv4, nox_->Endpoint(), bucket, kAK, kSK);
  }
  static ObjectEndpoint s3() { return endpoint(ProtoVersion::S3, s3_->Endpoint(), kS3Bucket, "S3RVER", "S3RVER"); }
  static std::unique_ptr<Operator> opOf(const ObjectEndpoint& ep, const ShuttleServer* link = nullptr) {
    auto op = NewObjOperator(ep, link);
    EXPECT_TRUE(op) << op.error().Text();
    return op ? std::move(*op) : nullptr;
  }
  // Every object, read back from the target under `prefix`.
  static void expectAt(Operator& op, const std::string& bucket, const std::string& prefix,
                       const std::vector<Obj>& objs) {
    for (const Obj& o : objs) EXPECT_EQ(readObject(op, bucket, prefix + o.key), o.data) << prefix + o.key;
  }
  static void expectTree(const std::string& root, const std::vector<Obj>& objs) {
    for (const Obj& o : objs) {
      ASSERT_TRUE(std::filesystem::is_regular_file(root + "/" + o.key)) << o.key;
      EXPECT_EQ(readFile(root + "/" + o.key), o.data) << o.key;
    }
  }
  std::vector<std::string> opts() const { return {"--part-size", std::to_string(kPart), "--concurrency", "4"}; }

  static NoxStoreServer* nox_;
  static hs::S3rverServer* s3_;
  static hs::TempDir* web_;
  static hs::NginxServer* nginx_;
  Opcopy opcopy_;
};
NoxStoreServer* StorageE2E::nox_ = nullptr;
hs::S3rverServer* StorageE2E::s3_ = nullptr;
hs::TempDir* StorageE2E::web_ = nullptr;
hs::NginxServer* StorageE2E::nginx_ = nullptr;

// ------------------------------------------------------------------ factory

TEST_F(StorageE2E, FactoryDispatchAgainstRealPeers) {
  ShuttleServer link;
  link.VIP = "127.0.0.1";
  link.VPort = nox_->port();

  // Nox v4 without "s3" speaks Nox; the same store behind a link under a
  // host name holding "s3" is reached by the S3 operator in its S3 dialect.
  auto plain = opOf(nox("dst"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Type(), "nox_v4_operator");
  ASSERT_FALSE(put(*plain, "dst", "factory/nox", "nox body"));
  auto viaS3 = opOf(endpoint(ProtoVersion::Noxv4, std::string("http://s3-nox.") + kLinkDomain, "dst", kAK, kSK), &link);
  ASSERT_TRUE(viaS3);
  EXPECT_EQ(viaS3->Type(), "s3_v4_operator");
  EXPECT_EQ(readObject(*viaS3, "dst", "factory/nox"), "nox body");
  ASSERT_FALSE(put(*viaS3, "dst", "factory/s3", "s3 body"));
  EXPECT_EQ(readObject(*plain, "dst", "factory/s3"), "s3 body");

  // An unknown protocol number is served by the S3 operator; so is vendor 8,
  // whose re-signed requests s3rver takes.
  ObjectEndpoint seven = s3();
  seven.Type = static_cast<ProtoVersion>(7);
  auto op7 = opOf(seven);
  ASSERT_TRUE(op7);
  EXPECT_EQ(op7->Type(), "s3_v4_operator");
  ASSERT_FALSE(put(*op7, kS3Bucket, "factory/7", "seven"));
  EXPECT_EQ(settledS3Read(*op7, kS3Bucket, "factory/7", "seven"), "seven");
  ObjectEndpoint gcs = s3();
  gcs.Vendor = 8;
  auto g = opOf(gcs);
  ASSERT_TRUE(g);
  EXPECT_TRUE(dynamic_cast<S3v4Operator*>(g.get())->mutatesAcceptEncoding());
  ASSERT_FALSE(put(*g, kS3Bucket, "factory/gcs", "resigned"));
  EXPECT_EQ(settledS3Read(*g, kS3Bucket, "factory/gcs", "resigned"), "resigned");

  // A role without the service's own keys cannot be assumed: the static keys
  // sign, and the store (which checks every signature) accepts them.
  ASSERT_TRUE(GetServiceIdentity().Ak.empty() && GetServiceIdentity().Sk.empty() &&
              GetServiceIdentity().IAMHost.empty());
  ObjectEndpoint role = nox("dst");
  role.RoleXrn = "xrn:iam::1:role/convoy";
  auto roleOp = opOf(role);
  ASSERT_TRUE(roleOp);
  ASSERT_FALSE(put(*roleOp, "dst", "factory/role", "static keys"));

  // Local behind a link: no map, no CRC trailer (the head reports the whole
  // file and no CRC).
  hs::TempDir dir;
  hs::WriteFile(dir.file("f.bin"), "0123456789");
  auto file = opOf(local(dir.path()), &link);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Type(), "file_operator");
  auto h = file->HeadObject({.Bucket = dir.path() + "/", .Key = "f.bin"});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->ContentLength, 10);
  EXPECT_FALSE(h->Crc64);
}

TEST_F(StorageE2E, FactoryURLPrivateLinksByVendor) {
  hs::WriteFile(web_->file("linked.bin"), "through the link");
  ShuttleServer link;
  link.VIP = "127.0.0.1";
  link.VPort = nginx_->port();
  auto urlEndpoint = [&](int64_t vendor) {
    ObjectEndpoint ep = endpoint(ProtoVersion::Url, std::string("http://urls.") + kLinkDomain, "urls");
    ep.Vendor = vendor;
    ep.ScannerInfo = std::make_shared<ScannerInfo>();
    ep.ScannerInfo->Type = ScannerType::TableScan;
    ep.ScannerInfo->Endpoint.Vendor = 129;
    ep.ScannerInfo->Endpoint.Endpoint = nginx_->Url("/list.txt");
    return ep;
  };
  // Vendor 129: every host goes to the link ("*"), at the link's port.
  auto any = opOf(urlEndpoint(129), &link);
  ASSERT_TRUE(any);
  EXPECT_EQ(any->Type(), "http_operator");
  for (const std::string host : {"urls.convoy.test", "elsewhere.convoy.test"}) {
    EXPECT_EQ(readObject(*any, "urls", "http://" + host + "/linked.bin"), "through the link") << host;
  }
  // Vendor 128: the map names the endpoint's host and its bucket-qualified
  // host, which the URL dialer leaves to ordinary name resolution; requests
  // still go to the link's port.
  auto two = opOf(urlEndpoint(128), &link);
  ASSERT_TRUE(two);
  EXPECT_EQ(readObject(*two, "urls", "http://127.0.0.1/linked.bin"), "through the link");
  EXPECT_TRUE(readObject(*two, "urls", "http://urls.convoy.test/linked.bin").starts_with("<get failed"));
  EXPECT_TRUE(readObject(*two, "urls", "http://elsewhere.convoy.test/linked.bin").starts_with("<get failed"));

  // A list kept in a bucket no store accepts gives no scanner.
  ObjectEndpoint bad = urlEndpoint(128);
  bad.ScannerInfo->Endpoint.Vendor = 128;
  bad.ScannerInfo->Endpoint.BucketName = "Bad_Bucket!";
  auto none = NewObjOperator(bad, &link);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "new operator failed");
}

// ------------------------------------------------------------------ routes

TEST_F(StorageE2E, S3ToNoxV4) {
  const auto objs = sampleObjects();
  auto src = opOf(s3());
  for (const Obj& o : objs) ASSERT_FALSE(putS3(*src, kS3Bucket, "route-s3/" + o.key, o.data)) << o.key;
  ObjectEndpoint from = s3();
  from.Prefix = "route-s3/";
  ObjectEndpoint to = nox("dst");
  to.Prefix = "from-s3/";
  CopyRun r = opcopy_.run(from, to, opts());
  ASSERT_EQ(r.code, 0) << r.all();
  EXPECT_TRUE(r.last().starts_with(summary(objs.size(), 0))) << r.all();
  expectAt(*opOf(nox("dst")), "dst", "from-s3/route-s3/", objs);
}

TEST_F(StorageE2E, LocalToNoxV4AndNoxV4ToNoxV4) {
  const auto objs = sampleObjects();
  hs::TempDir dir;
  writeTree(dir.path(), objs);
  ObjectEndpoint to = nox("src");
  to.Prefix = "from-local/";
  CopyRun r = opcopy_.run(local(dir.path()), to, opts());
  ASSERT_EQ(r.code, 0) << r.all();
  // Directories are listed, and copied, as entries of their own.
  EXPECT_TRUE(r.last().starts_with(summary(objs.size() + dirsOf(objs).size(), 0))) << r.all();
  expectAt(*opOf(nox("src")), "src", "from-local/", objs);

  ObjectEndpoint from = nox("src");
  from.Prefix = "from-local/";
  r = opcopy_.run(from, nox("dst2"), opts());
  ASSERT_EQ(r.code, 0) << r.all();
  EXPECT_TRUE(r.last().starts_with(summary(objs.size() + dirsOf(objs).size(), 0))) << r.all();
  expectAt(*opOf(nox("dst2")), "dst2", "from-local/", objs);
}

TEST_F(StorageE2E, LocalToNoxV1ToLocalInPagesOf100) {
  auto objs = sampleObjects();
  for (int i = 0; i < 230; ++i) objs.push_back({Sprintf("many/k%03d", i), bytes(i, 100 + i)});
  hs::TempDir in, out;
  writeTree(in.path(), objs);
  ObjectEndpoint v1 = endpoint(ProtoVersion::Noxv1, nox_->Endpoint(), "v1b", "v1b-key");
  const size_t entries = objs.size() + dirsOf(objs).size();
  CopyRun r = opcopy_.run(local(in.path()), v1, {"--part-size", std::to_string(kPart), "--page-size", "100"});
  ASSERT_EQ(r.code, 0) << r.all();
  EXPECT_TRUE(r.last().starts_with(summary(entries, 0))) << r.all();
  r = opcopy_.run(v1, local(out.path()), {"--part-size", std::to_string(kPart), "--page-size", "100"});
  ASSERT_EQ(r.code, 0) << r.all();
  EXPECT_TRUE(r.last().starts_with(summary(entries, 0))) << r.all();
  expectTree(out.path(), objs);
}

// URL lists name the target keys (a list line holds no blank inside a name).
TEST_F(StorageE2E, URLListsToLocal) {
  const std::vector<Obj> objs = {{"url/empty.bin", ""},
                                 {"url/edge-plus-one.bin", bytes(kPart + 1, 7)},
                                 {"url/naïve-ü.bin", bytes(5000, 8)}};
  const std::vector<std::string> served = {"web/empty.bin", "web/edge plus one.bin", "web/naïve ü.bin"};
  const std::vector<std::string> paths = {"/web/empty.bin", "/web/edge%20plus%20one.bin",
                                          "/web/na%C3%AFve%20%C3%BC.bin"};
  std::string list;
  for (size_t i = 0; i < objs.size(); ++i) {
    std::filesystem::create_directories(web_->path() + "/web");
    hs::WriteFile(web_->file(served[i]), objs[i].data);
    list += nginx_->Url(paths[i]) + " " + objs[i].key + "\n";
  }
  hs::TempDir lists;
  hs::WriteFile(lists.file("keys.txt"), list);
  hs::WriteFile(lists.file("table-1.txt"), list);

  // A key-list file of URLs.
  ObjectEndpoint byFile = endpoint(ProtoVersion::Url, "", "urls");
  byFile.ScannerInfo = std::make_shared<ScannerInfo>();
  byFile.ScannerInfo->Type = ScannerType::FileScan;
  byFile.ScannerInfo->Endpoint.KeyListFile = lists.file("keys.txt");
  hs::TempDir out1;
  CopyRun r = opcopy_.run(byFile, local(out1.path()), opts());
  ASSERT_EQ(r.code, 0) << r.all();
  EXPECT_TRUE(r.last().starts_with(summary(objs.size(), 0))) << r.all();
  expectTree(out1.path(), objs);

  // A URL table: the list files of a local directory that match a prefix.
  ObjectEndpoint byTable = endpoint(ProtoVersion::Url, "", "urls");
  byTable.ScannerInfo = std::make_shared<ScannerInfo>();
  byTable.ScannerInfo->Type = ScannerType::TableScan;
  byTable.ScannerInfo->Endpoint.BucketName = lists.path() + "/";
  byTable.ScannerInfo->Endpoint.Prefix = "table-";
  hs::TempDir out2;
  r = opcopy_.run(byTable, local(out2.path()), opts());
  ASSERT_EQ(r.code, 0) << r.all();
  EXPECT_TRUE(r.last().starts_with(summary(objs.size(), 0))) << r.all();
  expectTree(out2.path(), objs);
}

TEST_F(StorageE2E, S3ThroughAPrivateLinkToLocal) {
  const auto objs = sampleObjects();
  auto src = opOf(s3());
  for (const Obj& o : objs) ASSERT_FALSE(putS3(*src, kS3Bucket, "route-link/" + o.key, o.data)) << o.key;
  // The endpoint names a host no resolver knows; the link maps it (and the
  // bucket's host) to 127.0.0.1 and adds its port.
  ObjectEndpoint from =
      endpoint(ProtoVersion::S3, std::string("http://s3.") + kLinkDomain, kS3Bucket, "S3RVER", "S3RVER");
  from.Prefix = "route-link/";
  hs::TempDir out;
  CopyRun r = opcopy_.run(from, local(out.path()), [&] {
    auto o = opts();
    o.insert(o.end(), {"--src-link", "127.0.0.1:" + std::to_string(s3_->port())});
    return o;
  }());
  ASSERT_EQ(r.code, 0) << r.all();
  EXPECT_TRUE(r.last().starts_with(summary(objs.size(), 0))) << r.all();
  expectTree(out.path() + "/route-link", objs);
  // Without the link the same endpoint cannot be reached: every listing fails.
  r = opcopy_.run(from, local(out.path()), {"--retries", "0"});
  EXPECT_EQ(r.code, 1) << r.all();
  EXPECT_NE(r.all().find("listing stopped: "), std::string::npos) << r.all();
}

// ------------------------------------------------------------------ faults

TEST_F(StorageE2E, FaultsEndVerifiedOrReported) {
  auto src = opOf(nox("fsrc"));
  const std::vector<Obj> objs = {{"ok-small", bytes(500, 11)},
                                 {"ok-parts", bytes(2 * kPart + 9, 12)},
                                 {"victim", bytes(3 * kPart + 5, 13)},
                                 {"small-victim", bytes(7000, 14)}};
  for (const Obj& o : objs) ASSERT_FALSE(put(*src, "fsrc", o.key, o.data));

  struct Case {
    std::string name;
    nlohmann::json fault;  // "key" is filled in: the source key, or the target's under the case's prefix
    std::string victim;
    bool onTarget;
    bool verified;
    std::string reason;  // in the failure line
    std::vector<std::string> extra;
  };
  auto kind = [](const std::string& k, const std::string& op) {
    return nlohmann::json{{"kind", k}, {"op", op}, {"count", -1}};
  };
  auto twice503 = [](const std::string& op) {
    return nlohmann::json{{"kind", "status"}, {"status", 503}, {"op", op}, {"count", 2}};
  };
  nlohmann::json stall = kind("stall", "get");
  stall["seconds"] = 30;
  const std::vector<Case> cases = {
      {"503-get", twice503("get"), "victim", false, true, "", {}},
      {"503-complete", twice503("complete"), "victim", true, true, "", {}},
      {"dropped-body", kind("drop-body", "get"), "small-victim", false, false, "transfer closed with", {}},
      {"dropped-part", kind("drop-body", "get"), "victim", false, false, "transfer closed with", {}},
      {"stall", stall, "small-victim", false, false, "no data received within the inactivity limit",
       {"--idle-timeout", "2s", "--retries", "1"}},
      {"200-to-range", kind("ignore-range", "get"), "victim", false, false, "StatusCode=200, ExpectedCodes=[206]", {}},
      {"wrong-crc", kind("bad-crc", "head"), "small-victim", true, false, "CRC-64 mismatch", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(nox_->ClearFaults());
    const std::string prefix = c.name + "/";
    nlohmann::json fault = c.fault;
    fault["key"] = c.onTarget ? prefix + c.victim : c.victim;
    ASSERT_FALSE(nox_->ArmFault(fault.dump()));
    ObjectEndpoint to = nox("fdst");
    to.Prefix = prefix;
    std::vector<std::string> args = {"--part-size", std::to_string(kPart), "--retries", "3",
                                     "--retry-backoff", "10ms"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    CopyRun r = opcopy_.run(nox("fsrc"), to, args);
    ASSERT_FALSE(nox_->ClearFaults());
    if (c.verified) {
      EXPECT_EQ(r.code, 0) << r.all();
      EXPECT_TRUE(r.last().starts_with(summary(objs.size(), 0))) << r.all();
      expectAt(*opOf(nox("fdst")), "fdst", prefix, objs);
    } else {
      EXPECT_EQ(r.code, 1) << r.all();
      EXPECT_TRUE(r.last().starts_with(summary(objs.size() - 1, 1))) << r.all();
      EXPECT_TRUE(r.failed(c.victim)) << r.all();
      EXPECT_NE(r.all().find(c.reason), std::string::npos) << r.all();
    }
  }
}

// ------------------------------------------------------------------ streaming

// A sparse 2 GiB file with a few written stretches, so its CRC is not that
// of zeros alone.
void makeBigFile(const std::string& path, int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  const std::string chunk = bytes(1 << 20, 99);
  for (int64_t at : {int64_t(0), size / 3, size - int64_t(chunk.size())})
    ASSERT_EQ(::pwrite(fd, chunk.data(), chunk.size(), at), static_cast<ssize_t>(chunk.size()));
  ::close(fd);
}

constexpr int64_t kBig = int64_t(2) << 30;
constexpr long kGrowthLimitKiB = 64 << 10;

TEST_F(StorageE2E, StreamingTwoGiBLocalToNoxSink) {
  auto sink = NoxStoreServer::Start({.region = kRegion,
                                     .v4Keys = {{kAK, kSK, ""}},
                                     .buckets = {{"sink", "", false}},
                                     .maxSkewSeconds = 900,
                                     .sink = true});
  ASSERT_TRUE(sink) << sink.error().Text();
  ObjectEndpoint to = endpoint(ProtoVersion::Noxv4, (*sink)->Endpoint(), "sink", kAK, kSK);
  hs::TempDir small, big;
  hs::WriteFile(small.file("one.bin"), bytes(1024, 5));
  makeBigFile(big.file("two-gib.bin"), kBig);
  CopyRun base = opcopy_.run(local(small.path()), to);
  ASSERT_EQ(base.code, 0) << base.all();
  CopyRun r = opcopy_.run(local(big.path()), to);
  ASSERT_EQ(r.code, 0) << r.all();
  EXPECT_TRUE(r.last().starts_with(summary(1, 0) + "bytes " + std::to_string(kBig))) << r.all();
  ASSERT_GT(r.maxRssKiB, 0) << "no memory reading of the copy";
  RecordProperty("peak_rss_kib", std::to_string(r.maxRssKiB));
  RecordProperty("base_rss_kib", std::to_string(base.maxRssKiB));
  EXPECT_LT(r.maxRssKiB - base.maxRssKiB, kGrowthLimitKiB) << "peak RSS " << r.maxRssKiB << " KiB, base "
                                                          << base.maxRssKiB << " KiB";
}

TEST_F(StorageE2E, StreamingTwoGiBS3ToLocal) {
  hs::TempDir small, big, out;
  hs::WriteFile(small.file("one.bin"), bytes(1024, 6));
  makeBigFile(big.file("two-gib.bin"), kBig);
  ObjectEndpoint up = s3();
  up.Prefix = "stream/";
  // Uploaded by opcopy itself; a copy that s3rver had not finished writing
  // when opcopy checked it is reported failed and put again.
  int code = -1;
  for (int i = 0; i < 3 && code != 0; ++i) code = opcopy_.run(local(big.path()), up).code;
  ASSERT_EQ(code, 0);
  ObjectEndpoint upSmall = s3();
  upSmall.Prefix = "stream-small/";
  code = -1;
  for (int i = 0; i < 3 && code != 0; ++i) code = opcopy_.run(local(small.path()), upSmall).code;
  ASSERT_EQ(code, 0);

  ObjectEndpoint from = s3();
  from.Prefix = "stream-small/";
  CopyRun base = opcopy_.run(from, local(out.path()));
  ASSERT_EQ(base.code, 0) << base.all();
  from.Prefix = "stream/";
  CopyRun r = opcopy_.run(from, local(out.path()));
  ASSERT_EQ(r.code, 0) << r.all();
  EXPECT_TRUE(r.last().starts_with(summary(1, 0) + "bytes " + std::to_string(kBig))) << r.all();
  EXPECT_EQ(std::filesystem::file_size(out.path() + "/stream/two-gib.bin"), static_cast<uintmax_t>(kBig));
  ASSERT_GT(r.maxRssKiB, 0) << "no memory reading of the copy";
  RecordProperty("peak_rss_kib", std::to_string(r.maxRssKiB));
  RecordProperty("base_rss_kib", std::to_string(base.maxRssKiB));
  EXPECT_LT(r.maxRssKiB - base.maxRssKiB, kGrowthLimitKiB) << "peak RSS " << r.maxRssKiB << " KiB, base "
                                                          << base.maxRssKiB << " KiB";
}

}  // namespace
}  // namespace convoy::api
