#include "lib/env/emitter.h"

namespace env::metrics {
namespace {

class Nop final : public Emitter {
 public:
  convoy::Error EmitCounter(std::string_view, std::string_view, double, const Tags&) override { return {}; }
  convoy::Error EmitStore(std::string_view, std::string_view, double, const Tags&) override { return {}; }
  convoy::Error EmitTimer(std::string_view, std::string_view, double, const Tags&) override { return {}; }
};

std::mutex mu;
std::shared_ptr<Emitter>& slot() {
  static std::shared_ptr<Emitter>* s = new std::shared_ptr<Emitter>(std::make_shared<Nop>());
  return *s;
}

}  // namespace

std::shared_ptr<Emitter> Default() {
  std::lock_guard lk(mu);
  return slot();
}

void SetDefault(std::shared_ptr<Emitter> e) {
  std::lock_guard lk(mu);
  slot() = e ? std::move(e) : std::make_shared<Nop>();
}

}  // namespace env::metrics
