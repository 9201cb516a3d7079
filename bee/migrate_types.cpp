#include "bee/migrate_types.h"

#include <utility>

#include "bee/migrator.h"
#include "lib/logging/log.h"

namespace convoy::bee {

std::string MigStatusName(MigStatus s) {
  switch (s) {
    case MigStatusFailed: return "Failed";
    case MigStatusSuccess: return "Success";
    case MigStatusNotExist: return "NotExist";
    case MigStatusSkip: return "Skip";
    case MigStatusPending: return "Pending";
  }
  return std::to_string(static_cast<int32_t>(s));
}

std::string MigrateKey::Md5Hex() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(Md5.size() * 2);
  for (unsigned char c : Md5) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xf]);
  }
  return out;
}

namespace {
std::mutex& factoryMu() {
  static std::mutex mu;
  return mu;
}
MigratorFactory& factorySlot() {
  static MigratorFactory f;
  return f;
}
}  // namespace

MigratorFactory SetMigratorFactory(MigratorFactory factory) {
  std::lock_guard lk(factoryMu());
  return std::exchange(factorySlot(), std::move(factory));
}

std::shared_ptr<Migrator> NewMigrator(const MigratorInfo* info) {
  if (!info) return nullptr;
  MigratorFactory f;
  {
    std::lock_guard lk(factoryMu());
    f = factorySlot();
  }
  if (!f) {
    logging::Error("no transfer engine installed");
    return nullptr;
  }
  return f(*info);
}

}  // namespace convoy::bee
