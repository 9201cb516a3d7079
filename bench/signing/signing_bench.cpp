// Signing cost per request: a typical object PUT (content type, two metadata
// headers, a multipart query) in each scheme, and the key derivation alone.
#include <benchmark/benchmark.h>

#include "lib/objstore/auth/s3_sign_v4.h"
#include "lib/objstore/auth/sign_v4.h"
#include "lib/objstore/auth/signer_v1.h"
#include "lib/objstore/auth/signer_v4.h"

namespace {

namespace auth = objstore::auth;

auth::Request typicalRequest() {
  auth::Request r;
  r.Method = "PUT";
  r.Host = "bkt.nox.example:443";
  r.Path = "/data/2024/01/31/part-00042 of the migration.parquet";
  r.Query = {{"partNumber", {"42"}}, {"uploadId", {"0123456789abcdef0123456789abcdef"}}};
  r.Header.Set("Content-Type", "application/octet-stream");
  r.Header.Set("Content-Length", "8388608");
  r.Header.Set("User-Agent", "convoy/1.0");
  r.Header.Set("X-Nox-Meta-Source", "s3://old-bucket/data/2024/01/31/part-00042");
  r.Header.Set("X-Nox-Meta-Owner", "migration-team");
  return r;
}

std::shared_ptr<auth::StaticCredentials> creds(std::string token = "") {
  return std::make_shared<auth::StaticCredentials>(auth::Credential{"AKBENCH", "bench-only-secret", std::move(token)});
}

void BM_NoxV4SignHeader(benchmark::State& st) {
  const auth::SignV4 s(creds(), "cn-north-1");
  const auto req = typicalRequest();
  for (auto _ : st) benchmark::DoNotOptimize(s.SignHeader(req));
}
BENCHMARK(BM_NoxV4SignHeader);

void BM_NoxV4SignHeaderWithToken(benchmark::State& st) {
  const auth::SignV4 s(creds("bench-only-security-token-0123456789"), "cn-north-1");
  const auto req = typicalRequest();
  for (auto _ : st) benchmark::DoNotOptimize(s.SignHeader(req));
}
BENCHMARK(BM_NoxV4SignHeaderWithToken);

void BM_NoxV4SignQuery(benchmark::State& st) {
  const auth::SignV4 s(creds(), "cn-north-1");
  const auto req = typicalRequest();
  for (auto _ : st) benchmark::DoNotOptimize(s.SignQuery(req, std::chrono::hours(1)));
}
BENCHMARK(BM_NoxV4SignQuery);

void BM_NoxV1SignHeader(benchmark::State& st) {
  const auth::v1::SignerV1 s("bkt", "bench-only-bucket-key", "cn-north-1", "nox");
  auto req = typicalRequest();
  auth::v1::SignParams p{req.Method, req.Host, req.Path, req.Query, req.Header, std::chrono::hours(1), "", false};
  p.Query["timeout"] = {"10s"};
  for (auto _ : st) benchmark::DoNotOptimize(s.SignHeader(p));
}
BENCHMARK(BM_NoxV1SignHeader);

void BM_V1ClientV4SignHeader(benchmark::State& st) {
  const auth::v1::SignerV4 s("AKBENCH", "bench-only-secret", "cn-north-1");
  auto req = typicalRequest();
  auth::v1::SignParams p{req.Method, req.Host, req.Path, req.Query, req.Header, std::chrono::hours(1), "", false};
  for (auto _ : st) benchmark::DoNotOptimize(s.SignHeader(p));
}
BENCHMARK(BM_V1ClientV4SignHeader);

void BM_S3SignHeader(benchmark::State& st) {
  const auth::S3SignerV4 s(creds(), "us-east-1");
  const auto req = typicalRequest();
  for (auto _ : st) benchmark::DoNotOptimize(s.SignHeader(req));
}
BENCHMARK(BM_S3SignHeader);

void BM_S3Presign(benchmark::State& st) {
  const auth::S3SignerV4 s(creds(), "us-east-1");
  const auto req = typicalRequest();
  for (auto _ : st) benchmark::DoNotOptimize(s.Presign(req, std::chrono::hours(1)));
}
BENCHMARK(BM_S3Presign);

// The four chained HMACs that every v4 signing repeats.
void BM_DeriveSigningKey(benchmark::State& st) {
  for (auto _ : st)
    benchmark::DoNotOptimize(auth::DeriveSigningKey(auth::NoxV4Scheme(), "bench-only-secret", "20240131", "cn-north-1"));
}
BENCHMARK(BM_DeriveSigningKey);

}  // namespace

BENCHMARK_MAIN();
