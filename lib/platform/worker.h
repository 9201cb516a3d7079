// The worker boundary: an exception escaping a unit of work (a thread, a job
// stage, an RPC handler) is caught here, reported to the fault sink with a
// stack text, and becomes an Error of that unit only; the process goes on.
//
//   convoy::Worker w("poller", ctx, [&](const convoy::Context& wctx) -> convoy::Error {
//     while (!wctx.Done()) { CONVOY_TRY(pollOnce(wctx)); }
//     return {};
//   });
//   ...
//   w.RequestStop();                       // cancels wctx
//   convoy::Error err = w.Join();          // its own error, or ErrFault for a throw
//
//   convoy::Error err = convoy::RunGuarded("stage copy", [&] { return copyStage(); });
//
// Stack texts: an exception of type `Fault` (our own code throws it with
// `ThrowFault`) carries the stack of its throw site; for any other exception
// the stack is taken where the boundary catches it, so it shows the unit that
// failed but not the frames that threw.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace convoy {

// "fault": the cause of every error made from a caught exception.
extern const Error ErrFault;

// What was caught at a boundary; found on the error with As<FaultDetail>.
struct FaultDetail : ErrorDetail {
  std::string unit;
  std::string type;   // the exception's type name ("" when not known)
  std::string what;   // its message
  std::string stack;  // the stack text
  bool stackAtThrow = false;  // taken at the throw site (Fault) or at the boundary
};

// An exception that records the stack where it is made.
class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& what);
  const std::string& Stack() const noexcept { return stack_; }

 private:
  std::string stack_;
};

// Throws a Fault carrying the current stack.
[[noreturn]] void ThrowFault(const std::string& what);

// Where fault reports go: one text per fault, stack included. The default
// writes to stderr; the logging library installs itself here. Pass nullptr
// to restore the default.
void SetFaultSink(std::function<void(std::string_view)> sink);
// Sends a text to the current fault sink.
void ReportFault(std::string_view text);

// Describes the exception being handled (call inside a catch block): its
// type, message and a stack — the throw site's for a Fault, else this call's.
FaultDetail DescribeCurrentException();

// Makes the error for the exception being handled (call inside a catch block)
// and reports it to the fault sink.
Error FaultFromCurrentException(std::string_view unit);

// Runs `fn` (returning Error or void) and turns any exception into an Error
// (Is(err, ErrFault)), reported to the fault sink.
template <typename Fn>
Error RunGuarded(std::string_view unit, Fn&& fn) noexcept {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Fn>>) {
      std::forward<Fn>(fn)();
      return {};
    } else {
      return std::forward<Fn>(fn)();
    }
  } catch (...) {
    return FaultFromCurrentException(unit);
  }
}

// Lets a fault that cannot be caught (an exception leaving a noexcept
// function or a thread we do not own) reach the fault sink with its stack
// before the process aborts. Called once from main.
void InstallTerminateReporter();

// A named unit of work on its own thread. The Worker owns the thread: its
// destructor requests stop and joins. The function receives a context that
// ends on RequestStop (or when the parent context ends).
class Worker {
 public:
  using Fn = std::function<Error(const Context&)>;

  Worker(std::string name, const Context& parent, Fn fn);
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker();

  const std::string& Name() const { return name_; }
  // Cancels the worker's context; the function is expected to return soon.
  void RequestStop();
  // Whether the function has returned.
  bool Finished() const;
  // Waits for the function to return and gives its error (ErrFault for an
  // exception). Later calls give the same error.
  Error Join();
  // Waits like Join, but gives up with the error of `ctx` when it ends first.
  Error Wait(const Context& ctx);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
    Error err;
  };

  std::string name_;
  std::shared_ptr<State> st_;
  CancelFunc cancel_;
  std::jthread thread_;
};

}  // namespace convoy
