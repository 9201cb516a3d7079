#include "lib/platform/worker.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace convoy {

const Error ErrFault = Error::New("fault");

Fault::Fault(const std::string& what) : std::runtime_error(what), stack_(CaptureStack(2)) {}

void ThrowFault(const std::string& what) { throw Fault(what); }

namespace {

std::mutex& sinkMu() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<const std::function<void(std::string_view)>>& sinkSlot() {
  static std::shared_ptr<const std::function<void(std::string_view)>> sink;
  return sink;
}

void writeStderr(std::string_view text) {
  // write(2) rather than streams: this also runs while the process is dying.
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (::write(STDERR_FILENO, "\n", 1) < 0) return;
}

std::string demangle(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : name;
  std::free(d);
  return out;
}

// Describes the exception being handled; must be called inside a catch block.
void describeCurrent(FaultDetail& d) {
  if (const std::type_info* t = abi::__cxa_current_exception_type()) d.type = demangle(t->name());
  try {
    throw;
  } catch (const Fault& f) {
    d.what = f.what();
    d.stack = f.Stack();
    d.stackAtThrow = true;
  } catch (const std::exception& e) {
    d.what = e.what();
  } catch (...) {
  }
}

std::string faultText(const FaultDetail& d) {
  std::string text;
  if (!d.unit.empty()) text.append(d.unit).append(": ");
  text.append("fault: ");
  text.append(d.type.empty() ? "unknown exception" : d.type);
  if (!d.what.empty()) text.append(": ").append(d.what);
  return text;
}

std::string reportText(const FaultDetail& d, std::string_view headline) {
  std::string text(headline);
  text.append(d.stackAtThrow ? "\nstack (at throw):\n" : "\nstack (at catch):\n");
  text.append(d.stack);
  return text;
}

}  // namespace

void SetFaultSink(std::function<void(std::string_view)> sink) {
  auto next = sink ? std::make_shared<const std::function<void(std::string_view)>>(std::move(sink))
                   : nullptr;
  std::lock_guard lk(sinkMu());
  sinkSlot() = std::move(next);
}

void ReportFault(std::string_view text) {
  std::shared_ptr<const std::function<void(std::string_view)>> sink;
  {
    std::lock_guard lk(sinkMu());
    sink = sinkSlot();
  }
  if (!sink) {
    writeStderr(text);
    return;
  }
  try {
    (*sink)(text);
  } catch (...) {
    // A failing sink must not turn a reported fault into a new one.
    writeStderr(text);
  }
}

FaultDetail DescribeCurrentException() {
  FaultDetail d;
  describeCurrent(d);
  if (d.stack.empty()) d.stack = CaptureStack(2);
  return d;
}

Error FaultFromCurrentException(std::string_view unit) {
  auto d = std::make_shared<FaultDetail>();
  d->unit = std::string(unit);
  describeCurrent(*d);
  if (d->stack.empty()) d->stack = CaptureStack(2);
  std::string text = faultText(*d);
  ReportFault(reportText(*d, text));
  return Error::Make(std::move(text), ErrFault).WithDetail(std::move(d));
}

void InstallTerminateReporter() {
  std::set_terminate([] {
    FaultDetail d;
    if (std::current_exception()) {
      describeCurrent(d);
    } else {
      d.type = "std::terminate without an exception";
    }
    if (d.stack.empty()) d.stack = CaptureStack(1);
    d.unit = "process";
    ReportFault(reportText(d, faultText(d) + " (terminating)"));
    std::abort();
  });
}

Worker::Worker(std::string name, const Context& parent, Fn fn)
    : name_(std::move(name)), st_(std::make_shared<State>()) {
  auto [ctx, cancel] = WithCancel(parent);
  cancel_ = cancel;
  thread_ = std::jthread([st = st_, ctx = ctx, fn = std::move(fn), unit = name_] {
    Error err = RunGuarded(unit, [&] { return fn(ctx); });
    std::lock_guard lk(st->mu);
    st->err = std::move(err);
    st->finished = true;
    st->cv.notify_all();
  });
}

Worker::~Worker() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

void Worker::RequestStop() { cancel_(); }

bool Worker::Finished() const {
  std::lock_guard lk(st_->mu);
  return st_->finished;
}

Error Worker::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  std::lock_guard lk(st_->mu);
  return st_->err;
}

Error Worker::Wait(const Context& ctx) {
  auto st = st_;
  auto reg = ctx.OnDone([st] {
    std::lock_guard lk(st->mu);
    st->cv.notify_all();
  });
  std::unique_lock lk(st->mu);
  st->cv.wait(lk, [&] { return st->finished || ctx.Done(); });
  if (!st->finished) return ctx.Err();
  return st->err;
}

}  // namespace convoy
