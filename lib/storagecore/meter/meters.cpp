#include "lib/storagecore/meter/meters.h"

#include "lib/platform/format.h"

namespace storagecore::meter {

namespace {
constexpr int64_t kSecond = 1000000000;
DefaultCreator defaultCreator;
std::atomic<Creator*> globalCreator{&defaultCreator};
}  // namespace

std::string Observer::String() const {
  return convoy::Sprintf("{\"avg\": %.03f,\"pct50\": %.03f,\"pct90\": %.03f,\"pct95\": %.03f,\"pct99\": %.03f}",
                         h_->Avg(), h_->Quantile(0.5), h_->Quantile(0.9), h_->Quantile(0.95), h_->Quantile(0.99));
}

Counter NewCounter(int64_t interval, int64_t slots) {
  return Counter(std::make_shared<stats::Counter>(interval, slots));
}

Storer NewStore(int64_t interval, int64_t slots) { return Storer(std::make_shared<stats::Store>(interval, slots)); }

convoy::Result<std::shared_ptr<Observer>> NewObserver(int64_t interval, int64_t slots, int64_t min, int64_t max,
                                                      double accuracy) {
  CONVOY_ASSIGN_OR_RETURN(auto h, stats::NewHistogram(interval, slots, min, max, accuracy));
  return std::make_shared<Observer>(1000, std::move(h));
}

Counter DefaultCreator::NewCounter(std::string_view, uint8_t) { return meter::NewCounter(kSecond, 60); }

std::shared_ptr<Observer> DefaultCreator::NewObserver(std::string_view, uint8_t) {
  auto o = meter::NewObserver(kSecond, 60, 0, 10000, 0.03);
  return o.has_value() ? *o : nullptr;
}

Storer DefaultCreator::NewStore(std::string_view, uint8_t) { return meter::NewStore(kSecond, 60); }

Creator* GlobalCreator() { return globalCreator.load(std::memory_order_acquire); }
void SetGlobalCreator(Creator* c) { globalCreator.store(c != nullptr ? c : &defaultCreator, std::memory_order_release); }

}  // namespace storagecore::meter
