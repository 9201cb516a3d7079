// Fuzz target for the generated messages' JSON reader (what every API body
// goes through), with a small bounded driver: g++ has no fuzzing engine, so
// the driver mutates valid bodies and random bytes for a given time. What
// reads must write, read back equal and write the same text again. Run it in
// an address-sanitizer build.
//
//   json_reader_fuzz --seconds 60 --seed 1
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convoy/monitor/monitor.h"
#include "convoy/server/server.h"

namespace {

template <typename M>
void roundTrip(std::string_view in) {
  M first;
  if (first.UnmarshalJSON(in)) return;
  std::string text = first.MarshalJSON();
  M second;
  if (auto e = second.UnmarshalJSON(text)) {
    std::fprintf(stderr, "written text does not read back: %s\n%s\n", e.Text().c_str(), text.c_str());
    std::abort();
  }
  if (!first.DeepEqual(&second) || second.MarshalJSON() != text) {
    std::fprintf(stderr, "read, write, read differs:\n%s\n", text.c_str());
    std::abort();
  }
  (void)first.String();
}

// For records whose JSON leaves a field out on purpose (a secret key is read
// but never written): what was written reads back and writes the same text.
template <typename M>
void writtenTextIsStable(std::string_view in) {
  M first;
  if (first.UnmarshalJSON(in)) return;
  std::string text = first.MarshalJSON();
  M second;
  if (auto e = second.UnmarshalJSON(text)) {
    std::fprintf(stderr, "written text does not read back: %s\n%s\n", e.Text().c_str(), text.c_str());
    std::abort();
  }
  if (second.MarshalJSON() != text) {
    std::fprintf(stderr, "written text changes when read again:\n%s\n", text.c_str());
    std::abort();
  }
  (void)first.String();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  roundTrip<server::ObjectEndpoint>(in);
  roundTrip<server::TaskProgress>(in);
  roundTrip<monitor::ReportTransferTaskInfoReq>(in);
  roundTrip<server::CreateObjectMigrateTaskReq>(in);
  roundTrip<server::ListMigrateTaskReq>(in);
  roundTrip<server::GetPreSignURLListReq>(in);
  writtenTextIsStable<server::CreateDataMigrateTaskReq>(in);
  return 0;
}

namespace {

const char* kSeeds[] = {
    R"({"Region":"r","Endpoint":"e","AK":"a","SK":"s","BucketName":"b","Type":"StorageTypePosix","Vendor":"StorageVendorS3",)"
    R"("Prefix":"p","IsFileBktScan":true,"PrefixList":["a","b\u003c\ud83d\ude00"],"Policy":"None"})",
    R"({"bucketname":"x","BUCKETNAME":"y","Vendor":null,"PrefixList":[],"Unknown":[{"a":[1,2.5e3,null,true]}]})",
    R"({"TotalBytes":-1,"LeftBytes":9223372036854775807,"SkipBytes":-9223372036854775808,"totalseconds":3})",
    R"({"SubTaskInfos":[{"TaskKey":"k","Status":"Failed","ObjectList":[{"ObjectName":"o","Status":"Skip","ObjectSize":5},null],)"
    R"("Progress":{"TransferObjCountInc":1},"Extends":"e"},null],"WorkerID":"w","SubTaskInfos":[{"WorkerID":"v"}]})",
    R"({"TaskName":"t","Source":{"BucketName":"s","SK":"k","PrefixList":["a"]},"Target":{"BucketName":"d"},)"
    R"("Increase":{"Times":3,"Interval":60},"Ranges":[{"start":0,"end":8,"Bandwidth":100},null],"Directive":"Archive",)"
    R"("PrivateLinkMeta":{"VpcID":"v","SecurityGroupIDs":["g"],"IdcPort":80,"ENIRole":""},"RenameFilter":{"Pattern":"^a"},)"
    R"("Md5Enable":false,"AllowFailedNum":-1,"SecretKey":"0123456789abcdef"})",
    R"({"BasicConfig":{"TaskName":"t","Bandwidth":0,"OverwritePolicy":"None","SourceType":"StorageTypeUrl"},)"
    R"("AdvanceConfig":{"TimeBandwidthSetting":[],"IncreaseSetting":{"Times":1}},"Source":{"UrlSourceConfig":)"
    R"({"BucketAccessConfig":{"BucketName":"b","SK":"secret","Vendor":"StorageVendorOSS"}},"ObjectSourceConfig":)"
    R"({"PrefixList":[],"ScanWithDelimiter":true}},"Target":{"BucketName":"d","SK":"k"}})",
    R"({"Offset":5,"Limit":20,"TaskStatus":"Stopped","TaskID":1,"Data":"YQpi"})",
};
const char* kTokens[] = {"{", "}", "[", "]", ",", ":", "\"", "null", "true", "false", "-0", "1e3", "1.5", "\\u",
                         "\\ud800", "\"Type\":", "\"PrefixList\":", "\"SubTaskInfos\":[", "\"Ranges\":[", "\"SK\":",
                         "\"Data\":\"", "=", "\xff", "\xe2\x80\xa8", "\\"};

std::string mutate(std::string b, std::mt19937_64& r) {
  int edits = 1 + int(r() % 6);
  for (int i = 0; i < edits; ++i) {
    size_t at = b.empty() ? 0 : r() % (b.size() + 1);
    switch (r() % 5) {
      case 0:
        if (!b.empty()) b[r() % b.size()] = char(r());
        break;
      case 1:
        if (!b.empty()) b.erase(r() % b.size(), 1 + r() % 8);
        break;
      case 2: b.insert(at, kTokens[r() % (sizeof kTokens / sizeof *kTokens)]); break;
      case 3:
        if (b.size() > 2) {
          size_t a = r() % b.size(), n = r() % (b.size() - a);
          b.insert(at, b.substr(a, n));
        }
        break;
      default: b.insert(at, 1, char(r() % 128));
    }
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  uint64_t seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    else if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
  }
  std::mt19937_64 r(seed);
  std::vector<std::string> corpus(std::begin(kSeeds), std::end(kSeeds));
  // Deep nesting, in known and unknown places.
  corpus.push_back("{\"x\":" + std::string(20000, '[') + "}");
  corpus.push_back("{\"SubTaskInfos\":" + std::string(20000, '[') + "}");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int k = 0; k < 64; ++k, ++runs) {
      std::string in;
      if (r() % 16 == 0) {
        in.resize(r() % 64);
        for (auto& c : in) c = char(r());
      } else {
        in = mutate(corpus[r() % corpus.size()], r);
        // Inputs that still read well become seeds themselves.
        server::ObjectEndpoint probe;
        if (corpus.size() < 256 && !probe.UnmarshalJSON(in)) corpus.push_back(in);
      }
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(in.data()), in.size());
    }
  }
  std::printf("json_reader_fuzz: %llu inputs, no failure\n", static_cast<unsigned long long>(runs));
  return 0;
}
