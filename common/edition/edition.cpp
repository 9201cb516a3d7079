#include "common/edition/edition.h"

#include <mutex>

#include <fmt/format.h>

namespace convoy::common {

namespace {

std::mutex& versionMutex() {
  static std::mutex mu;
  return mu;
}

std::string& versionText() {
  static std::string text;
  return text;
}

#define CONVOY_STR_INNER_(x) #x
#define CONVOY_STR_(x) CONVOY_STR_INNER_(x)

}  // namespace

void SetVersionText(std::string version) {
  std::lock_guard lock(versionMutex());
  versionText() = std::move(version);
}

std::string VersionText() {
  std::lock_guard lock(versionMutex());
  return versionText();
}

std::string_view RuntimeVersion() {
#if defined(__clang__)
  return "clang" __clang_version__;
#elif defined(__GNUC__)
  return "gcc" CONVOY_STR_(__GNUC__) "." CONVOY_STR_(__GNUC_MINOR__) "." CONVOY_STR_(__GNUC_PATCHLEVEL__);
#else
  return "c++";
#endif
}

std::string GetUASuffix() {
  std::string_view product = "convoy";
  if (IsDMZService()) {
    product = "dmz-helper";
  } else if (IsToolMode()) {
    product = "nox-import";
  }
  return fmt::format("{}/{} ({}/{};{})", product, VersionText(), "linux", "amd64", RuntimeVersion());
}

}  // namespace convoy::common
