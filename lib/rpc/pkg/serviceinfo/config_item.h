// The configuration manager's shared vocabulary: a value item that can be
// copied deeply and compared, and its error values.
#pragma once

#include <memory>

#include "lib/platform/error.h"

namespace brisk::serviceinfo {

class ConfigValueItem {
 public:
  virtual ~ConfigValueItem() = default;
  virtual std::shared_ptr<ConfigValueItem> DeepCopy() const = 0;
  virtual bool EqualsTo(const ConfigValueItem& other) const = 0;
};

extern const convoy::Error ErrNotModified;
extern const convoy::Error ErrWaitTimeout;
extern const convoy::Error ErrNotExists;
extern const convoy::Error ErrInvalidConfigKey;
extern const convoy::Error ErrItemNotFound;
extern const convoy::Error ErrItemInitializerNotAvailable;

}  // namespace brisk::serviceinfo
