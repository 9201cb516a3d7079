#include "lib/objstore/v2/buckets.h"

#include "lib/objstore/v2/marshal.h"
#include "lib/objstore/v2/validation.h"

namespace nox {

template <>
struct ParamTable<CreateBucketV2Input> {
  static std::span<const ParamField> Fields() {
    using T = CreateBucketV2Input;
    static const ParamField f[] = {
        HeaderField<&T::ACL>("X-Nox-Acl"),
        HeaderField<&T::GrantFullControl>("X-Nox-Grant-Full-Control"),
        HeaderField<&T::GrantRead>("X-Nox-Grant-Read"),
        HeaderField<&T::GrantReadAcp>("X-Nox-Grant-Read-Acp"),
        HeaderField<&T::GrantWrite>("X-Nox-Grant-Write"),
        HeaderField<&T::GrantWriteAcp>("X-Nox-Grant-Write-Acp"),
        HeaderField<&T::StorageClass>("X-Nox-Storage-Class"),
        HeaderField<&T::AzRedundancy>("X-Nox-Az-Redundancy"),
    };
    return f;
  }
};
template <>
struct ParamTable<PutBucketStorageClassInput> {
  static std::span<const ParamField> Fields() {
    static const ParamField f[] = {HeaderField<&PutBucketStorageClassInput::StorageClass>("X-Nox-Storage-Class")};
    return f;
  }
};

struct putBucketVersioningInput {
  std::string Status;
};
void to_json(nlohmann::json& j, const putBucketVersioningInput& in) { j = nlohmann::json{{"Status", in.Status}}; }

Error decodeJSON(const nlohmann::json& j, ListBucketsOutput& o) {
  if (const nlohmann::json* arr = jsonMember(j, "Buckets"); arr && arr->is_array()) {
    for (const auto& e : *arr) {
      ListedBucket b;
      CONVOY_TRY(jsonText(e, "CreationDate", b.CreationDate));
      CONVOY_TRY(jsonText(e, "Name", b.Name));
      CONVOY_TRY(jsonText(e, "Location", b.Location));
      CONVOY_TRY(jsonText(e, "ExtranetEndpoint", b.ExtranetEndpoint));
      CONVOY_TRY(jsonText(e, "IntranetEndpoint", b.IntranetEndpoint));
      o.Buckets.push_back(std::move(b));
    }
  }
  if (const nlohmann::json* ow = jsonMember(j, "Owner"); ow && ow->is_object()) CONVOY_TRY(jsonText(*ow, "ID", o.Owner.ID));
  return {};
}
Error decodeJSON(const nlohmann::json& j, GetBucketLocationOutput& o) {
  CONVOY_TRY(jsonText(j, "Region", o.Region));
  CONVOY_TRY(jsonText(j, "ExtranetEndpoint", o.ExtranetEndpoint));
  return jsonText(j, "IntranetEndpoint", o.IntranetEndpoint);
}
Error decodeJSON(const nlohmann::json& j, GetBucketVersioningOutputV2& o) {
  std::string s;
  CONVOY_TRY(jsonText(j, "Status", s));
  o.Status = s;
  return {};
}

namespace {

Result<Response> send(const Client& client, requestBuilder& rb, const convoy::Context& ctx, const std::string& method,
                      int expect, std::shared_ptr<ReadCloser> body = nullptr) {
  return rb.Request(ctx, method, std::move(body), makeRoundTripper(client, expect));
}

template <typename Out>
Result<Out> info(Response& resp) {
  Out out;
  static_cast<RequestInfo&>(out) = resp.GetRequestInfo();
  (void)resp.Close();
  return out;
}

template <typename Out>
Result<Out> decoded(Response& resp) {
  Out out;
  static_cast<RequestInfo&>(out) = resp.GetRequestInfo();
  Error err = marshalOutput(out.RequestID, *resp.Body, out);
  (void)resp.Close();
  if (err) return convoy::Unexpected(err);
  return out;
}

}  // namespace

Result<CreateBucketOutput> CreateBucket(const Client& client, const convoy::Context& ctx, const CreateBucketInput& in) {
  CONVOY_TRY(IsValidBucketName(in.Bucket));
  requestBuilder rb(client, in.Bucket, "");
  rb.WithHeader("X-Nox-Acl", in.ACL)
      .WithHeader("X-Nox-Grant-Full-Control", in.GrantFullControl)
      .WithHeader("X-Nox-Grant-Read", in.GrantRead)
      .WithHeader("X-Nox-Grant-Read-Acp", in.GrantReadAcp)
      .WithHeader("X-Nox-Grant-Write", in.GrantWrite)
      .WithHeader("X-Nox-Grant-Write-Acp", in.GrantWriteAcp);
  CONVOY_ASSIGN_OR_RETURN(Response resp, send(client, rb, ctx, "PUT", 200));
  CONVOY_ASSIGN_OR_RETURN(CreateBucketOutput out, info<CreateBucketOutput>(resp));
  out.Location = resp.Header.Get("Location");
  return out;
}

Result<CreateBucketV2Output> CreateBucketV2(const ClientV2& client, const convoy::Context& ctx,
                                            const CreateBucketV2Input& in) {
  CONVOY_TRY(IsValidBucketName(in.Bucket));
  if (!in.ACL.empty()) CONVOY_TRY(isValidACL(in.ACL));
  if (!in.StorageClass.empty()) CONVOY_TRY(isValidStorageClass(in.StorageClass));
  if (!in.AzRedundancy.empty()) CONVOY_TRY(isValidAzRedundancy(in.AzRedundancy));
  requestBuilder rb(client, in.Bucket, "");
  rb.WithParams(in);
  CONVOY_ASSIGN_OR_RETURN(Response resp, send(client, rb, ctx, "PUT", 200));
  CONVOY_ASSIGN_OR_RETURN(CreateBucketV2Output out, info<CreateBucketV2Output>(resp));
  out.Location = resp.Header.Get("Location");
  return out;
}

Result<HeadBucketOutput> HeadBucket(const Client& client, const convoy::Context& ctx, const std::string& bucket) {
  CONVOY_TRY(IsValidBucketName(bucket));
  requestBuilder rb(client, bucket, "");
  CONVOY_ASSIGN_OR_RETURN(Response resp, send(client, rb, ctx, "HEAD", 200));
  CONVOY_ASSIGN_OR_RETURN(HeadBucketOutput out, info<HeadBucketOutput>(resp));
  out.Region = resp.Header.Get("X-Nox-Bucket-Region");
  out.StorageClass = resp.Header.Get("X-Nox-Storage-Class");
  out.AzRedundancy = resp.Header.Get("X-Nox-Az-Redundancy");
  return out;
}

Result<HeadBucketOutput> HeadBucket(const ClientV2& client, const convoy::Context& ctx, const HeadBucketInput& in) {
  return HeadBucket(static_cast<const Client&>(client), ctx, in.Bucket);
}

Result<DeleteBucketOutput> DeleteBucket(const Client& client, const convoy::Context& ctx, const std::string& bucket) {
  CONVOY_TRY(IsValidBucketName(bucket));
  requestBuilder rb(client, bucket, "");
  CONVOY_ASSIGN_OR_RETURN(Response resp, send(client, rb, ctx, "DELETE", 204));
  return info<DeleteBucketOutput>(resp);
}

Result<DeleteBucketOutput> DeleteBucket(const ClientV2& client, const convoy::Context& ctx, const DeleteBucketInput& in) {
  return DeleteBucket(static_cast<const Client&>(client), ctx, in.Bucket);
}

Result<ListBucketsOutput> ListBuckets(const Client& client, const convoy::Context& ctx, const ListBucketsInput&) {
  requestBuilder rb(client, "", "");
  CONVOY_ASSIGN_OR_RETURN(Response resp, send(client, rb, ctx, "GET", 200));
  return decoded<ListBucketsOutput>(resp);
}

Result<PutBucketStorageClassOutput> PutBucketStorageClass(const ClientV2& client, const convoy::Context& ctx,
                                                          const PutBucketStorageClassInput* in) {
  if (!in) return convoy::Unexpected(ErrInputIsNil);
  CONVOY_TRY(IsValidBucketName(in->Bucket));
  CONVOY_TRY(isValidStorageClass(in->StorageClass));
  requestBuilder rb(client, in->Bucket, "");
  rb.WithQuery("storageClass", "");
  rb.WithParams(*in);
  CONVOY_ASSIGN_OR_RETURN(Response resp, send(client, rb, ctx, "PUT", 200));
  return info<PutBucketStorageClassOutput>(resp);
}

Result<GetBucketLocationOutput> GetBucketLocation(const ClientV2& client, const convoy::Context& ctx,
                                                  const GetBucketLocationInput* in) {
  if (!in) return convoy::Unexpected(ErrInputIsNil);
  CONVOY_TRY(IsValidBucketName(in->Bucket));
  requestBuilder rb(client, in->Bucket, "");
  rb.WithQuery("location", "");
  CONVOY_ASSIGN_OR_RETURN(Response resp, send(client, rb, ctx, "GET", 200));
  return decoded<GetBucketLocationOutput>(resp);
}

Result<PutBucketVersioningOutput> PutBucketVersioning(const ClientV2& client, const convoy::Context& ctx,
                                                      const PutBucketVersioningInput* in) {
  if (!in) return convoy::Unexpected(ErrInputIsNil);
  CONVOY_TRY(IsValidBucketName(in->Bucket));
  CONVOY_ASSIGN_OR_RETURN(MarshaledInput body, marshalInput("putBucketVersioningInput",
                                                            putBucketVersioningInput{in->Status.String()}));
  requestBuilder rb(client, in->Bucket, "");
  rb.WithQuery("versioning", "").WithHeader("Content-MD5", body.contentMD5);
  rb.WithRetry(OnRetryFromStart, std::make_shared<StatusCodeClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp,
                          send(client, rb, ctx, "PUT", 200, std::make_shared<BytesReader>(std::move(body.body))));
  return info<PutBucketVersioningOutput>(resp);
}

Result<GetBucketVersioningOutputV2> GetBucketVersioning(const ClientV2& client, const convoy::Context& ctx,
                                                        const GetBucketVersioningInput* in) {
  if (!in) return convoy::Unexpected(ErrInputIsNil);
  CONVOY_TRY(IsValidBucketName(in->Bucket));
  requestBuilder rb(client, in->Bucket, "");
  rb.WithQuery("versioning", "");
  CONVOY_ASSIGN_OR_RETURN(Response resp, send(client, rb, ctx, "GET", 200));
  return decoded<GetBucketVersioningOutputV2>(resp);
}

}  // namespace nox
