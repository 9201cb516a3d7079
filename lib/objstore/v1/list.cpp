// Listings: one page under a prefix (both dialects), one page of versions,
// and removal of everything under a prefix page by page.
#include <nlohmann/json.hpp>

#include "lib/objstore/v1/client.h"
#include "lib/objstore/v1/json_read.h"
#include "lib/platform/format.h"

namespace objstore::v1 {
namespace {

using jsonread::json;

const convoy::Error kBadJSON = convoy::Error::New("json: cannot decode the listing");

convoy::Result<std::string> readBody(Nox::ReplyPtr& reply) {
  if (!reply->Body) return std::string();
  auto all = convoy::http::ReadAll(*reply->Body);
  reply->Body->Close();
  return all;
}

bool strList(const json& obj, std::string_view key, std::vector<std::string>& out) {
  const json* v = jsonread::Find(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_array()) return false;
  for (const auto& e : *v) {
    if (e.is_null()) {
      out.emplace_back();
    } else if (e.is_string()) {
      out.push_back(e.get<std::string>());
    } else {
      return false;
    }
  }
  return true;
}

bool listObject(const json& e, ListObject& o) {
  if (e.is_null()) return true;
  return e.is_object() && jsonread::Str(e, "key", o.Key) && jsonread::Str(e, "lastModified", o.LastModified) &&
         jsonread::Int(e, "size", o.Size) && jsonread::Str(e, "etag", o.Etag) &&
         jsonread::Str(e, "storageClass", o.StorageClass);
}

convoy::Result<ListPrefixOutput> nativeListing(const json& doc) {
  ListPrefixOutput out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return convoy::Unexpected(kBadJSON);
  const json* p = jsonread::Find(doc, "payload");
  if (!p || p->is_null()) return out;
  if (!p->is_object() || !jsonread::Bool(*p, "isTruncated", out.IsTruncated) ||
      !strList(*p, "commonPrefix", out.CommonPrefix) || !jsonread::Str(*p, "startAfter", out.StartAfter))
    return convoy::Unexpected(kBadJSON);
  if (const json* objs = jsonread::Find(*p, "objects"); objs && !objs->is_null()) {
    if (!objs->is_array()) return convoy::Unexpected(kBadJSON);
    for (const auto& e : *objs) {
      ListObject o;
      if (!listObject(e, o)) return convoy::Unexpected(kBadJSON);
      out.Objects.push_back(std::move(o));
    }
  }
  return out;
}

convoy::Result<ListPrefixOutput> compatibleListing(const json& doc) {
  ListPrefixOutput out;
  if (doc.is_null()) return out;
  if (!doc.is_object() || !jsonread::Bool(doc, "IsTruncated", out.IsTruncated) ||
      !jsonread::Str(doc, "NextMarker", out.StartAfter))
    return convoy::Unexpected(kBadJSON);
  if (const json* cps = jsonread::Find(doc, "CommonPrefixes"); cps && !cps->is_null()) {
    if (!cps->is_array()) return convoy::Unexpected(kBadJSON);
    for (const auto& c : *cps) {
      // A null entry gives an empty prefix, as a null object gives an empty entry.
      std::string p;
      if (!c.is_null() && (!c.is_object() || !jsonread::Str(c, "Prefix", p))) return convoy::Unexpected(kBadJSON);
      out.CommonPrefix.push_back(std::move(p));
    }
  }
  if (const json* cs = jsonread::Find(doc, "Contents"); cs && !cs->is_null()) {
    if (!cs->is_array()) return convoy::Unexpected(kBadJSON);
    for (const auto& c : *cs) {
      ListObject o;
      if (!c.is_null()) {
        if (!c.is_object() || !jsonread::Str(c, "Key", o.Key) || !jsonread::Str(c, "LastModified", o.LastModified) ||
            !jsonread::Str(c, "ETag", o.Etag) || !jsonread::Int(c, "Size", o.Size) ||
            !jsonread::Str(c, "StorageClass", o.StorageClass))
          return convoy::Unexpected(kBadJSON);
      }
      out.Objects.push_back(std::move(o));
    }
  }
  return out;
}

}  // namespace

convoy::Result<ListPrefixOutput> handleListPrefixOutput(bool compatible, std::string_view body) {
  CONVOY_ASSIGN_OR_RETURN(json doc, jsonread::ParseFirst(body));
  return compatible ? compatibleListing(doc) : nativeListing(doc);
}

convoy::Result<ListPrefixOutput> Nox::ListPrefix(const convoy::Context& ctx, const ListPrefixInput& in,
                                                 const ObjOptions& opts) {
  std::map<std::string, std::string> q = {{"prefix", in.Prefix},
                                          {"delimiter", in.Delimiter},
                                          {"max-keys", std::to_string(in.MaxKeys)},
                                          {"reverse", in.Reverse ? "true" : "false"}};
  q[compatible() ? "marker" : "start-after"] = in.StartAfter;
  auto r = newRequest("GET", makeURI("") + "?" + EncodeForm(q));
  if (!r) return convoy::Unexpected(convoy::Errorf("ListPrefix make request err: %s", r.error().Text()));
  CONVOY_TRY(handleOptions(r->header, opts));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, "", *r, "ListPrefix"));
  CONVOY_ASSIGN_OR_RETURN(std::string body, readBody(reply));
  return handleListPrefixOutput(compatible(), body);
}

convoy::Result<ListPrefixVersionsOutput> Nox::ListPrefixVersions(const convoy::Context& ctx,
                                                                 const ListPrefixVersionsInput& in,
                                                                 const ObjOptions& opts) {
  const std::string q = EncodeForm({{"prefix", in.Prefix},
                                    {"delimiter", in.Delimiter},
                                    {"key-marker", in.KeyMarker},
                                    {"version-id-marker", in.KeyMarkerVid},
                                    {"max-keys", std::to_string(in.MaxKeys)}});
  auto r = newRequest("GET", makeURI("") + "?versions&" + q);
  if (!r) return convoy::Unexpected(convoy::Errorf("ListPrefixVersions make request err: %s", r.error().Text()));
  CONVOY_TRY(handleOptions(r->header, opts));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, "", *r, "ListPrefixVersions"));
  CONVOY_ASSIGN_OR_RETURN(std::string body, readBody(reply));
  CONVOY_ASSIGN_OR_RETURN(json doc, jsonread::ParseFirst(body));
  ListPrefixVersionsOutput out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return convoy::Unexpected(kBadJSON);
  const json* p = jsonread::Find(doc, "payload");
  if (!p || p->is_null()) return out;
  if (!p->is_object() || !jsonread::Bool(*p, "isTruncated", out.IsTruncated) ||
      !strList(*p, "commonPrefix", out.CommonPrefix) || !jsonread::Str(*p, "startAfter", out.StartAfter) ||
      !jsonread::Str(*p, "startAfterVersionId", out.StartAfterVid))
    return convoy::Unexpected(kBadJSON);
  if (const json* objs = jsonread::Find(*p, "objects"); objs && !objs->is_null()) {
    if (!objs->is_array()) return convoy::Unexpected(kBadJSON);
    for (const auto& e : *objs) {
      ObjectVersionJson v;
      if (!e.is_null()) {
        ListObject o;
        if (!listObject(e, o) || !jsonread::Str(e, "versionId", v.VersionId) ||
            !jsonread::Bool(e, "deleteMarker", v.DeleteMarker) || !jsonread::Bool(e, "isLatest", v.IsLatest))
          return convoy::Unexpected(kBadJSON);
        v.Key = o.Key;
        v.LastModified = o.LastModified;
        v.Size = o.Size;
        v.Etag = o.Etag;
        v.StorageClass = o.StorageClass;
      }
      out.Objects.push_back(std::move(v));
    }
  }
  return out;
}

convoy::Error Nox::RemoveAll(const convoy::Context& ctx, const std::string& prefix) {
  if (prefix.empty() || prefix == "/") return convoy::Error::New("prefix not allowed");
  std::string start;
  while (true) {
    ListPrefixInput in;
    in.Prefix = prefix;
    in.StartAfter = start;
    in.MaxKeys = 100;
    CONVOY_ASSIGN_OR_RETURN(ListPrefixOutput page, ListPrefix(ctx, in));
    for (const auto& cp : page.CommonPrefix) CONVOY_TRY(RemoveAll(ctx, cp));
    for (const auto& o : page.Objects) {
      if (o.Key.empty()) continue;
      if (!o.Key.starts_with(prefix)) return convoy::Error::New("key does not start with prefix");
      CONVOY_TRY(DelObject(ctx, o.Key));
    }
    if (!page.IsTruncated) return {};
    start = page.StartAfter;
  }
}

}  // namespace objstore::v1
