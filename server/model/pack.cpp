#include "server/model/pack.h"

#include <unordered_set>

namespace convoy::server::model {

std::string GetString(ObjectState s) {
  switch (s) {
    case ObjectState::Init: return "init";
    case ObjectState::Success: return "success";
    case ObjectState::NotExist: return "notExist";
    case ObjectState::Skip: return "skip";
    case ObjectState::Failed: return "failed";
  }
  return "unknown";
}

void MigrateObjsPack::PreRelease() {
  if (!ObjsList.empty()) PackMarker = ObjsList.back().Key;
  ObjsList.clear();
  ObjsList.shrink_to_fit();
}

void MigrateObjsPack::ObjDeduplication() {
  // The set views keys of `kept`, whose storage never moves (reserved up front).
  std::unordered_set<std::string_view> seen;
  seen.reserve(ObjsList.size());
  std::vector<ObjectEntry> kept;
  kept.reserve(ObjsList.size());
  for (auto& e : ObjsList) {
    if (seen.contains(e.Key)) {
      ObjsCount -= 1;
      ObjsSize -= e.Size;
      continue;
    }
    kept.push_back(std::move(e));
    seen.insert(kept.back().Key);
  }
  ObjsList = std::move(kept);
}

}  // namespace convoy::server::model
