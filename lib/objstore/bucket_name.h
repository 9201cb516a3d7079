// The client-side check of a bucket name, run before any request is built.
#pragma once

#include <string_view>

#include "lib/platform/error.h"

namespace objstore {

// None when the name is 3 to 63 bytes of lower-case letters, digits and
// "-", neither starting nor ending with "-"; otherwise one of three errors,
// the same value each time.
convoy::Error IsValidBucketName(std::string_view name);

}  // namespace objstore
