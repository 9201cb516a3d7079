#include "lib/env/caller.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <vector>

#include "lib/env/inc_rcu.h"

namespace env {
namespace {

struct inlineInfo {
  int depth = 0;
  std::vector<uintptr_t> targets;
  bool operator==(const inlineInfo&) const = default;
};

IncRCU<lineInfo>& fileLines() {
  static auto* c = new IncRCU<lineInfo>(256, 1000);
  return *c;
}
IncRCU<inlineInfo>& logicalFrames() {
  static auto* c = new IncRCU<inlineInfo>(256, 1000);
  return *c;
}

// The logical frames at a physical return address: without inline tables
// there is exactly one, the address itself.
inlineInfo countInlined(uintptr_t a) {
  if (auto v = logicalFrames().GetByI64(static_cast<int64_t>(a))) return *v;
  inlineInfo info{0, {a + 1}};
  logicalFrames().SetByI64(static_cast<int64_t>(a), info);
  return info;
}

// The return address `n` frames above `ra`, the return address of the call
// of Caller/PhysicCaller; 0 when the stack is not that deep. The walk looks
// for `ra` among the frames, so frames added by instrumentation below it do
// not shift the answer.
uintptr_t returnAddressAbove(void* ra, int n) {
  if (n < 0 || ra == nullptr) return 0;
  if (n == 0) return reinterpret_cast<uintptr_t>(ra);
  const int want = n + 16;
  if (want > 4096) return 0;
  std::vector<void*> frames(static_cast<size_t>(want));
  const int got = backtrace(frames.data(), want);
  for (int i = 0; i < got && i < 8; ++i) {
    if (frames[static_cast<size_t>(i)] != ra) continue;
    if (i + n >= got) return 0;
    return reinterpret_cast<uintptr_t>(frames[static_cast<size_t>(i + n)]);
  }
  return 0;
}

CallerInfo describe(uintptr_t pc) {
  if (pc == 0) return {};
  lineInfo li = fileLineForPC(pc);
  return CallerInfo{pc, li.File, li.Line, true};
}

}  // namespace

lineInfo fileLineForPC(uintptr_t pc) {
  if (auto v = fileLines().GetByI64(static_cast<int64_t>(pc))) return *v;
  lineInfo li;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_fname) li.File = info.dli_fname;
  if (li.File.empty()) li.File = "?";
  fileLines().SetByI64(static_cast<int64_t>(pc), li);
  return li;
}

__attribute__((noinline)) CallerInfo PhysicCaller(int skip) {
  uintptr_t ret = returnAddressAbove(__builtin_return_address(0), skip);
  return describe(ret ? ret - 1 : 0);
}

__attribute__((noinline)) CallerInfo Caller(int skip) {
  uintptr_t ret = returnAddressAbove(__builtin_return_address(0), skip);
  if (ret == 0) return {};
  inlineInfo in = countInlined(ret - 1);
  return describe(in.targets[0] - 1);
}

}  // namespace env
