#include "lib/platform/select.h"

namespace convoy {

namespace {

// Fires when a context ends.
class DoneCase final : public internal::SelectCase {
 public:
  explicit DoneCase(Context c) : ctx_(std::move(c)) {}
  bool tryNow(bool&) override { return ctx_.Done(); }
  void arm(const std::shared_ptr<internal::SelWaiter>& w, int idx) override {
    reg_ = ctx_.OnDone([w, idx] { internal::claimWaiter(*w, idx, [] {}); });
  }
  void disarm(const internal::SelWaiter*) override { reg_.Release(); }

 private:
  Context ctx_;
  DoneRegistration reg_;
};

}  // namespace

int Select::Done(const Context& c) {
  return add(std::make_unique<DoneCase>(c), nullptr);
}

int Select::add(std::unique_ptr<internal::SelectCase> c, std::function<void(bool)> finish) {
  raw_.push_back(c.get());
  cases_.push_back(Entry{std::move(c), std::move(finish)});
  return static_cast<int>(cases_.size()) - 1;
}

Result<int> Select::run(const Context& ctx, std::optional<TimePoint> deadline, bool block) {
  lastClosed_ = false;
  CONVOY_ASSIGN_OR_RETURN(internal::SelectOutcome out, internal::runSelect(raw_, ctx, deadline, block));
  if (out.index < 0) return kDefault;
  lastClosed_ = out.closed;
  auto& e = cases_[static_cast<size_t>(out.index)];
  if (e.finish) e.finish(out.closed);
  return out.index;
}

int Select::Poll() {
  auto r = run(Background(), std::nullopt, false);
  return r ? *r : kDefault;
}

}  // namespace convoy
