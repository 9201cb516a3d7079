#include "server/model/task.h"

#include <cctype>

#include "server/config/edition.h"

namespace convoy::server::model {

std::string GenUniqueKey(int64_t accountID, std::string_view taskName, config::Edition edition) {
  if (edition == config::Edition::kTool) return std::string(taskName);
  std::string key = "convoy-" + std::to_string(accountID) + "-" + std::string(taskName);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

std::string MigrateTask::UniqueKey() const { return UniqueKey(config::BuildEdition()); }

std::string MigrateTask::UniqueKey(config::Edition edition) const {
  return GenUniqueKey(AccountID, TaskName, edition);
}

bool MigrateTask::IsPrivateLinkMetaZero() const {
  if (!PrivateLinkMeta) return true;
  return PrivateLinkMeta->VpcID.empty() && PrivateLinkMeta->SubnetID.empty() && PrivateLinkMeta->IdcIP.empty();
}

MigrateTask NewMigrateTask() { return MigrateTask{}; }

bool IsReportReady(const MigrateTask& task) {
  return task.IsReportReady || task.TaskState == State::SUCCESS || task.TaskState == State::FAILURE;
}

}  // namespace convoy::server::model
