#include "lib/rpc/pkg/streaming/streaming.h"

namespace brisk::streaming {

const char* const kServerSideOnly = "this method should only be used in server side stream!";

}  // namespace brisk::streaming
