// The transfer engine's hot path. Run from the release build on tmpfs:
//
//   build/release/bench/bee/bee_bench                 # streams, cipher, 1 GiB file copy next to cp
//   BEE_BENCH_S3_MIB=2048 build/release/bench/bee/bee_bench --benchmark_filter=S3rver
//
// The metered stream (MD5 and CRC-64 taps) runs next to bare EVP MD5 plus
// liblzma's CRC-64 over the same bytes; the encrypting reader next to a bare
// EVP AES-128-CBC loop (compare also `openssl speed -evp aes-128-cbc`).
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "api/file_operator.h"
#include "api/s3v4_operator.h"
#include "bee/engine.h"
#include "bee/object_stream.h"
#include "common/aes_reader/aes_reader.h"
#include "tests/harness/process.h"
#include "tests/harness/s3rver.h"

namespace convoy::bee {
namespace {

namespace harness = convoy::tests::harness;

constexpr size_t kData = 64 << 20;
constexpr size_t kRead = 32 << 10;

const std::string& data() {
  static const std::string d = [] {
    std::string s(kData, '\0');
    uint64_t x = 88172645463325252ULL;
    for (size_t i = 0; i < s.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(s.data() + i, &x, std::min<size_t>(8, s.size() - i));
    }
    return s;
  }();
  return d;
}

class MemReader : public http::Reader {
 public:
  explicit MemReader(const std::string& d) : d_(d) {}
  Result<size_t> Read(std::span<char> buf) override {
    const size_t n = std::min(buf.size(), d_.size() - pos_);
    std::memcpy(buf.data(), d_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::string& d_;
  size_t pos_ = 0;
};

void BM_MeteredStreamMd5Crc64(benchmark::State& state) {
  StreamEnv env;
  env.Crc64Enable = true;
  env.Md5Enable = true;
  std::string buf(kRead, '\0');
  for (auto _ : state) {
    MemReader src(data());
    ObjectStream s(env, Background(), "bench", &src, static_cast<int64_t>(kData));
    while (*s.Read(std::span<char>(buf.data(), buf.size())) > 0) {
    }
    benchmark::DoNotOptimize(s.Crc64());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kData));
}
BENCHMARK(BM_MeteredStreamMd5Crc64)->Unit(benchmark::kMillisecond);

void BM_BareMd5AndLzmaCrc64(benchmark::State& state) {
  std::string buf(kRead, '\0');
  for (auto _ : state) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_md5(), nullptr);
    uint64_t crc = 0;
    for (size_t off = 0; off < kData; off += kRead) {
      std::memcpy(buf.data(), data().data() + off, kRead);
      EVP_DigestUpdate(md, buf.data(), kRead);
      crc = lzma_crc64(reinterpret_cast<const uint8_t*>(buf.data()), kRead, crc);
    }
    unsigned char d[16];
    unsigned int n = 0;
    EVP_DigestFinal_ex(md, d, &n);
    EVP_MD_CTX_free(md);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kData));
}
BENCHMARK(BM_BareMd5AndLzmaCrc64)->Unit(benchmark::kMillisecond);

void BM_EncryptingReaderAes128(benchmark::State& state) {
  std::string buf(kRead, '\0');
  for (auto _ : state) {
    auto crc = objstore::NewCRC(objstore::ECMATable(), 0);
    auto enc = common::aes_reader::NewParcelEncrypter(std::string(16, 'k'), *crc);
    MemReader src(data());
    auto r = (*enc)->Encrypt(src);
    while (*r->Read(std::span<char>(buf.data(), buf.size())) > 0) {
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kData));
}
BENCHMARK(BM_EncryptingReaderAes128)->Unit(benchmark::kMillisecond);

void BM_BareEvpAes128Cbc(benchmark::State& state) {
  std::string out(kRead + 16, '\0');
  const unsigned char key[16] = {}, iv[16] = {};
  for (auto _ : state) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(c, 0);
    for (size_t off = 0; off < kData; off += kRead) {
      int n = 0;
      EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n,
                        reinterpret_cast<const unsigned char*>(data().data() + off), static_cast<int>(kRead));
    }
    EVP_CIPHER_CTX_free(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kData));
}
BENCHMARK(BM_BareEvpAes128Cbc)->Unit(benchmark::kMillisecond);

// 1 GiB file to file on tmpfs through the single path, next to cp.
struct Tmpfs {
  std::string dir;
  Tmpfs() {
    char t[] = "/dev/shm/bee-bench-XXXXXX";
    dir = ::mkdtemp(t);
    std::ofstream f(dir + "/src.bin", std::ios::binary);
    for (int i = 0; i < 16; ++i) f.write(data().data(), static_cast<std::streamsize>(kData));
    ::mkdir((dir + "/out").c_str(), 0700);
  }
  ~Tmpfs() {
    std::string cmd = "rm -rf " + dir;
    (void)std::system(cmd.c_str());
  }
};
Tmpfs& tmpfs() {
  static Tmpfs t;
  return t;
}

void BM_FileToFile1GiB(benchmark::State& state) {
  MigratorInfo info;
  info.Src = api::NewFileOperator(nullptr, false);
  info.Dst = api::NewFileOperator(nullptr, false);
  info.MultipartSize = 100 << 20;
  info.Crc64Enable = state.range(0) != 0;
  info.Md5Enable = state.range(0) != 0;
  TransferEngine e(info);
  for (auto _ : state) {
    MigrateKey k;
    k.SrcBucket = tmpfs().dir + "/";
    k.DstBucket = tmpfs().dir + "/out/";
    k.Key = "src.bin";
    k.FlowNum = 1;
    e.DoMigrate(k, Background());
    if (k.Status != MigStatusSuccess) state.SkipWithError(k.ErrMsg.c_str());
  }
  state.SetBytesProcessed(state.iterations() * (int64_t{1} << 30));
}
BENCHMARK(BM_FileToFile1GiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Cp1GiB(benchmark::State& state) {
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/cp", "cp", (tmpfs().dir + "/src.bin").c_str(), (tmpfs().dir + "/out/cp.bin").c_str(), nullptr);
      _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t{1} << 30));
}
BENCHMARK(BM_Cp1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// s3rver to s3rver multipart at 1, 4 and 10 flows.
void BM_S3rverToS3rver(benchmark::State& state) {
  static std::unique_ptr<harness::S3rverServer> srv;
  static int64_t size = 0;
  if (!srv) {
    auto s = harness::S3rverServer::Start("bench");
    if (!s) {
      state.SkipWithError(s.error().Text().c_str());
      return;
    }
    srv = std::move(*s);
    const char* mib = std::getenv("BEE_BENCH_S3_MIB");
    size = int64_t{mib ? std::atoi(mib) : 2048} << 20;
  }
  auto op = std::shared_ptr<api::Operator>(api::NewS3v4Operator(
      api::BucketInfo{.Name = "bench", .Region = "cn-test-1", .Endpoint = srv->Endpoint(), .Accesskey = "S3RVER",
                      .Secretkey = "S3RVER"},
      nullptr));
  MigratorInfo info;
  info.Src = op;
  info.Dst = op;
  info.MultipartSize = 100 << 20;
  info.Crc64Enable = true;
  info.RetryCount = 1;
  TransferEngine e(info);
  static bool seeded = false;
  if (!seeded) {
    // The source object, uploaded once through the engine from tmpfs.
    const std::string path = tmpfs().dir + "/s3src.bin";
    {
      std::ofstream f(path, std::ios::binary);
      for (int64_t w = 0; w < size; w += static_cast<int64_t>(kData)) f.write(data().data(), static_cast<std::streamsize>(kData));
    }
    MigratorInfo up = info;
    up.Src = api::NewFileOperator(nullptr, false);
    TransferEngine u(up);
    MigrateKey k;
    k.SrcBucket = tmpfs().dir + "/";
    k.DstBucket = "bench";
    k.Key = "s3src.bin";
    k.ReName = "src";
    k.FlowNum = 4;
    u.DoMigrate(k, Background());
    if (k.Status != MigStatusSuccess) {
      state.SkipWithError(k.ErrMsg.c_str());
      return;
    }
    seeded = true;
  }
  for (auto _ : state) {
    MigrateKey k;
    k.SrcBucket = "bench";
    k.DstBucket = "bench";
    k.Key = "src";
    k.ReName = "copy";
    k.FlowNum = static_cast<int>(state.range(0));
    e.DoMigrate(k, Background());
    if (k.Status != MigStatusSuccess) state.SkipWithError(k.ErrMsg.c_str());
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_S3rverToS3rver)->Arg(1)->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace convoy::bee

BENCHMARK_MAIN();
