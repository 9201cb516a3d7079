#include "bee/timings.h"

namespace convoy::bee {

TransferTimings& GlobalTransferTimings() {
  static TransferTimings timings;
  return timings;
}

}  // namespace convoy::bee
