#include "lib/tidewheel/dial_errors.h"

#include "lib/platform/context.h"

namespace tidewheel {

const convoy::Error& ErrMissingAddress() {
  // Never destroyed: pool threads may still use it while the process exits.
  static const convoy::Error& e = *new const convoy::Error(convoy::Error::New("missing address"));
  return e;
}
const convoy::Error& ErrCanceled() {
  // Never destroyed: pool threads may still use it while the process exits.
  static const convoy::Error& e = *new const convoy::Error(convoy::Error::New("operation was canceled"));
  return e;
}
const convoy::Error& ErrTimeout() {
  // Never destroyed: pool threads may still use it while the process exits.
  static const convoy::Error& e = *new const convoy::Error(convoy::Error::New("i/o timeout"));
  return e;
}

convoy::Error mapErr(const convoy::Error& err) {
  if (convoy::Is(err, convoy::ErrCanceled)) return ErrCanceled();
  if (convoy::Is(err, convoy::ErrDeadlineExceeded)) return ErrTimeout();
  return err;
}

}  // namespace tidewheel
