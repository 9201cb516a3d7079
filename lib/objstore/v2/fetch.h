// Fetch tasks: the store pulls an object from a URL itself, at once
// (FetchObjectV2) or as a task (PutFetchTaskV2).
#pragma once

#include <map>
#include <string>

#include "lib/objstore/v2/objects.h"

namespace nox {

struct FetchObjectInputV2 {
  std::string Bucket;
  std::string Key;
  enums::ACLType ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadACP;
  std::string GrantWriteACP;
  enums::StorageClassType StorageClass;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::map<std::string, std::string> Meta;
  std::string URL;
  bool IgnoreSameKey = false;
  std::string HexMD5;
};
using PutFetchTaskInputV2 = FetchObjectInputV2;

struct FetchObjectOutputV2 : RequestInfo {
  std::string VersionID;
  std::string Etag;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
};

struct PutFetchTaskOutputV2 : RequestInfo {
  std::string TaskID;
};

Result<FetchObjectOutputV2> FetchObjectV2(const ClientV2& client, const convoy::Context& ctx,
                                          const FetchObjectInputV2& input);
Result<PutFetchTaskOutputV2> PutFetchTaskV2(const ClientV2& client, const convoy::Context& ctx,
                                            const PutFetchTaskInputV2& input);

// The request bodies ("Object" only for a task).
std::string fetchBody(const FetchObjectInputV2& input, bool task);

}  // namespace nox
