#include "lib/objstore/v2/copy.h"

#include "lib/objstore/v2/marshal.h"
#include "lib/objstore/v2/validation.h"
#include "lib/platform/format.h"

namespace nox {

template <>
struct ParamTable<CopyObjectInput> {
  static std::span<const ParamField> Fields() {
    using T = CopyObjectInput;
    static const auto f = JoinFields(std::array{
          QueryField<&T::SrcVersionID>("versionId"),
        },
        ObjectAttributeHeaders<T>(),
        std::array{
          HeaderField<&T::CopySourceIfMatch>("X-Nox-Copy-Source-If-Match"),
          HeaderField<&T::CopySourceIfModifiedSince>("X-Nox-Copy-Source-If-Modified-Since"),
          HeaderField<&T::CopySourceIfNoneMatch>("X-Nox-Copy-Source-If-None-Match"),
          HeaderField<&T::CopySourceIfUnmodifiedSince>("X-Nox-Copy-Source-If-Unmodified-Since"),
          HeaderField<&T::CopySourceSSECAlgorithm>("X-Nox-Copy-Source-Server-Side-Encryption-Customer-Algorithm"),
          HeaderField<&T::CopySourceSSECKey>("X-Nox-Copy-Source-Server-Side-Encryption-Customer-Key"),
          HeaderField<&T::CopySourceSSECKeyMD5>("X-Nox-Copy-Source-Server-Side-Encryption-Customer-Key-MD5"),
          HeaderField<&T::ServerSideEncryption>("X-Nox-Server-Side-Encryption"),
          HeaderField<&T::SSECKey>("X-Nox-Server-Side-Encryption-Customer-Key"),
          HeaderField<&T::SSECKeyMD5>("X-Nox-Server-Side-Encryption-Customer-Key-MD5"),
          HeaderField<&T::SSECAlgorithm>("X-Nox-Server-Side-Encryption-Customer-Algorithm"),
          HeaderField<&T::MetadataDirective>("X-Nox-Metadata-Directive"),
          MetaField<&T::Meta>(),
        });
    return f;
  }
};

template <>
struct ParamTable<UploadPartCopyV2Input> {
  static std::span<const ParamField> Fields() {
    using T = UploadPartCopyV2Input;
    static const ParamField f[] = {
        QueryField<&T::UploadID>("uploadId"),
        QueryField<&T::PartNumber>("partNumber"),
        QueryField<&T::SrcVersionID>("versionId"),
        HeaderField<&T::CopySourceIfMatch>("X-Nox-Copy-Source-If-Match"),
        HeaderField<&T::CopySourceIfModifiedSince>("X-Nox-Copy-Source-If-Modified-Since"),
        HeaderField<&T::CopySourceIfNoneMatch>("X-Nox-Copy-Source-If-None-Match"),
        HeaderField<&T::CopySourceIfUnmodifiedSince>("X-Nox-Copy-Source-If-Unmodified-Since"),
        HeaderField<&T::CopySourceSSECAlgorithm>("X-Nox-Copy-Source-Server-Side-Encryption-Customer-Algorithm"),
        HeaderField<&T::CopySourceSSECKey>("X-Nox-Copy-Source-Server-Side-Encryption-Customer-Key"),
        HeaderField<&T::CopySourceSSECKeyMD5>("X-Nox-Copy-Source-Server-Side-Encryption-Customer-Key-MD5"),
        HeaderField<&T::SSECKey>("X-Nox-Server-Side-Encryption-Customer-Key"),
        HeaderField<&T::SSECKeyMD5>("X-Nox-Server-Side-Encryption-Customer-Key-MD5"),
        HeaderField<&T::SSECAlgorithm>("X-Nox-Server-Side-Encryption-Customer-Algorithm"),
    };
    return f;
  }
};

// The copy reply: ETag and LastModified beside the store's error keys.
struct copyObjectOutput {
  std::string ETag, LastModified, Code, Message, RequestID, HostID, Resource;
};

Error decodeJSON(const nlohmann::json& j, copyObjectOutput& o) {
  CONVOY_TRY(jsonText(j, "ETag", o.ETag));
  CONVOY_TRY(jsonText(j, "LastModified", o.LastModified));
  CONVOY_TRY(jsonText(j, "Code", o.Code));
  CONVOY_TRY(jsonText(j, "Message", o.Message));
  CONVOY_TRY(jsonText(j, "RequestId", o.RequestID));
  CONVOY_TRY(jsonText(j, "HostId", o.HostID));
  return jsonText(j, "Resource", o.Resource);
}

namespace {

// Sends the copy and reads its reply; a 200 without an ETag is the store's failure.
Result<std::pair<Response, copyObjectOutput>> sendCopy(const Client& client, requestBuilder& rb,
                                                       const convoy::Context& ctx) {
  rb.WithRetry(nullptr, std::make_shared<ServerErrorClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "PUT", nullptr, makeRoundTripper(client, 200)));
  RequestInfo info = resp.GetRequestInfo();
  copyObjectOutput body;
  Error err = marshalOutput(info.RequestID, *resp.Body, body);
  (void)resp.Close();
  if (err) return convoy::Unexpected(err);
  if (body.ETag.empty()) {
    return convoy::Unexpected(newNoxServerError(body.Message, std::move(info), body.Code, body.HostID, body.Resource));
  }
  return std::make_pair(std::move(resp), std::move(body));
}

Result<CopyObjectOutput> copyObject(const Client& client, const convoy::Context& ctx, const std::string& dstBucket,
                                    const std::string& dstKey, const std::string& srcBucket, const std::string& srcKey,
                                    const std::vector<Option>& options) {
  requestBuilder rb(client, dstBucket, dstKey, options);
  rb.WithCopySource(srcBucket, srcKey);
  CONVOY_ASSIGN_OR_RETURN(auto r, sendCopy(client, rb, ctx));
  CopyObjectOutput out;
  static_cast<RequestInfo&>(out) = r.first.GetRequestInfo();
  out.VersionID = r.first.Header.Get("X-Nox-Version-Id");
  out.SourceVersionID = r.first.Header.Get("X-Nox-Copy-Source-Version-Id");
  out.ETag = r.second.ETag;
  out.LastModified = r.second.LastModified;
  return out;
}

}  // namespace

Result<CopyObjectOutput> CopyObject(const Bucket& b, const convoy::Context& ctx, const std::string& srcKey,
                                    const std::string& dstKey, const std::vector<Option>& options) {
  CONVOY_TRY(isValidKey(dstKey));
  CONVOY_TRY(isValidKey(srcKey));
  return copyObject(b.client(), ctx, b.name(), dstKey, b.name(), srcKey, options);
}

Result<CopyObjectOutput> CopyObjectTo(const Bucket& b, const convoy::Context& ctx, const std::string& dstBucket,
                                      const std::string& dstKey, const std::string& srcKey,
                                      const std::vector<Option>& options) {
  CONVOY_TRY(isValidNames(dstBucket, dstKey));
  CONVOY_TRY(isValidKey(srcKey));
  return copyObject(b.client(), ctx, dstBucket, dstKey, b.name(), srcKey, options);
}

Result<CopyObjectOutput> CopyObjectFrom(const Bucket& b, const convoy::Context& ctx, const std::string& srcBucket,
                                        const std::string& srcKey, const std::string& dstKey,
                                        const std::vector<Option>& options) {
  CONVOY_TRY(isValidNames(srcBucket, srcKey));
  CONVOY_TRY(isValidKey(dstKey));
  return copyObject(b.client(), ctx, b.name(), dstKey, srcBucket, srcKey, options);
}

Result<UploadPartCopyOutput> UploadPartCopy(const Bucket& b, const convoy::Context& ctx,
                                            const UploadPartCopyInput& in, const std::vector<Option>& options) {
  CONVOY_TRY(isValidNames(in.SourceBucket, in.DestinationKey));
  requestBuilder rb(b.client(), b.name(), in.DestinationKey, options);
  rb.WithQuery("partNumber", std::to_string(in.PartNumber))
      .WithQuery("uploadId", in.UploadID)
      .WithQuery("versionId", in.SourceVersionID);
  if (in.StartOffset && in.PartSize) {
    rb.Header.Set("X-Nox-Copy-Source-Range",
                  convoy::Sprintf("bytes=%d-%d", *in.StartOffset, *in.StartOffset + *in.PartSize - 1));
  } else if (in.StartOffset) {
    rb.Header.Set("X-Nox-Copy-Source-Range", convoy::Sprintf("bytes=%d-", *in.StartOffset));
  } else if (in.PartSize) {
    rb.Header.Set("X-Nox-Copy-Source-Range", convoy::Sprintf("bytes=0-%d", *in.PartSize - 1));
  }
  rb.WithCopySource(in.SourceBucket, in.SourceKey);
  CONVOY_ASSIGN_OR_RETURN(auto r, sendCopy(b.client(), rb, ctx));
  UploadPartCopyOutput out;
  static_cast<RequestInfo&>(out) = r.first.GetRequestInfo();
  out.VersionID = r.first.Header.Get("X-Nox-Version-Id");
  out.SourceVersionID = r.first.Header.Get("X-Nox-Copy-Source-Version-Id");
  out.PartNumber = in.PartNumber;
  out.ETag = r.second.ETag;
  out.LastModified = r.second.LastModified;
  return out;
}

Result<CopyObjectOutput> CopyObject(const ClientV2& client, const convoy::Context& ctx, const CopyObjectInput& in) {
  CONVOY_TRY(IsValidBucketName(in.SrcBucket));
  CONVOY_TRY(IsValidBucketName(in.Bucket));
  CONVOY_TRY(isValidKey(in.Key));
  CONVOY_TRY(isValidKey(in.SrcKey));
  if (!in.MetadataDirective.empty()) CONVOY_TRY(isValidMetadataDirective(in.MetadataDirective));
  requestBuilder rb(client, in.Bucket, in.Key);
  rb.WithParams(in);
  rb.WithCopySource(in.SrcBucket, in.SrcKey);
  CONVOY_ASSIGN_OR_RETURN(auto r, sendCopy(client, rb, ctx));
  CopyObjectOutput out;
  static_cast<RequestInfo&>(out) = r.first.GetRequestInfo();
  out.VersionID = r.first.Header.Get("X-Nox-Version-Id");
  out.SourceVersionID = r.first.Header.Get("X-Nox-Copy-Source-Version-Id");
  out.ETag = r.second.ETag;
  out.LastModified = r.second.LastModified;
  return out;
}

Result<UploadPartCopyV2Output> UploadPartCopyV2(const ClientV2& client, const convoy::Context& ctx,
                                                const UploadPartCopyV2Input& in) {
  CONVOY_TRY(IsValidBucketName(in.Bucket));
  CONVOY_TRY(IsValidBucketName(in.SrcBucket));
  CONVOY_TRY(isValidKey(in.SrcKey));
  CONVOY_TRY(isValidKey(in.Key));
  requestBuilder rb(client, in.Bucket, in.Key);
  rb.WithParams(in);
  if (!in.CopySourceRange.empty()) {
    rb.Header.Set("X-Nox-Copy-Source-Range", in.CopySourceRange);
  } else if (in.CopySourceRangeEnd != 0 && in.CopySourceRangeEnd >= in.CopySourceRangeStart) {
    rb.Header.Set("X-Nox-Copy-Source-Range",
                  convoy::Sprintf("bytes=%d-%d", in.CopySourceRangeStart, in.CopySourceRangeEnd));
  }
  rb.WithCopySource(in.SrcBucket, in.SrcKey);
  CONVOY_ASSIGN_OR_RETURN(auto r, sendCopy(client, rb, ctx));
  UploadPartCopyV2Output out;
  static_cast<RequestInfo&>(out) = r.first.GetRequestInfo();
  out.PartNumber = in.PartNumber;
  out.ETag = r.second.ETag;
  out.LastModified = parseHTTPDate(r.first.Header.Get("Last-Modified"));
  out.CopySourceVersionID = r.first.Header.Get("X-Nox-Copy-Source-Version-Id");
  return out;
}

}  // namespace nox
