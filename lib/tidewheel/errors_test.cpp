#include "lib/tidewheel/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tidewheel {
namespace {

TEST(TidewheelErrors, ExceptionTextsAndMatching) {
  struct Case {
    const char* name;
    convoy::Error err;
    std::string text;
    int code;                   // ErrorCode
    bool matchesClosed;         // Is(err, ErrConnClosed())
    bool matchesReadTimeout;    // Is(err, ErrReadTimeout())
  };
  convoy::Error plain = convoy::Error::New("plain");
  std::vector<Case> cases = {
      {"closed with suffix", Exception(ErrConnClosed(), "when flush"), "connection has been closed when flush",
       CodeConnClosed, true, false},
      {"closed bare suffix", Exception(ErrConnClosed(), ""), "connection has been closed", CodeConnClosed, true, false},
      {"end of stream", Exception(ErrEndOfStream(), ""), "EOF", CodeEndOfStream, true, false},
      {"read timeout", Exception(ErrReadTimeout(), "1.2.3.4:5"), "connection read timeout 1.2.3.4:5",
       CodeReadTimeout, false, true},
      {"unsupported", Exception(ErrUnsupported(), "SetDeadline"), "tidewheel dose not support SetDeadline",
       CodeUnsupported, false, false},
      {"system number", Exception(Errno(EPIPE), "when flush"), std::string(strerror(EPIPE)) + " when flush", EPIPE,
       false, false},
      {"plain with suffix", Exception(plain, "x"), "plain x", 0, false, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.err.Text(), c.text) << c.name;
    EXPECT_EQ(ErrorCode(c.err), c.code) << c.name;
    EXPECT_EQ(convoy::Is(c.err, ErrConnClosed()), c.matchesClosed) << c.name;
    EXPECT_EQ(convoy::Is(c.err, ErrReadTimeout()), c.matchesReadTimeout) << c.name;
  }
  EXPECT_EQ(Exception(plain, ""), plain) << "no suffix: the very error";
  EXPECT_EQ(CodeText(0x100), strerror(0x100)) << "the empty entry falls back to the system text";
}

// Runs after the static destructors of everything first used after it was
// registered, like a pool thread still finishing a hang-up while main exits.
void useSentinelsAtExit() {
  convoy::Error closed = ErrConnClosed();
  convoy::Error eof = ErrEndOfStream();
  bool ok = closed.Text() == "connection has been closed" && convoy::Is(closed, ErrConnClosed()) &&
            convoy::Is(eof, ErrConnClosed()) && ErrorCode(ErrReadTimeout()) == CodeReadTimeout;
  std::_Exit(ok ? 0 : 3);
}

TEST(TidewheelErrors, SentinelsStayUsableWhileTheProcessExits) {
  // A fresh process, so the sentinels are made after the handler is registered.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(useSentinelsAtExit);
        (void)ErrCode(CodeConnClosed);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tidewheel
