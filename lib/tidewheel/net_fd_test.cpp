#include "lib/tidewheel/net_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/tidewheel/errors.h"

namespace tidewheel {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(TidewheelNetFD, ClosesOnceAndKeepsWhatItMust) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  {
    NetFD fd(sv[0], AF_UNIX, SOCK_STREAM, "unix");
    EXPECT_TRUE(fd.Close().ok());
    EXPECT_FALSE(isOpen(sv[0]));
    int reused = ::dup(sv[1]);  // likely takes the number just freed
    EXPECT_TRUE(fd.Close().ok());
    EXPECT_TRUE(isOpen(reused)) << "a second close must not close a reused number";
    ::close(reused);
  }
  {
    NetFD detached(sv[1], AF_UNIX, SOCK_STREAM, "unix");
    detached.detaching = true;
    EXPECT_TRUE(detached.Close().ok());
    EXPECT_TRUE(isOpen(sv[1]));
  }
  {
    NetFD stdio(2, AF_UNIX, SOCK_STREAM, "unix");
    EXPECT_TRUE(stdio.Close().ok());
    EXPECT_TRUE(isOpen(2));
  }
  NetFD fd(sv[1], AF_UNIX, SOCK_STREAM, "unix");
  struct Case {
    convoy::Error err;
    const char* text;
  } cases[] = {
      {fd.SetDeadline({}), "tidewheel dose not support SetDeadline"},
      {fd.SetReadDeadline({}), "tidewheel dose not support SetReadDeadline"},
      {fd.SetWriteDeadline({}), "tidewheel dose not support SetWriteDeadline"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.err.Text(), c.text);
    EXPECT_EQ(ErrorCode(c.err), CodeUnsupported);
  }
  EXPECT_TRUE(fd.SetKeepAlive(5).ok()) << "keep-alive applies to TCP only";
}

}  // namespace
}  // namespace tidewheel
