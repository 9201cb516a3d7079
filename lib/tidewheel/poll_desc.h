// The poll descriptor of a connect in progress: the dialling thread waits on
// it until the poller sees the socket writable or hung up, or the dial's
// context ends.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "lib/platform/context.h"
#include "lib/tidewheel/fd_operator.h"

namespace tidewheel {

class PollDesc : public std::enable_shared_from_this<PollDesc> {
 public:
  // Binds the descriptor to an operator of a picked poller.
  static convoy::Result<std::shared_ptr<PollDesc>> New(int fd);

  // Waits for writability; fails with the closed code ("by peer") on a
  // hang-up and with "i/o timeout" or "operation was canceled" when the
  // context ends. On failure the operator goes back to its poller.
  convoy::Error WaitWrite(const convoy::Context& ctx);
  // Unregisters and frees the operator when the dial gives up after a
  // successful wait (the descriptor is about to be closed).
  void release();

  // The operator, handed over to the connection after a successful connect.
  FDOperator* op = nullptr;

 private:
  void fire(bool hup);

  std::mutex mu_;
  std::condition_variable cv_;
  bool writable_ = false;
  bool closed_ = false;
  bool freed_ = false;
};

}  // namespace tidewheel
