#include "lib/env/minlog.h"

namespace env::minlog {

const convoy::Error ErrBufferFull = convoy::Error::New("basekit/pkg/log: buffer full");
const convoy::Error ErrClosed = convoy::Error::New("basekit/pkg/log: closed");

}  // namespace env::minlog
