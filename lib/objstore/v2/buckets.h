// Bucket operations of the Nox client: create, probe, delete, list the
// account's buckets, default storage class, location and versioning.
#pragma once

#include <string>
#include <vector>

#include "lib/objstore/v2/objects.h"

namespace nox {

namespace enums {
using VersioningStatusType = TextType<struct VersioningStatusTag>;
}

struct CreateBucketInput {
  std::string Bucket;
  std::string ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadAcp;
  std::string GrantWrite;
  std::string GrantWriteAcp;
};
struct CreateBucketOutput : RequestInfo {
  std::string Location;
};
struct CreateBucketV2Input {
  std::string Bucket;
  enums::ACLType ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadAcp;
  std::string GrantWrite;
  std::string GrantWriteAcp;
  enums::StorageClassType StorageClass;
  enums::AzRedundancyType AzRedundancy;
};
using CreateBucketV2Output = CreateBucketOutput;
struct HeadBucketInput {
  std::string Bucket;
};
struct HeadBucketOutput : RequestInfo {
  std::string Region;
  enums::StorageClassType StorageClass;
  enums::AzRedundancyType AzRedundancy;
};
struct DeleteBucketInput {
  std::string Bucket;
};
struct DeleteBucketOutput : RequestInfo {};
struct ListBucketsInput {};
struct ListedBucket {
  std::string CreationDate;
  std::string Name;
  std::string Location;
  std::string ExtranetEndpoint;
  std::string IntranetEndpoint;
};
struct ListedOwner {
  std::string ID;
};
struct ListBucketsOutput : RequestInfo {
  std::vector<ListedBucket> Buckets;
  ListedOwner Owner;
};
struct PutBucketStorageClassInput {
  std::string Bucket;
  enums::StorageClassType StorageClass;
};
struct PutBucketStorageClassOutput : RequestInfo {};
struct GetBucketLocationInput {
  std::string Bucket;
};
struct GetBucketLocationOutput : RequestInfo {
  std::string Region;
  std::string ExtranetEndpoint;
  std::string IntranetEndpoint;
};
struct PutBucketVersioningInput {
  std::string Bucket;
  enums::VersioningStatusType Status;
};
struct PutBucketVersioningOutput : RequestInfo {};
struct GetBucketVersioningInput {
  std::string Bucket;
};
struct GetBucketVersioningOutputV2 : RequestInfo {
  enums::VersioningStatusType Status;
};

// The older forms (on Client).
Result<CreateBucketOutput> CreateBucket(const Client& client, const convoy::Context& ctx, const CreateBucketInput& in);
Result<HeadBucketOutput> HeadBucket(const Client& client, const convoy::Context& ctx, const std::string& bucket);
Result<DeleteBucketOutput> DeleteBucket(const Client& client, const convoy::Context& ctx, const std::string& bucket);
Result<ListBucketsOutput> ListBuckets(const Client& client, const convoy::Context& ctx, const ListBucketsInput& in);
// The newer forms (on ClientV2).
Result<CreateBucketV2Output> CreateBucketV2(const ClientV2& client, const convoy::Context& ctx,
                                            const CreateBucketV2Input& in);
Result<HeadBucketOutput> HeadBucket(const ClientV2& client, const convoy::Context& ctx, const HeadBucketInput& in);
Result<DeleteBucketOutput> DeleteBucket(const ClientV2& client, const convoy::Context& ctx, const DeleteBucketInput& in);
Result<PutBucketStorageClassOutput> PutBucketStorageClass(const ClientV2& client, const convoy::Context& ctx,
                                                          const PutBucketStorageClassInput* in);
Result<GetBucketLocationOutput> GetBucketLocation(const ClientV2& client, const convoy::Context& ctx,
                                                  const GetBucketLocationInput* in);
Result<PutBucketVersioningOutput> PutBucketVersioning(const ClientV2& client, const convoy::Context& ctx,
                                                      const PutBucketVersioningInput* in);
Result<GetBucketVersioningOutputV2> GetBucketVersioning(const ClientV2& client, const convoy::Context& ctx,
                                                        const GetBucketVersioningInput* in);

}  // namespace nox
