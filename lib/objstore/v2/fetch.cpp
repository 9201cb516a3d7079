#include "lib/objstore/v2/fetch.h"

#include "lib/objstore/v2/marshal.h"
#include "lib/objstore/v2/validation.h"

namespace nox {

template <>
struct ParamTable<FetchObjectInputV2> {
  static std::span<const ParamField> Fields() {
    using T = FetchObjectInputV2;
    static const ParamField f[] = {
        HeaderField<&T::ACL>("X-Nox-Acl"),
        HeaderField<&T::GrantFullControl>("X-Nox-Grant-Full-Control"),
        HeaderField<&T::GrantRead>("X-Nox-Grant-Read"),
        HeaderField<&T::GrantReadACP>("X-Nox-Grant-Read-Acp"),
        HeaderField<&T::GrantWriteACP>("X-Nox-Grant-Write-Acp"),
        HeaderField<&T::StorageClass>("X-Nox-Storage-Class"),
        HeaderField<&T::SSECAlgorithm>("X-Nox-Server-Side-Encryption-Customer-Algorithm"),
        HeaderField<&T::SSECKey>("X-Nox-Server-Side-Encryption-Customer-Key"),
        HeaderField<&T::SSECKeyMD5>("X-Nox-Server-Side-Encryption-Customer-Key-MD5"),
        MetaField<&T::Meta>(),
    };
    return f;
  }
};

std::string fetchBody(const FetchObjectInputV2& in, bool task) {
  // Members in this order, each left out when empty or false.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!in.URL.empty()) j["URL"] = in.URL;
  if (in.IgnoreSameKey) j["IgnoreSameKey"] = true;
  if (!in.HexMD5.empty()) j["ContentMD5"] = in.HexMD5;
  if (task && !in.Key.empty()) j["Object"] = in.Key;
  std::string raw = j.dump();
  std::string out;
  for (char c : raw) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

struct fetchReply {
  std::string VersionId, Etag, SSECAlgorithm, SSECKeyMD5, TaskID;
};
Error decodeJSON(const nlohmann::json& j, fetchReply& o) {
  CONVOY_TRY(jsonText(j, "VersionId", o.VersionId));
  CONVOY_TRY(jsonText(j, "Etag", o.Etag));
  CONVOY_TRY(jsonText(j, "SSECAlgorithm", o.SSECAlgorithm));
  CONVOY_TRY(jsonText(j, "SSECKeyMD5", o.SSECKeyMD5));
  return jsonText(j, "TaskID", o.TaskID);
}

namespace {

Error checks(const FetchObjectInputV2& in) {
  CONVOY_TRY(isValidKey(in.Key));
  if (!in.StorageClass.empty()) CONVOY_TRY(isValidStorageClass(in.StorageClass));
  if (!in.ACL.empty()) CONVOY_TRY(isValidACL(in.ACL));
  return {};
}

Result<std::pair<Response, fetchReply>> sendFetch(const ClientV2& client, const convoy::Context& ctx,
                                                  const FetchObjectInputV2& in, bool task) {
  CONVOY_TRY(checks(in));
  std::string body = fetchBody(in, task);
  const std::string md5 = base64MD5(body);
  requestBuilder rb(client, in.Bucket, task ? "" : in.Key);
  rb.WithQuery(task ? "fetchTask" : "fetch", "");
  rb.WithHeader("Content-MD5", md5);
  rb.WithParams(in);
  // Both rewind the in-memory body before every attempt, so a repeated
  // attempt sends the whole document again.
  rb.WithRetry(OnRetryFromStart, std::make_shared<ServerErrorClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "POST", std::make_shared<BytesReader>(std::move(body)),
                                                    makeRoundTripper(client, 200)));
  fetchReply reply;
  Error err = marshalOutput(resp.GetRequestInfo().RequestID, *resp.Body, reply);
  (void)resp.Close();
  if (err) return convoy::Unexpected(err);
  return std::make_pair(std::move(resp), std::move(reply));
}

}  // namespace

Result<FetchObjectOutputV2> FetchObjectV2(const ClientV2& client, const convoy::Context& ctx,
                                          const FetchObjectInputV2& input) {
  CONVOY_ASSIGN_OR_RETURN(auto r, sendFetch(client, ctx, input, false));
  FetchObjectOutputV2 out;
  static_cast<RequestInfo&>(out) = r.first.GetRequestInfo();
  out.Etag = r.second.Etag;
  out.VersionID = r.first.Header.Get("X-Nox-Version-Id");
  out.SSECAlgorithm = r.first.Header.Get("X-Nox-Server-Side-Encryption-Customer-Algorithm");
  out.SSECKeyMD5 = r.first.Header.Get("X-Nox-Server-Side-Encryption-Customer-Key-MD5");
  return out;
}

Result<PutFetchTaskOutputV2> PutFetchTaskV2(const ClientV2& client, const convoy::Context& ctx,
                                            const PutFetchTaskInputV2& input) {
  CONVOY_ASSIGN_OR_RETURN(auto r, sendFetch(client, ctx, input, true));
  PutFetchTaskOutputV2 out;
  static_cast<RequestInfo&>(out) = r.first.GetRequestInfo();
  out.TaskID = r.second.TaskID;
  return out;
}

}  // namespace nox
