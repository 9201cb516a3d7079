#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/errors.h"
#include "common/file_path.h"
#include "common/foundation_log.h"
#include "common/http_body.h"
#include "common/human_readable.h"
#include "common/mtime.h"
#include "common/parcel.h"
#include "common/port_check.h"
#include "common/status_code.h"
#include "common/wait_till.h"

namespace convoy::common {
namespace {

using namespace std::chrono_literals;

TEST(StatusCodeTest, TakesTheValueAfterTheLastStatusCode) {
  struct Case {
    Error err;
    const char* want;
  };
  const Case cases[] = {
      {Error{}, "200"},
      {Error::New("connection reset by peer"), "unknown"},
      {Error::New("PutObject failed, StatusCode=404, RequestId=abc"), "404"},
      {Error::New("retry: StatusCode=500, then StatusCode=503, RequestId=x"), "503"},
      {Error::New("api error StatusCode: 403"), ": 403"},  // no "=": the whole cut part
      {Error::New("head: StatusCode=412"), "412"},          // no "," after it
      {Error::New("x StatusCode=a=b=301, y"), "301"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetStatusCodeFromError(c.err), c.want) << c.err.Text();
}

TEST(HttpBodyTest, ChunkedAndLengthByProtocol) {
  struct Case {
    HttpReplyMeta reply;
    bool chunked;
    int64_t length;
  };
  const Case cases[] = {
      {{"HTTP/0.9", 100, {}}, true, -1},
      {{"HTTP/1.0", 100, {"chunked"}}, false, 100},  // 1.0 looks at the length only
      {{"HTTP/1.0", -1, {}}, true, -1},
      {{"HTTP/2.0", 42, {}}, false, 42},
      {{"HTTP/2.0", -1, {}}, true, -1},
      {{"HTTP/1.1", 10, {"chunked"}}, true, -1},
      {{"HTTP/1.1", 10, {"IDENTITY"}}, false, 10},
      {{"HTTP/1.1", 10, {"identity", "gzip"}}, true, -1},
      {{"HTTP/1.1", -1, {}}, true, -1},
      {{"HTTP/1.1", 0, {}}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.Proto + " " + std::to_string(c.reply.ContentLength));
    EXPECT_EQ(IsChunkedEncoding(c.reply), c.chunked);
    EXPECT_EQ(GetContentLength(c.reply), c.length);
  }
}

TEST(NormalizeFilePathTest, AbsoluteAndCleaned) {
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(NormalizeFilePath("data/../in.csv"), cwd + "/in.csv");
  EXPECT_EQ(NormalizeFilePath("/var//log/./x/"), "/var/log/x");
  EXPECT_EQ(NormalizeFilePath("/"), "/");
  EXPECT_EQ(NormalizeFilePath("."), cwd);
}

TEST(GetMtimeTest, OriginTimeWhenValidElseTheStoreTime) {
  TimePoint t = TimePoint(std::chrono::seconds(1700000000) + 999ms);
  struct Case {
    const char* value;  // nullptr: no entry
    int64_t want;
  };
  const Case cases[] = {
      {nullptr, 1700000000},      {"1600000000", 1600000000}, {"-5", -5},
      {"+7", 7},                  {"12a", 1700000000},        {"", 1700000000},
      {" 1", 1700000000},         {"1.5", 1700000000},        {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", 1700000000}, {"+-1", 1700000000},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> meta{{"other", "1"}};
    if (c.value) meta[kOriginLastModifiedKey] = c.value;
    EXPECT_EQ(GetMtime(t, meta), c.want) << (c.value ? c.value : "(none)");
  }
  EXPECT_EQ(GetMtime(TimePoint(-1500ms), {}), -2);  // whole seconds, rounded down
}

TEST(HumanReadableTest, PowersOf1024) {
  struct Case {
    int64_t n;
    const char* want;
  };
  const Case cases[] = {
      {0, "0 B"},           {1023, "1023 B"},        {-5000, "-5000 B"},
      {1024, "1.0 KB"},     {1536, "1.5 KB"},        {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},  {5LL << 30, "5.0 GB"},   {3LL << 40, "3.0 TB"},
      {1LL << 50, "1.0 PB"}, {INT64_MAX, "8.0 EB"},
  };
  for (const Case& c : cases) EXPECT_EQ(HumanReadable(c.n), c.want) << c.n;
}

TEST(WaitTillTest, ChecksEachIntervalUntilTrueOrTheContextEnds) {
  ManualClock clock;
  std::atomic<int> calls{0};
  std::atomic<bool> result{false};
  std::thread t([&] {
    result = WaitTill(WithClock(Background(), clock), 1s, [&] { return ++calls == 3; });
  });
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    EXPECT_EQ(calls.load(), i);  // nothing is checked before the first interval
    clock.Advance(1s);
  }
  t.join();
  EXPECT_TRUE(result.load());
  EXPECT_EQ(calls.load(), 3);

  auto [ctx, cancel] = WithCancel(WithClock(Background(), clock));
  std::thread t2([&, ctx = ctx] { result = WaitTill(ctx, 1s, [] { return false; }); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  cancel();
  t2.join();
  EXPECT_FALSE(result.load());
}

TEST(CheckPortInUseTest, TakenPortIsAnErrorAndFreePortIsNot) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  EXPECT_FALSE(CheckPortInUse(address)) << "bound but not listening";
  ASSERT_EQ(::listen(fd, 4), 0);
  Error err = CheckPortInUse(address);
  EXPECT_TRUE(Is(err, ErrAddressInUse));
  EXPECT_EQ(err.Text(), "listen at " + address + " failed: address already in use");
  ::close(fd);
  EXPECT_FALSE(CheckPortInUse(address));
  EXPECT_FALSE(CheckPortInUse("no-port"));
}

TEST(ParcelTest, PhoneFormat) {
  for (const char* ok : {"13800000000", "+8613800000000", "++12345678901234", "12345678901234"}) {
    EXPECT_TRUE(IsPhoneFormatValid(ok)) << ok;
  }
  for (const char* bad : {"", "1380000000", "123456789012345", "+86 13800000000", "1380000000a", "138000000001\n",
                          "１３８００００００００"}) {
    EXPECT_FALSE(IsPhoneFormatValid(bad)) << bad;
  }
}

TEST(ParcelTest, ReportObjectKey) {
  EXPECT_EQ(GnrReportObjKey(42, "PO-1", ""), "Parcel_42/PO-1_migration_report.pdf");
  EXPECT_EQ(GnrReportObjKey(42, "PO-1", "reports/2024/PO-1"), "reports/2024/PO-1_migration_report.pdf");
}

TEST(ParcelTest, SerialListDecodesInOrderAndFailsToEmpty) {
  std::vector<std::string> errors;
  FoundationLogSink prev = SetFoundationLogSink([&](FoundationLogLevel level, std::string_view line) {
    if (level == FoundationLogLevel::Error) errors.emplace_back(line);
  });
  using V = std::vector<std::string>;
  EXPECT_EQ(GnrSNListFromSNBak(R"([{"sin":"SN1"},{"sin":""},{},{"SIN":"SN4","x":1},null])"),
            (V{"SN1", "", "", "SN4", ""}));
  EXPECT_EQ(GnrSNListFromSNBak("null"), V{});
  EXPECT_EQ(GnrSNListFromSNBak("[]"), V{});
  EXPECT_TRUE(errors.empty());
  for (const char* bad : {"", "[{\"sin\":\"SN1\"},{\"sin\":2}]", "{\"sin\":\"SN1\"}", "[{\"sin\":\"SN1\"}"}) {
    EXPECT_EQ(GnrSNListFromSNBak(bad), V{}) << bad;  // never a partial list
  }
  SetFoundationLogSink(prev);
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0].rfind("unmarshal failed, err = ", 0), 0u);

  SinVariable v{"disk_sns", "Disks", {{"SN1"}, {"SN2"}}};
  nlohmann::json j = v;
  EXPECT_EQ(j.dump(), R"({"label":"Disks","name":"disk_sns","value":[{"sin":"SN1"},{"sin":"SN2"}]})");
  EXPECT_EQ(j.get<SinVariable>(), v);
  EXPECT_EQ(GnrSNListFromSNBak(j["value"].dump()), (V{"SN1", "SN2"}));
}

TEST(ParcelTest, OneMutexPerAccountForTheLifeOfTheProcess) {
  std::set<std::mutex*> seen;
  std::vector<std::thread> threads;
  std::mutex seenMu;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      std::mutex* m = &GetParcelMutex(100 + i % 2);
      std::lock_guard lock(seenMu);
      seen.insert(m);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(&GetParcelMutex(100), &GetParcelMutex(100));
  EXPECT_NE(&GetParcelMutex(100), &GetParcelMutex(-100));
}

}  // namespace
}  // namespace convoy::common
