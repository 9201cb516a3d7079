// Copies inside the store (the other side named in a copy header and proved
// with a copy signature for its bucket), and CopyObjectV2, which in the native
// dialect streams the object through the client.
#include "lib/objstore/v1/client.h"
#include "lib/objstore/v1/wayfind.h"
#include "lib/platform/format.h"

namespace objstore::v1 {
namespace {

std::string bucketPath(const std::string& bucket, const std::string& object) {
  return object.empty() ? "/" + bucket : "/" + bucket + "/" + object;
}

std::string trimSpace(const std::string& s) {
  const char* ws = " \t\n\r\v\f";
  const size_t b = s.find_first_not_of(ws);
  return b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(ws) - b + 1);
}

void closeReply(Nox::ReplyPtr& reply) {
  if (reply && reply->Body) reply->Body->Close();
}

}  // namespace

convoy::Result<Part> Nox::partCopy(const convoy::Context& ctx, const std::string& urlKey, int partNumber,
                                   const std::string& uploadID, uint64_t startOffset, uint64_t partSize,
                                   const std::string& copyHeaderName, const std::string& copyPath,
                                   const CredentialsPtr& creds, const char* errPrefix) {
  if (partNumber < 0 || partNumber > 9999) return convoy::Unexpected(convoy::Error::New("index range[0, 10000]"));
  const std::string num = std::to_string(partNumber);
  const std::string url = makeURI(urlKey) + convoy::Sprintf("?partNumber=%s&uploadID=%s&startOffset=%d&partSize=%d",
                                                            num, uploadID, startOffset, partSize);
  auto r = newRequest("PUT", url);
  if (!r) return convoy::Unexpected(convoy::Errorf("%s make request err: %s", errPrefix, r.error().Text()));
  r->header.Set(copyHeaderName, copyPath);
  CONVOY_TRY(addCopySignature(*r, "PUT", copyPath, creds));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, urlKey, *r, "UploadPartCopy"));
  closeReply(reply);
  Part p;
  p.PartID = num;
  p.Etag = reply->header.Get("X-Nox-ETag");
  return p;
}

convoy::Result<Part> Nox::UploadPartCopyFromV2(const convoy::Context& ctx, const UploadPartCopyFromV2Input& in) {
  return partCopy(ctx, in.DestinationObject, in.PartNumber, in.UploadID, in.StartOffset, in.PartSize,
                  "X-Nox-Copy-Source", bucketPath(in.SourceBucket, in.SourceObject), in.SourceCredentials,
                  "UploadPartCopyFromV2");
}

convoy::Result<Part> Nox::UploadPartCopyFrom(const convoy::Context& ctx, const std::string& srcKey,
                                             const std::string& srcBucket, const std::string& srcAccessKey,
                                             const std::string& dstKey, const std::string& uploadID, int partNumber,
                                             uint64_t startOffset, uint64_t partSize) {
  UploadPartCopyFromV2Input in;
  in.SourceBucket = srcBucket;
  in.SourceObject = srcKey;
  in.SourceCredentials = NewBucketCredentials(srcBucket, srcAccessKey);
  in.DestinationObject = dstKey;
  in.UploadID = uploadID;
  in.PartNumber = partNumber;
  in.StartOffset = startOffset;
  in.PartSize = partSize;
  return UploadPartCopyFromV2(ctx, in);
}

convoy::Result<Part> Nox::UploadPartCopyV2(const convoy::Context& ctx, const UploadPartCopyV2Input& in) {
  return partCopy(ctx, in.DestinationObject, in.PartNumber, in.UploadID, in.StartOffset, in.PartSize,
                  "X-Nox-Copy-Source", bucketPath(BucketName(), in.SourceObject), credentials(), "UploadPartCopyV2");
}

convoy::Result<Part> Nox::UploadPartCopy(const convoy::Context& ctx, const std::string& srcKey,
                                         const std::string& dstKey, const std::string& uploadID, int partNumber,
                                         uint64_t startOffset, uint64_t partSize) {
  UploadPartCopyV2Input in;
  in.SourceObject = srcKey;
  in.DestinationObject = dstKey;
  in.UploadID = uploadID;
  in.PartNumber = partNumber;
  in.StartOffset = startOffset;
  in.PartSize = partSize;
  return UploadPartCopyV2(ctx, in);
}

convoy::Result<Part> Nox::UploadPartCopyToV2(const convoy::Context& ctx, const UploadPartCopyToV2Input& in) {
  return partCopy(ctx, in.SourceObject, in.PartNumber, in.UploadID, in.StartOffset, in.PartSize, "X-Nox-Copy-Dst",
                  bucketPath(in.DestinationBucket, in.DestinationObject), in.DestinationCredentials,
                  "UploadPartCopyToV2");
}

convoy::Result<Part> Nox::UploadPartCopyTo(const convoy::Context& ctx, const std::string& srcKey,
                                           const std::string& dstKey, const std::string& dstBucket,
                                           const std::string& dstAccessKey, const std::string& uploadID,
                                           int partNumber, uint64_t startOffset, uint64_t partSize) {
  UploadPartCopyToV2Input in;
  in.SourceObject = srcKey;
  in.DestinationBucket = dstBucket;
  in.DestinationObject = dstKey;
  in.DestinationCredentials = NewBucketCredentials(dstBucket, dstAccessKey);
  in.UploadID = uploadID;
  in.PartNumber = partNumber;
  in.StartOffset = startOffset;
  in.PartSize = partSize;
  return UploadPartCopyToV2(ctx, in);
}

convoy::Error Nox::objectCopy(const convoy::Context& ctx, const std::string& urlKey, const std::string& word,
                              const std::string& copyHeaderName, const std::string& copyPath,
                              const CredentialsPtr& creds, bool ownSigner, const char* errPrefix) {
  auto r = newRequest("POST", makeURI(urlKey) + "?" + word);
  if (!r) return convoy::Errorf("%s make request err: %s", errPrefix, r.error().Text());
  r->header.Set(copyHeaderName, copyPath);
  if (ownSigner) {
    objstore::auth::v1::SignParams p;
    p.Method = "POST";
    p.Host = r->host;
    p.Path = copyPath;
    p.TTL = std::chrono::seconds(3600);
    p.Name = opts_.SignName;
    p.IsCopy = true;
    CONVOY_ASSIGN_OR_RETURN(auto h, signer()->SignHeader(p));
    copyHeader(r->header, h);
  } else {
    CONVOY_TRY(addCopySignature(*r, "POST", copyPath, creds));
  }
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, urlKey, *r, "CopyObject"));
  closeReply(reply);
  return {};
}

convoy::Error Nox::CopyObjectFromV2(const convoy::Context& ctx, const CopyObjectFromV2Input& in) {
  return objectCopy(ctx, in.DestinationObject, "copyobjectfrom", "X-Nox-Copy-Source",
                    bucketPath(in.SourceBucket, in.SourceObject), in.SourceCredentials, false, "CopyObjectFromV2");
}

convoy::Error Nox::CopyObjectFrom(const convoy::Context& ctx, const std::string& srcKey, const std::string& dstKey,
                                  const std::string& srcBucket, const std::string& srcAccessKey) {
  CopyObjectFromV2Input in;
  in.SourceBucket = srcBucket;
  in.SourceObject = srcKey;
  in.SourceCredentials = NewBucketCredentials(srcBucket, srcAccessKey);
  in.DestinationObject = dstKey;
  return CopyObjectFromV2(ctx, in);
}

convoy::Error Nox::CopyObjectToV2(const convoy::Context& ctx, const CopyObjectToV2Input& in) {
  return objectCopy(ctx, in.SourceObject, "copyobjectto", "X-Nox-Copy-Dst",
                    bucketPath(in.DestinationBucket, in.DestinationObject), in.DestinationCredentials, false,
                    "CopyObjectToV2 to");
}

convoy::Error Nox::CopyObjectTo(const convoy::Context& ctx, const std::string& srcKey, const std::string& dstKey,
                                const std::string& dstBucket, const std::string& dstAccessKey) {
  CopyObjectToV2Input in;
  in.SourceObject = srcKey;
  in.DestinationBucket = dstBucket;
  in.DestinationObject = dstKey;
  in.DestinationCredentials = NewBucketCredentials(dstBucket, dstAccessKey);
  return CopyObjectToV2(ctx, in);
}

convoy::Error Nox::CopyObject(const convoy::Context& ctx, const std::string& srcKey, const std::string& dstKey) {
  return objectCopy(ctx, dstKey, "copyobject", "X-Nox-Copy-Source", bucketPath(BucketName(), srcKey), nullptr, true,
                    "CopyObject");
}

convoy::Error Nox::CopyObjectV2(const convoy::Context& ctx, const CopyObjectV2Input* in) {
  if (!in) return convoy::Error::New("CopyObjectV2Input is empty");
  if (trimSpace(in->CopySourceBucket).empty()) return convoy::Error::New("CopySourceBucket is empty");
  if (trimSpace(in->CopySourceObject).empty()) return convoy::Error::New("CopySourceObject is empty");
  setBucket(in->CopyDestinationBucket);
  if (compatible()) {
    auto r = newRequest("PUT", makeURI(in->CopyDestinationObject));
    if (!r) return convoy::Errorf("CopyObjectV2Tob make request err: %s", r.error().Text());
    r->header.Set("X-Nox-Copy-Source", bucketPath(in->CopySourceBucket, in->CopySourceObject));
    CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, in->CopyDestinationObject, *r, "CopyObject"));
    closeReply(reply);
    return {};
  }
  // The read is signed for the source: the signer follows the credentials.
  setBucket(in->CopySourceBucket);
  setCredentials(in->CopySourceCredentials, true);
  auto src = GetObject(ctx, in->CopySourceObject);
  if (!src) return convoy::Errorf("CopyObjectV2Cloud make request err: %s", src.error().Text());
  setBucket(in->CopyDestinationBucket);
  setCredentials(in->CopyDestinationCredentials, true);
  wayfindInitTask(snapshot());
  convoy::Error err = PutObject(ctx, in->CopyDestinationObject, src->Size, src->R.get());
  src->R->Close();
  if (err) return convoy::Errorf("CopyObjectV2Cloud make request err: %s", err.Text());
  return {};
}

}  // namespace objstore::v1
