// The MonitorService side of the executor benchmark: hands out one sub-task
// of the objects listed in a file, then "sub_task_not_ready", and prints
// one line when every object was reported.
//
//   executor_bench_monitor --src file:/dev/shm/a/ --dst s3:bkt:http://127.0.0.1:9000:AK:SK --objects list.txt
//
// Prints "READY <port>" once it listens and "DONE <objects> <failed>" when
// the last object was reported (the first failure's message goes to stderr).
// Ends on SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fakes/monitor_service/monitor_service_fake.h"

namespace {

std::vector<std::string> split(const std::string& s, char sep, size_t max) {
  std::vector<std::string> out;
  size_t from = 0;
  while (out.size() + 1 < max) {
    size_t at = s.find(sep, from);
    if (at == std::string::npos) break;
    out.push_back(s.substr(from, at - from));
    from = at + 1;
  }
  out.push_back(s.substr(from));
  return out;
}

// "file:DIR/", "url:", "s3:BUCKET:ENDPOINT:AK:SK" or "nox:BUCKET:HOST:AK:SK"
// (ENDPOINT may hold colons: the last two fields are the keys).
bool bucketFrom(const std::string& spec, thriftpeer::BucketInfo& b) {
  auto head = split(spec, ':', 2);
  b.Region = "cn-test-1";
  if (head[0] == "file" && head.size() == 2) {
    b.Proto = thriftpeer::ProtoVersion::FilePosix;
    b.BucketName = head[1];
    return true;
  }
  if (head[0] == "url") {
    b.Proto = thriftpeer::ProtoVersion::FileUrl;
    b.BucketName = "urls";
    return true;
  }
  if ((head[0] != "s3" && head[0] != "nox") || head.size() != 2) return false;
  b.Proto = head[0] == "s3" ? thriftpeer::ProtoVersion::S3v4 : thriftpeer::ProtoVersion::Noxv4;
  const std::string& rest = head[1];
  size_t bucketEnd = rest.find(':');
  size_t skAt = rest.rfind(':');
  size_t akAt = skAt == std::string::npos || skAt == 0 ? std::string::npos : rest.rfind(':', skAt - 1);
  if (bucketEnd == std::string::npos || akAt == std::string::npos || akAt <= bucketEnd) return false;
  b.BucketName = rest.substr(0, bucketEnd);
  b.Endpoint = rest.substr(bucketEnd + 1, akAt - bucketEnd - 1);
  b.AK = rest.substr(akAt + 1, skAt - akAt - 1);
  b.SK = rest.substr(skAt + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread: only sigwait takes them

  thriftpeer::GetTransferContentResp task;
  task.SubTaskKey = "bench-1";
  task.SubTaskID = 1;
  task.RetryCount = 3;
  task.RetryInitialBackoffMs = 100;
  std::string objects;
  bool ok = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--src") ok &= bucketFrom(v, task.Source);
    else if (a == "--dst") ok &= bucketFrom(v, task.target);
    else if (a == "--objects") objects = v;
    else ok = false;
  }
  std::ifstream list(objects);
  if (!ok || objects.empty() || !list) {
    std::fprintf(stderr, "usage: executor_bench_monitor --src SPEC --dst SPEC --objects FILE\n");
    return 2;
  }
  for (std::string name; std::getline(list, name);) {
    if (name.empty()) continue;
    thriftpeer::ObjectInfo o;
    o.ObjectName = name;
    task.ObjectList.push_back(o);
  }
  const size_t want = task.ObjectList.size();

  convoy::tests::fakes::MonitorServiceFake mon;
  mon.AddSubTask(task);
  std::printf("READY %d\n", mon.Port());
  std::fflush(stdout);

  std::atomic<bool> done{false};
  std::thread watcher([&] {
    size_t seen = 0, failed = 0, reports = 0;
    std::string firstError;
    while (!done.load() && seen < want) {
      mon.WaitFor([&] { return done.load() || mon.Reports().size() > reports; }, 200ms);
      auto r = mon.Reports();
      for (; reports < r.size(); ++reports) {
        for (const auto& s : r[reports].SubTaskInfos) {
          for (const auto& o : s.ObjectList) {
            ++seen;
            if (o.Status != thriftpeer::TransferObjectStatus::Success) {
              ++failed;
              if (firstError.empty()) firstError = o.ObjectName + ": " + o.ErrorMsg;
            }
          }
        }
      }
    }
    if (seen >= want) {
      if (!firstError.empty()) std::fprintf(stderr, "first failure: %s\n", firstError.c_str());
      std::printf("DONE %zu %zu\n", seen, failed);
      std::fflush(stdout);
    }
  });
  int sig = 0;
  sigwait(&stop, &sig);
  done = true;
  watcher.join();
  return 0;
}
