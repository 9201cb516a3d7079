#include "lib/tidewheel/poll_desc.h"

#include "lib/tidewheel/dial_errors.h"
#include "lib/tidewheel/errors.h"
#include "lib/tidewheel/logger.h"
#include "lib/tidewheel/poll_manager.h"

namespace tidewheel {

convoy::Result<std::shared_ptr<PollDesc>> PollDesc::New(int fd) {
  Poll* p = PollManager().Pick();
  if (p == nullptr) return convoy::Unexpected(convoy::Error::New("tidewheel: no poller running"));
  auto pd = std::make_shared<PollDesc>();
  pd->op = p->Alloc();
  pd->op->FD = fd;
  std::weak_ptr<PollDesc> weak = pd;
  pd->op->OnWrite = [weak](Poll*) -> convoy::Error {
    if (auto self = weak.lock()) self->fire(false);
    return {};
  };
  pd->op->OnHup = [weak](Poll*) -> convoy::Error {
    if (auto self = weak.lock()) self->fire(true);
    return {};
  };
  return pd;
}

void PollDesc::fire(bool hup) {
  {
    std::lock_guard lk(mu_);
    if (hup) {
      closed_ = true;
    } else {
      writable_ = true;
    }
  }
  cv_.notify_all();
}

convoy::Error PollDesc::WaitWrite(const convoy::Context& ctx) {
  if (op->isUnused()) {
    if (convoy::Error err = op->Control(PollRegisterWrite)) {
      Logf("TIDEWHEEL: pollDesc register operator failed: %v\n", err);
      release();
      return err;
    }
  }
  convoy::DoneRegistration reg;
  {
    // Wake the wait when the context ends.
    std::weak_ptr<PollDesc> weak = shared_from_this();
    reg = ctx.OnDone([weak] {
      if (auto self = weak.lock()) {
        { std::lock_guard lk(self->mu_); }
        self->cv_.notify_all();
      }
    });
  }
  convoy::Error result;
  {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return writable_ || closed_ || ctx.Done(); });
    if (closed_) {
      result = Exception(ErrConnClosed(), "by peer");
    } else if (!writable_) {
      lk.unlock();
      if (convoy::Error err = op->Control(PollUnregister)) Logf("TIDEWHEEL: pollDesc detach operator failed: %v\n", err);
      result = mapErr(ctx.Err());
    }
  }
  if (result) release();
  return result;
}

void PollDesc::release() {
  FDOperator* o = nullptr;
  {
    std::lock_guard lk(mu_);
    if (freed_ || op == nullptr) return;
    freed_ = true;
    o = op;
  }
  // Outside the lock: freeing waits until the poller has left the operator,
  // and the poller's hooks take this lock to report readiness (a dial that
  // times out just as its socket turns writable would otherwise hang both).
  (void)o->Control(PollUnregister);
  o->Free();
  std::lock_guard lk(mu_);
  op = nullptr;
}

}  // namespace tidewheel
