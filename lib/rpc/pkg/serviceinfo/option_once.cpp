#include "lib/rpc/pkg/serviceinfo/option_once.h"

#include "lib/platform/format.h"
#include "lib/rpc/pkg/utils/fatal.h"
#include "lib/rpc/pkg/utils/strconv.h"

namespace brisk::serviceinfo {

void OnceOrPanic(OptionOnce* once, const std::string& name) {
  if (once == nullptr) return;
  if (once->OptMap.contains(name)) utils::StopProcess(convoy::Sprintf("Option %s has already been set", name));
  once->OptMap.insert(name);
}

void OnceOrPanic(OptionOnce* once, const std::source_location& where) {
  if (once == nullptr) return;
  OnceOrPanic(once, utils::GetFuncName(where));
}

}  // namespace brisk::serviceinfo
