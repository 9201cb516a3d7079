#include "lib/platform/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

namespace convoy {

const Error ErrCanceled = Error::New("context canceled");
const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

namespace internal {

struct CancelState : std::enable_shared_from_this<CancelState> {
  std::mutex mu;
  std::atomic<bool> done{false};
  Error err;
  uint64_t next_id = 0;
  std::map<uint64_t, std::function<void()>> callbacks;
  std::optional<TimePoint> deadline;
  Clock* clock = nullptr;
  std::shared_ptr<Timer> timer;
  DoneRegistration parent_reg;

  ~CancelState() {
    if (timer) timer->Stop();
  }

  void cancel(Error cause) {
    std::map<uint64_t, std::function<void()>> run;
    // Taken under the lock: the deadline can fire while the context is still
    // being set up (and these members assigned) on another thread.
    std::shared_ptr<Timer> t;
    DoneRegistration preg;
    {
      std::lock_guard lk(mu);
      if (done.load(std::memory_order_relaxed)) return;
      err = std::move(cause);
      done.store(true, std::memory_order_release);
      run.swap(callbacks);
      t = std::move(timer);
      preg = std::move(parent_reg);
    }
    for (auto& [id, fn] : run) fn();
    if (t) t->Stop();
    preg.Release();
  }
};

struct ContextNode {
  std::shared_ptr<const ContextNode> parent;
  const void* key = nullptr;
  std::string skey;
  std::any value;
  bool has_value = false;
  std::shared_ptr<CancelState> cancel;  // nearest cancellation, shared by descendants
  Clock* clock = nullptr;               // nullptr: the real clock
};

}  // namespace internal

using internal::CancelState;
using internal::ContextNode;

namespace {
// Never destroyed: threads that outlive static destruction at exit (pool and
// sender workers of process-wide clients) may still ask for the background
// context.
std::shared_ptr<const ContextNode> backgroundNode() {
  static const auto* node = new std::shared_ptr<const ContextNode>(std::make_shared<const ContextNode>());
  return *node;
}
}  // namespace

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& o) noexcept {
  if (this != &o) {
    Release();
    state_ = std::move(o.state_);
    id_ = o.id_;
  }
  return *this;
}

void DoneRegistration::Release() {
  if (!state_) return;
  {
    std::lock_guard lk(state_->mu);
    state_->callbacks.erase(id_);
  }
  state_.reset();
}

struct ContextFactory {
  static Context make(std::shared_ptr<const ContextNode> n) { return Context(std::move(n)); }
  static const std::shared_ptr<const ContextNode>& node(const Context& c) { return c.node_; }
};

Context::Context() : node_(backgroundNode()) {}

bool Context::Done() const {
  return node_->cancel && node_->cancel->done.load(std::memory_order_acquire);
}

Error Context::Err() const {
  if (!node_->cancel) return {};
  std::lock_guard lk(node_->cancel->mu);
  return node_->cancel->err;
}

std::optional<TimePoint> Context::Deadline() const {
  if (!node_->cancel) return std::nullopt;
  return node_->cancel->deadline;
}

Duration Context::Remaining() const {
  auto d = Deadline();
  if (!d) return Duration::max();
  auto left = *d - GetClock().Now();
  return left < Duration::zero() ? Duration::zero() : left;
}

Clock& Context::GetClock() const { return node_->clock ? *node_->clock : RealClock(); }

DoneRegistration Context::OnDone(std::function<void()> fn) const {
  auto& st = node_->cancel;
  if (!st) return {};
  {
    std::lock_guard lk(st->mu);
    if (!st->done.load(std::memory_order_relaxed)) {
      uint64_t id = ++st->next_id;
      st->callbacks.emplace(id, std::move(fn));
      return DoneRegistration(st, id);
    }
  }
  fn();
  return {};
}

bool Context::WaitFor(Duration d) const {
  if (Done()) return true;
  GetClock().SleepFor(*this, d);
  return Done();
}

void Context::Wait() const {
  struct W {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto w = std::make_shared<W>();
  auto reg = OnDone([w] {
    std::lock_guard lk(w->mu);
    w->done = true;
    w->cv.notify_all();
  });
  std::unique_lock lk(w->mu);
  w->cv.wait(lk, [&] { return w->done; });
}

const std::any* Context::lookup(const void* key) const {
  for (const ContextNode* n = node_.get(); n; n = n->parent.get()) {
    if (n->has_value && n->key == key) return &n->value;
  }
  return nullptr;
}

const std::any* Context::lookupString(std::string_view key) const {
  for (const ContextNode* n = node_.get(); n; n = n->parent.get()) {
    if (n->has_value && !n->key && n->skey == key) return &n->value;
  }
  return nullptr;
}

std::string Context::StringValue(std::string_view key) const {
  const std::any* v = lookupString(key);
  if (!v) return {};
  if (auto* s = std::any_cast<std::string>(v)) return *s;
  if (auto* c = std::any_cast<const char*>(v)) return *c ? *c : "";
  return {};
}

void CancelFunc::operator()() const {
  if (state_) state_->cancel(ErrCanceled);
}

void CancelFunc::Cancel(Error cause) const {
  if (state_) state_->cancel(cause ? std::move(cause) : ErrCanceled);
}

Context Background() { return Context(); }

namespace {

ContextWithCancel newCancelChild(const Context& parent, std::optional<TimePoint> deadline, Clock* clock) {
  const auto& pnode = ContextFactory::node(parent);
  auto st = std::make_shared<CancelState>();
  st->clock = clock ? clock : pnode->clock;
  auto pdl = parent.Deadline();
  if (pdl && (!deadline || *pdl < *deadline)) deadline = pdl;
  st->deadline = deadline;

  auto node = std::make_shared<ContextNode>();
  node->parent = pnode;
  node->cancel = st;
  node->clock = st->clock;

  if (pnode->cancel) {
    std::weak_ptr<CancelState> weak = st;
    std::weak_ptr<CancelState> pweak = pnode->cancel;
    auto reg = parent.OnDone([weak, pweak] {
      auto s = weak.lock();
      auto p = pweak.lock();
      if (!s) return;
      Error cause = ErrCanceled;
      if (p) {
        std::lock_guard lk(p->mu);
        cause = p->err;
      }
      s->cancel(cause);
    });
    std::lock_guard lk(st->mu);
    if (!st->done) st->parent_reg = std::move(reg);
  }
  if (deadline && !st->done) {
    Clock& c = st->clock ? *st->clock : RealClock();
    if (*deadline <= c.Now()) {
      st->cancel(ErrDeadlineExceeded);
      return {ContextFactory::make(std::move(node)), CancelFunc(st)};
    }
    std::weak_ptr<CancelState> weak = st;
    auto t = c.AfterFunc(*deadline - c.Now(), [weak] {
      if (auto s = weak.lock()) s->cancel(ErrDeadlineExceeded);
    });
    std::lock_guard lk(st->mu);
    if (!st->done) st->timer = std::move(t);
  }
  return {ContextFactory::make(std::move(node)), CancelFunc(st)};
}

}  // namespace

ContextWithCancel WithCancel(const Context& parent) { return newCancelChild(parent, std::nullopt, nullptr); }

ContextWithCancel WithDeadline(const Context& parent, TimePoint deadline, Clock* clock) {
  return newCancelChild(parent, deadline, clock);
}

ContextWithCancel WithTimeout(const Context& parent, Duration timeout, Clock* clock) {
  Clock& c = clock ? *clock : parent.GetClock();
  return newCancelChild(parent, c.Now() + timeout, &c);
}

Context WithValueAny(const Context& parent, const void* key, std::string skey, std::any value) {
  const auto& pnode = ContextFactory::node(parent);
  auto node = std::make_shared<ContextNode>();
  node->parent = pnode;
  node->key = key;
  node->skey = std::move(skey);
  node->value = std::move(value);
  node->has_value = true;
  node->cancel = pnode->cancel;
  node->clock = pnode->clock;
  return ContextFactory::make(std::move(node));
}

Context WithValue(const Context& parent, std::string key, std::any value) {
  return WithValueAny(parent, nullptr, std::move(key), std::move(value));
}

Context WithClock(const Context& parent, Clock& clock) {
  const auto& pnode = ContextFactory::node(parent);
  auto node = std::make_shared<ContextNode>(*pnode);
  node->parent = pnode;
  node->has_value = false;
  node->value.reset();
  node->clock = &clock;
  return ContextFactory::make(std::move(node));
}

}  // namespace convoy
