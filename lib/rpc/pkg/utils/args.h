// Generic access to a call's request and reply, implemented by every
// generated argument and result envelope.
#pragma once

#include <any>

namespace brisk::utils {

class BriskArgs {
 public:
  virtual ~BriskArgs() = default;
  virtual std::any GetFirstArgument() const = 0;
};

class BriskResult {
 public:
  virtual ~BriskResult() = default;
  virtual std::any GetResult() const = 0;
  virtual void SetSuccess(std::any success) = 0;
};

}  // namespace brisk::utils
