// Tidewheel's coded errors: system error numbers and the library's own codes
// (above the system's range), optionally carried with a suffix text.
//
//   return tidewheel::Exception(tidewheel::ErrConnClosed(), "when flush");
//   if (convoy::Is(err, tidewheel::ErrConnClosed())) { ... }
#pragma once

#include <string>
#include <string_view>

#include "lib/platform/error.h"

namespace tidewheel {

inline constexpr int CodeConnClosed = 0x101;
inline constexpr int CodeReadTimeout = 0x102;
inline constexpr int CodeDialTimeout = 0x103;
inline constexpr int CodeDialNoDeadline = 0x104;
inline constexpr int CodeUnsupported = 0x105;
inline constexpr int CodeEndOfStream = 0x106;
inline constexpr int CodeWriteTimeout = 0x107;

// The kind of every coded error (bare numbers and exceptions); Code() gives the number.
inline constexpr std::string_view kErrnoKind = "errno";

// The bare code as an error value, made once per code so convoy::Is matches it
// through any wrapping. The bare end-of-stream code wraps the bare
// closed-connection code: an end of stream counts as a closed connection.
const convoy::Error& ErrCode(int code);
inline const convoy::Error& ErrConnClosed() { return ErrCode(CodeConnClosed); }
inline const convoy::Error& ErrReadTimeout() { return ErrCode(CodeReadTimeout); }
inline const convoy::Error& ErrUnsupported() { return ErrCode(CodeUnsupported); }
inline const convoy::Error& ErrEndOfStream() { return ErrCode(CodeEndOfStream); }
inline const convoy::Error& ErrWriteTimeout() { return ErrCode(CodeWriteTimeout); }

// A bare system error number from a system call (the library's codes give
// their shared value). Its text is the system's text for the number.
convoy::Error Errno(int no);

// The bare number an error is, or 0 when it is not a bare number.
int BareNumber(const convoy::Error& err);

// The text of a number: the library's table for codes 0x100..0x107 (when not
// empty), else the system's text.
std::string CodeText(int no);

// Carries a bare number with a suffix ("connection has been closed when flush");
// the result still matches the bare number. A plain error with a suffix becomes
// a plain error "text suffix" that matches no code; with an empty suffix it is
// returned as it is.
convoy::Error Exception(const convoy::Error& err, std::string_view suffix);

// The number an error carries (bare or exception, through wrapping), 0 when none.
int ErrorCode(const convoy::Error& err);

}  // namespace tidewheel
