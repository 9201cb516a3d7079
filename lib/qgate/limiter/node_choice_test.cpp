#include "lib/qgate/limiter/node_choice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

namespace qgate::limiter {
namespace {

TEST(NodeChoiceTest, Fnv1a) {
  EXPECT_EQ(fnv1a64(""), 14695981039346656037ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
}

// An independent reference in another language computes the same buckets.
TEST(NodeChoiceTest, JumpHashMatchesTheReference) {
  constexpr int kKeys = 10000;
  const std::string cmd = "python3 lib/qgate/limiter/testdata/jump_ref.py " + std::to_string(kKeys);
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  ASSERT_TRUE(p) << "python3 is needed";
  std::string out;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
  std::istringstream lines(out);
  std::string line;
  int keys = 0;
  for (; std::getline(lines, line); keys++) {
    std::istringstream in(line);
    const uint64_t h = fnv1a64("key-" + std::to_string(keys));
    for (int32_t n = 1; n <= 64; n++) {
      int32_t want = -1;
      in >> want;
      ASSERT_EQ(jumpHash(h, n), want) << "key-" << keys << " over " << n;
    }
  }
  EXPECT_EQ(keys, kKeys);
}

TEST(NodeChoiceTest, StableAndSingleNode) {
  for (int i = 0; i < 1000; i++) {
    const std::string key = "k" + std::to_string(i);
    EXPECT_EQ(pickNode(key, 1, false), 0);
    EXPECT_EQ(pickNode(key, 1, true), 0);
    // Growing the list keeps a key in place or moves it to the new node.
    for (int32_t n = 1; n < 20; n++) {
      const int32_t a = pickNode(key, n, false), b = pickNode(key, n + 1, false);
      ASSERT_TRUE(a == b || b == n) << key << " " << n;
    }
  }
  // XXH64("") = 0xEF46DB3751D8E999: low half 0x51D8E999, halved, mod 7.
  EXPECT_EQ(pickNode("", 7, true), 4);
}

}  // namespace
}  // namespace qgate::limiter
