#include "lib/platform/sync.h"

namespace convoy {

const Error ErrNegativeWaitGroup = Error::New("negative WaitGroup counter");

}  // namespace convoy
