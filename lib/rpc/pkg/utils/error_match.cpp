#include "lib/rpc/pkg/utils/error_match.h"

namespace brisk::utils {

bool ErrorIs(const convoy::Error& err, const convoy::Error& target) {
  if (!target) return !err;
  for (convoy::Error e = err; e; e = e.Cause()) {
    if (e == target) return true;
    if (auto* m = dynamic_cast<const Matcher*>(e.Detail()); m && m->Matches(e, target)) return true;
  }
  return false;
}

}  // namespace brisk::utils
