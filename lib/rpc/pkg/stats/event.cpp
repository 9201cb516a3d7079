#include "lib/rpc/pkg/stats/event.h"

#include <mutex>
#include <shared_mutex>

namespace brisk::stats {
namespace {

std::shared_mutex registryMu;
int maxEventNum = 13;
bool closed = false;

}  // namespace

const Event ServerHandleStart{1, Level::Detailed};
const Event ServerHandleFinish{2, Level::Detailed};
const Event ClientConnStart{3, Level::Detailed};
const Event ClientConnFinish{4, Level::Detailed};
const Event RPCStart{5, Level::Base};
const Event RPCFinish{6, Level::Base};
const Event ReadStart{7, Level::Detailed};
const Event ReadFinish{8, Level::Detailed};
const Event WaitReadStart{9, Level::Detailed};
const Event WaitReadFinish{10, Level::Detailed};
const Event WriteStart{11, Level::Detailed};
const Event WriteFinish{12, Level::Detailed};

int MaxEventNum() {
  std::shared_lock lock(registryMu);
  return maxEventNum;
}

void FinishInitialization() {
  std::unique_lock lock(registryMu);
  closed = true;
}

bool RegistryClosed() {
  std::shared_lock lock(registryMu);
  return closed;
}

}  // namespace brisk::stats
