// Private-link records: the link settings a task carries, and the rows of the
// private-link tables (shuttle, shuttle_server, shuttle_client,
// network_interface) with their two JSON columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/enums.h"
#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace convoy::server::model {

using common::DbCell;

// How executors reach a source inside a user's private network. Stored as
// its JSON in the task row (private_link_meta); keys are the field names.
struct PrivateLinkMeta {
  std::string VpcID;
  std::string SubnetID;
  std::vector<std::string> SecurityGroupIDs;
  std::string IdcIP;
  int32_t IdcPort = 0;
  std::optional<std::string> ENIRole;  // left out when absent

  // The column value: its JSON text.
  std::string Value() const;
  // Reads a column: text or bytes holding the JSON; other kinds fail with
  // "db parse PrivateLinkMeta error".
  Error Scan(const DbCell& cell);
  bool operator==(const PrivateLinkMeta&) const = default;
};

// The ENI role a link uses when the request names none.
inline constexpr const char* kDefaultENIRole = "ConvoyEniCtlRole";

// A task that uses a shuttle instance.
struct TaskHolder {
  std::string TaskName;   // task_name
  std::string AccountID;  // account_id (decimal text)
  TimePoint MTime{};      // mtime
  bool operator==(const TaskHolder&) const = default;
};

// The task_holders column: a JSON array of holders.
struct TaskHolders {
  std::vector<TaskHolder> Items;

  std::string Value() const;
  // Appends the holders of a text or bytes cell, dropping null entries; a
  // JSON error is returned as it is; other kinds fail with
  // "db parse TaskHolder error".
  Error Scan(const DbCell& cell);
  bool operator==(const TaskHolders&) const = default;
};
// A list without the absent entries, order kept.
TaskHolders NewTaskHolders(const std::vector<std::optional<TaskHolder>>& holders);

// The security_group_id column: a JSON array of group ids.
struct SecurityGroups {
  std::vector<std::string> Items;

  std::string Value() const;
  // Reads text or bytes, dropping empty ids; other kinds fail with
  // "db parse SecurityGroups error".
  Error Scan(const DbCell& cell);
  bool operator==(const SecurityGroups&) const = default;
};
SecurityGroups NewSecurityGroups(const std::vector<std::string>& ids);

// Table shuttle: one private link.
struct ShuttleInstance {
  static constexpr const char* kTable = "shuttle";
  std::string InstanceId;    // instance_id (primary key)
  int64_t Bandwidth = 0;     // bandwidth
  model::TaskHolders TaskHolders;  // task_holders
  bool IsResident = false;   // is_resident
  bool operator==(const ShuttleInstance&) const = default;
};

// Table shuttle_server: the user-side end of a link.
struct ShuttleServer {
  static constexpr const char* kTable = "shuttle_server";
  std::string ServerId;    // server_id (primary key)
  std::string InstanceId;  // instance_id
  std::string VpcId;       // vpc_id
  std::string IdcIP;       // idc_ip
  int64_t IdcPort = 0;     // idc_port
  std::string VIP;         // vip: where executors reach the source
  int64_t VPort = 0;       // vport
  // "{ServerId:.. InstanceId:.. ...}" for log lines.
  std::string String() const;
  bool operator==(const ShuttleServer&) const = default;
};

// Table shuttle_client: the service-side end of a link on one host.
struct ShuttleClient {
  static constexpr const char* kTable = "shuttle_client";
  std::string ClientId;            // client_id (primary key)
  std::string InstanceId;          // instance_id
  std::string HostIP;              // host_ip
  std::string NetworkInterfaceId;  // network_interface_id
  bool operator==(const ShuttleClient&) const = default;
};

// Table network_interface: an ENI made in the user's subnet.
struct NetworkInterface {
  static constexpr const char* kTable = "network_interface";
  std::string NetworkInterfaceId;    // network_interface_id (primary key)
  std::string AccountId;             // account_id (decimal text)
  std::string SubnetId;              // subnet_id
  SecurityGroups SecurityGroupIds;   // security_group_id
  std::string PermissionId;          // permission_id
  bool operator==(const NetworkInterface&) const = default;
};

// The text of a text or bytes cell; nullopt for other kinds.
std::optional<std::string_view> CellText(const DbCell& cell);

}  // namespace convoy::server::model
