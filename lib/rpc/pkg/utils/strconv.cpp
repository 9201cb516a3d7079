#include "lib/rpc/pkg/utils/strconv.h"

namespace brisk::utils {

int GetUIntLen(uint64_t n) {
  int len = 1;
  while (n >= 10) {
    n /= 10;
    ++len;
  }
  return len;
}

std::string GetFuncName(const std::source_location& where) {
  // function_name() is the full signature; keep the qualified name before "(".
  std::string_view sig = where.function_name();
  auto paren = sig.find('(');
  std::string_view head = sig.substr(0, paren);
  auto blank = head.rfind(' ');
  if (blank != std::string_view::npos) head = head.substr(blank + 1);
  return std::string(head);
}

}  // namespace brisk::utils
