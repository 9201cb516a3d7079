#include "lib/rpc/pkg/serviceinfo/config_item.h"

namespace brisk::serviceinfo {

const convoy::Error ErrNotModified = convoy::Error::New("not modified");
const convoy::Error ErrWaitTimeout = convoy::Error::New("wait timeout");
const convoy::Error ErrNotExists = convoy::Error::New("not exists");
const convoy::Error ErrInvalidConfigKey = convoy::Error::New("invalid config key");
const convoy::Error ErrItemNotFound = convoy::Error::New("item not found");
const convoy::Error ErrItemInitializerNotAvailable = convoy::Error::New("item initializer not available");

}  // namespace brisk::serviceinfo
