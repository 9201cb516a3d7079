#include "lib/tidewheel/dial_errors.h"

#include "lib/platform/context.h"

namespace tidewheel {

const convoy::Error& ErrMissingAddress() {
  static const convoy::Error e = convoy::Error::New("missing address");
  return e;
}
const convoy::Error& ErrCanceled() {
  static const convoy::Error e = convoy::Error::New("operation was canceled");
  return e;
}
const convoy::Error& ErrTimeout() {
  static const convoy::Error e = convoy::Error::New("i/o timeout");
  return e;
}

convoy::Error mapErr(const convoy::Error& err) {
  if (convoy::Is(err, convoy::ErrCanceled)) return ErrCanceled();
  if (convoy::Is(err, convoy::ErrDeadlineExceeded)) return ErrTimeout();
  return err;
}

}  // namespace tidewheel
