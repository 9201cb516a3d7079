// Matching of framework errors: a link of an error chain may say by itself
// that it stands for a target (a detailed error for its basic error, a status
// error for an equal status), beyond plain identity.
//
//   if (brisk::utils::ErrorIs(err, rpcerrors::ErrRpcTimeout)) { ... }
#pragma once

#include "lib/platform/error.h"

namespace brisk::utils {

// A detail whose error can match targets other than its own identity.
class Matcher : public convoy::ErrorDetail {
 public:
  // `self` is the error that carries this detail.
  virtual bool Matches(const convoy::Error& self, const convoy::Error& target) const = 0;
};

// Walks the chain of `err`: true when a link is `target` or a link's matcher
// says yes for it.
bool ErrorIs(const convoy::Error& err, const convoy::Error& target);

// The first link along the chain whose detail is a T, with that detail.
template <typename T>
std::pair<convoy::Error, const T*> FindDetail(const convoy::Error& err) {
  for (convoy::Error e = err; e; e = e.Cause()) {
    if (auto* d = dynamic_cast<const T*>(e.Detail())) return {e, d};
  }
  return {convoy::Error(), nullptr};
}

}  // namespace brisk::utils
