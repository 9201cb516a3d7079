#include "lib/tidewheel/errors.h"

#include <array>
#include <cstring>
#include <memory>

namespace tidewheel {
namespace {

// Marks an error that is a bare number (the detail sits on that very error).
struct BareDetail : convoy::ErrorDetail {
  explicit BareDetail(int n) : no(n) {}
  int no;
};

const char* const kCodeTexts[8] = {
    "",
    "connection has been closed",
    "connection read timeout",
    "dial wait timeout",
    "dial no deadline",
    "tidewheel dose not support",
    "EOF",
    "connection write timeout",
};

std::string systemText(int no) {
  char buf[256];
  // GNU strerror_r: returns the text (possibly not in buf).
  const char* s = strerror_r(no, buf, sizeof buf);
  return s ? std::string(s) : std::string("errno ") + std::to_string(no);
}

convoy::Error makeBare(int no, convoy::Error cause = {}) {
  convoy::Error e = cause ? convoy::Error::Make(CodeText(no), cause).WithCode(no)
                          : convoy::Error::WithKind(CodeText(no), std::string(kErrnoKind), no);
  return e.WithDetail(std::make_shared<BareDetail>(no));
}

}  // namespace

std::string CodeText(int no) {
  if ((no & 0x100) != 0 && (no & ~0x1FF) == 0 && (no & 0xFF) < 8) {
    const char* t = kCodeTexts[no & 0xFF];
    if (*t) return t;
  }
  return systemText(no);
}

const convoy::Error& ErrCode(int code) {
  // Never destroyed: pool threads still handling hang-ups while the process
  // exits copy and compare these after static destructors have begun.
  static const std::array<convoy::Error, 8>* const codes = [] {
    convoy::Error closed = makeBare(CodeConnClosed);
    return new const std::array<convoy::Error, 8>{
        makeBare(0x100),
        closed,
        makeBare(CodeReadTimeout),
        makeBare(CodeDialTimeout),
        makeBare(CodeDialNoDeadline),
        makeBare(CodeUnsupported),
        makeBare(CodeEndOfStream, closed),
        makeBare(CodeWriteTimeout),
    };
  }();
  if (code >= 0x100 && code <= 0x107) return (*codes)[static_cast<size_t>(code - 0x100)];
  static const convoy::Error* const none = new const convoy::Error();
  return *none;
}

convoy::Error Errno(int no) {
  if (no >= 0x100 && no <= 0x107) return ErrCode(no);
  return makeBare(no);
}

int BareNumber(const convoy::Error& err) {
  if (auto* d = dynamic_cast<const BareDetail*>(err.Detail())) return d->no;
  return 0;
}

convoy::Error Exception(const convoy::Error& err, std::string_view suffix) {
  int no = BareNumber(err);
  if (no != 0) {
    std::string text = CodeText(no);
    if (!suffix.empty()) {
      text += ' ';
      text += suffix;
    }
    return convoy::Error::Make(std::move(text), err);
  }
  if (suffix.empty()) return err;
  return convoy::Error::New(err.Text() + " " + std::string(suffix));
}

int ErrorCode(const convoy::Error& err) {
  for (convoy::Error e = err; e; e = e.Cause()) {
    if (int n = BareNumber(e)) return n;
  }
  return 0;
}

}  // namespace tidewheel
