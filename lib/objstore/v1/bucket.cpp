// Bucket configuration (policy, versioning, lifecycle), object tags, the
// bucket list and bucket creation.
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <sstream>

#include "lib/objstore/v1/client.h"
#include "lib/objstore/v1/json_read.h"
#include "lib/platform/format.h"

namespace objstore::v1 {
namespace {

using jsonread::json;
using ojson = nlohmann::ordered_json;

const convoy::Error kBadJSON = convoy::Error::New("json: cannot decode the reply");

void closeReply(Nox::ReplyPtr& reply) {
  if (reply && reply->Body) reply->Body->Close();
}

convoy::Result<std::string> readBody(Nox::ReplyPtr& reply) {
  if (!reply->Body) return std::string();
  auto all = convoy::http::ReadAll(*reply->Body);
  reply->Body->Close();
  return all;
}

void setBody(Nox::Req& r, std::string body) {
  r.contentLength = static_cast<int64_t>(body.size());
  r.rewind = [body = std::move(body)] { return std::make_unique<convoy::http::StringReader>(body); };
  r.body = r.rewind();
}

ojson ruleJSON(const BucketLifeCycleRule& r) {
  ojson j = ojson::object();
  j["ID"] = r.ID;
  j["Prefix"] = r.Prefix;
  j["Status"] = r.Status;
  if (r.Expiration) {
    ojson e = ojson::object();
    if (r.Expiration->Days != 0) e["Days"] = r.Expiration->Days;
    if (!r.Expiration->Date.empty()) e["Date"] = r.Expiration->Date;
    j["Expiration"] = e;
  } else {
    j["Expiration"] = nullptr;
  }
  if (r.NoCurrentVersionExpiration) {
    ojson e = ojson::object();
    if (r.NoCurrentVersionExpiration->NoCurrentDays != 0) e["Days"] = r.NoCurrentVersionExpiration->NoCurrentDays;
    j["NoncurrentVersionExpiration"] = e;
  } else {
    j["NoncurrentVersionExpiration"] = nullptr;
  }
  if (r.AbortInCompleteMultipartUpload) {
    ojson e = ojson::object();
    if (r.AbortInCompleteMultipartUpload->DaysAfterInit != 0)
      e["Days"] = r.AbortInCompleteMultipartUpload->DaysAfterInit;
    j["AbortIncompleteMultipartUpload"] = e;
  } else {
    j["AbortIncompleteMultipartUpload"] = nullptr;
  }
  if (r.tags) {
    ojson arr = ojson::array();
    for (const auto& t : *r.tags) {
      ojson e = ojson::object();
      if (!t.Key.empty()) e["Key"] = t.Key;
      if (!t.Value.empty()) e["Value"] = t.Value;
      arr.push_back(e);
    }
    j["Tags"] = arr;
  } else {
    j["Tags"] = nullptr;
  }
  return j;
}

bool ruleFromJSON(const json& j, BucketLifeCycleRule& r) {
  if (j.is_null()) return true;
  if (!j.is_object() || !jsonread::Str(j, "ID", r.ID) || !jsonread::Str(j, "Prefix", r.Prefix) ||
      !jsonread::Str(j, "Status", r.Status))
    return false;
  if (const json* e = jsonread::Find(j, "Expiration"); e && !e->is_null()) {
    BucketLifeCycleExpiration x;
    if (!jsonread::Int(*e, "Days", x.Days) || !jsonread::Str(*e, "Date", x.Date)) return false;
    r.Expiration = x;
  }
  if (const json* e = jsonread::Find(j, "NoncurrentVersionExpiration"); e && !e->is_null()) {
    BucketLifeCycleNoCurrentVersionExpiration x;
    if (!jsonread::Int(*e, "Days", x.NoCurrentDays)) return false;
    r.NoCurrentVersionExpiration = x;
  }
  if (const json* e = jsonread::Find(j, "AbortIncompleteMultipartUpload"); e && !e->is_null()) {
    BucketLifeCycleAbortInCompleteMultipartUpload x;
    if (!jsonread::Int(*e, "Days", x.DaysAfterInit)) return false;
    r.AbortInCompleteMultipartUpload = x;
  }
  if (const json* t = jsonread::Find(j, "Tags"); t && !t->is_null()) {
    if (!t->is_array()) return false;
    std::vector<Tag> tags;
    for (const auto& e : *t) {
      Tag tag;
      if (!e.is_null() && (!jsonread::Str(e, "Key", tag.Key) || !jsonread::Str(e, "Value", tag.Value))) return false;
      tags.push_back(tag);
    }
    r.tags = std::move(tags);
  }
  return true;
}

}  // namespace

convoy::Error verifyLifecycleRules(const std::vector<BucketLifeCycleRule>& rules) {
  if (rules.empty()) return convoy::Error::New("invalid rules, the length of rules is zero");
  for (const auto& r : rules) {
    if (r.Status != "Enabled" && r.Status != "Disabled")
      return convoy::Error::New("invalid rule, the value of status must be Enabled or Disabled");
    if (r.AbortInCompleteMultipartUpload && r.AbortInCompleteMultipartUpload->DaysAfterInit <= 0)
      return convoy::Error::New(
          "invalid abort multipart upload lifecycle, must be set DaysAfterInit, and a positive integer");
    if (r.Expiration && ((r.Expiration->Days != 0) == !r.Expiration->Date.empty()))
      return convoy::Error::New("invalid transition lifecycle, must be set one of Days and Date");
    if (r.NoCurrentVersionExpiration && r.NoCurrentVersionExpiration->NoCurrentDays <= 0)
      return convoy::Error::New(
          "invalid NoCurrentVersionExpiration lifecycle, must be set NoCurrentDays, and a positive integer");
  }
  return {};
}

convoy::Error Nox::PutBucketPolicy(const convoy::Context& ctx, const PutBucketPolicyInput& in) {
  auto r = newRequest("PUT", makeURI("") + "?policy");
  if (!r) return convoy::Errorf("PutBucketPolicy make request err: %v", r.error().Text());
  setBody(*r, in.Policy);
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReq(ctx, "", *r));
  closeReply(reply);
  return {};
}

convoy::Result<GetBucketPolicyOutput> Nox::GetBucketPolicy(const convoy::Context& ctx) {
  auto r = newRequest("GET", makeURI("") + "?policy");
  if (!r) return convoy::Unexpected(convoy::Errorf("GetBucketPolicy make request err: %v", r.error().Text()));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReq(ctx, "", *r));
  CONVOY_ASSIGN_OR_RETURN(std::string body, readBody(reply));
  return GetBucketPolicyOutput{std::move(body)};
}

convoy::Error Nox::DeleteBucketPolicy(const convoy::Context& ctx) {
  auto r = newRequest("DELETE", makeURI("") + "?policy");
  if (!r) return convoy::Errorf("DeleteBucketPolicy make request err: %v", r.error().Text());
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReq(ctx, "", *r));
  closeReply(reply);
  return {};
}

convoy::Result<ListBucketOutput> Nox::ListBuckets(const convoy::Context& ctx) {
  auto r = newRequest("GET", makeURIWithoutBkt());
  if (!r) return convoy::Unexpected(convoy::Errorf("ListBuckets make request err: %v", r.error().Text()));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReq(ctx, "", *r));
  CONVOY_ASSIGN_OR_RETURN(std::string body, readBody(reply));
  CONVOY_ASSIGN_OR_RETURN(json doc, jsonread::ParseFirst(body));
  ListBucketOutput out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return convoy::Unexpected(kBadJSON);
  if (const json* bs = jsonread::Find(doc, "Buckets"); bs && !bs->is_null()) {
    if (!bs->is_array()) return convoy::Unexpected(kBadJSON);
    for (const auto& b : *bs) {
      if (b.is_null()) {
        out.Buckets.push_back(nullptr);
        continue;
      }
      auto item = std::make_shared<ListBucketItem>();
      if (!b.is_object() || !jsonread::Str(b, "CreationDate", item->CreationDate) ||
          !jsonread::Str(b, "Name", item->Name) || !jsonread::Str(b, "Location", item->Location) ||
          !jsonread::Str(b, "ExtranetEndpoint", item->ExtranetEndpoint) ||
          !jsonread::Str(b, "IntranetEndpoint", item->IntranetEndpoint))
        return convoy::Unexpected(kBadJSON);
      out.Buckets.push_back(std::move(item));
    }
  }
  if (const json* o = jsonread::Find(doc, "Owner"); o && !o->is_null()) {
    out.owner = std::make_shared<Owner>();
    if (!o->is_object() || !jsonread::Str(*o, "ID", out.owner->ID)) return convoy::Unexpected(kBadJSON);
  }
  return out;
}

convoy::Result<ObjectTag> Nox::GetObjectTagging(const convoy::Context& ctx, const std::string& key,
                                                const ObjOptions& opts) {
  auto r = newRequest("GET", getURLByOption(makeURI(key) + "?tagging", opts));
  if (!r) return convoy::Unexpected(convoy::Errorf("GetObjectTagging make request err: %s", r.error().Text()));
  CONVOY_TRY(handleOptions(r->header, opts));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, key, *r, "GetObjectTagging"));
  CONVOY_ASSIGN_OR_RETURN(std::string body, readBody(reply));
  CONVOY_ASSIGN_OR_RETURN(json doc, jsonread::ParseFirst(body));
  ObjectTag out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return convoy::Unexpected(kBadJSON);
  const json* ts = jsonread::Find(doc, "TagSet");
  const json* tags = ts && ts->is_object() ? jsonread::Find(*ts, "Tags") : nullptr;
  if (tags && !tags->is_null()) {
    if (!tags->is_array()) return convoy::Unexpected(kBadJSON);
    for (const auto& t : *tags) {
      Tags tag;
      if (!t.is_null() && (!jsonread::Str(t, "Key", tag.Key) || !jsonread::Str(t, "Value", tag.Value)))
        return convoy::Unexpected(kBadJSON);
      out.TagSet.Tags.push_back(tag);
    }
  }
  return out;
}

convoy::Error Nox::PutObjectTagging(const convoy::Context& ctx, const std::string& key, const std::vector<Tags>& tags,
                                    const ObjOptions& opts) {
  ojson arr = ojson::array();
  for (const auto& t : tags) arr.push_back(ojson{{"Key", t.Key}, {"Value", t.Value}});
  ojson doc = ojson::object();
  doc["TagSet"] = ojson::object();
  doc["TagSet"]["Tags"] = tags.empty() ? ojson(nullptr) : arr;
  auto r = newRequest("PUT", getURLByOption(makeURI(key) + "?tagging", opts));
  if (!r) return convoy::Errorf("PutObjectTagging make request err: %s", r.error().Text());
  setBody(*r, doc.dump());
  CONVOY_TRY(handleOptions(r->header, opts));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, key, *r, "PutObjectTagging"));
  auto sink = findOption(opts, kResponseHeaderOption, std::any{});
  if (sink) {
    if (auto* const* h = std::any_cast<convoy::http::Header*>(&*sink); h && *h) **h = reply->header;
  }
  closeReply(reply);
  return {};
}

convoy::Error Nox::DeleteObjectTagging(const convoy::Context& ctx, const std::string& key, const ObjOptions& opts) {
  auto r = newRequest("DELETE", getURLByOption(makeURI(key) + "?tagging", opts));
  if (!r) return convoy::Errorf("DeleteObjectTagging make request err: %s", r.error().Text());
  CONVOY_TRY(handleOptions(r->header, opts));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, key, *r, "DeleteObjectTagging"));
  auto sink = findOption(opts, kResponseHeaderOption, std::any{});
  if (sink) {
    if (auto* const* h = std::any_cast<convoy::http::Header*>(&*sink); h && *h) **h = reply->header;
  }
  closeReply(reply);
  return {};
}

convoy::Error Nox::CreateBucket(const convoy::Context& ctx, const CreateBucketInput& in) {
  if (!opts_.TobEnv) return convoy::Error::New("canot use this api");
  if (in.Name.size() < 3 || in.Name.size() > 63) return convoy::Error::New("bucket name is invalid");
  std::string body;
  if (!in.region.empty()) body = ojson{{"LocationConstraint", in.region}}.dump();
  setBucket(in.Name);
  auto r = newRequest("PUT", makeURI(""));
  if (!r) return convoy::Errorf("CreateBucket make request err: %s", r.error().Text());
  if (!body.empty()) setBody(*r, body);
  r->header.Set("x-nox-acl", in.acl);
  r->header.Set("x-nox-grant-full-control", in.grantFullControl);
  r->header.Set("x-nox-grant-read", in.grantRead);
  r->header.Set("x-nox-grant-read-acp", in.grantReadACP);
  r->header.Set("x-nox-grant-write", in.grantWrite);
  r->header.Set("x-nox-grant-write-acp", in.grantWriteACP);
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, "", *r, "CreateBucket"));
  closeReply(reply);
  return {};
}

convoy::Error Nox::SetBucketVersioning(const convoy::Context& ctx, const VersioningConfig& cfg) {
  std::string body;
  if (opts_.TobEnv) {
    body = ojson{{"Status", cfg.Status}}.dump();
  } else {
    pugi::xml_document doc;
    doc.append_child("VersioningConfiguration").append_child("Status").text().set(cfg.Status.c_str());
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    body = out.str();
  }
  auto r = newRequest("PUT", makeURI("") + "?versioning");
  if (!r) return convoy::Errorf("SetBucketVersioning make request err: %s", r.error().Text());
  setBody(*r, body);
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, "", *r, "PutBucketVersioning"));
  closeReply(reply);
  return {};
}

std::pair<GetBucketVersioningResult, convoy::Error> Nox::GetBucketVersioning(const convoy::Context& ctx) {
  auto r = newRequest("GET", makeURI("") + "?versioning");
  if (!r) return {{}, convoy::Errorf("GetBucketVersioning make request err: %s", r.error().Text())};
  auto reply = doHttpReqTrace(ctx, "", *r, "GetBucketVersioning");
  if (!reply) return {{}, reply.error()};
  auto body = readBody(*reply);
  if (!body) return {{}, body.error()};
  pugi::xml_document doc;
  GetBucketVersioningResult out;
  const auto res = doc.load_buffer(body->data(), body->size());
  if (!res) return {out, convoy::Errorf("XML syntax error: %s", res.description())};
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "VersioningConfiguration") {
    return {out, convoy::Errorf("expected element type <VersioningConfiguration> but have <%s>", root.name())};
  }
  out.Status = root.child("Status").text().get();
  return {out, {}};
}

convoy::Error Nox::SetBucketLifecycle(const convoy::Context& ctx, const std::vector<BucketLifeCycleRule>& rules) {
  CONVOY_TRY(verifyLifecycleRules(rules));
  ojson arr = ojson::array();
  for (const auto& rule : rules) arr.push_back(ruleJSON(rule));
  ojson doc = ojson::object();
  doc["Rules"] = arr;
  const std::string body = doc.dump();
  auto r = newRequest("PUT", makeURI("") + "?lifecycle");
  if (!r) return convoy::Errorf("SetBucketLifecycle make request err: %s", r.error().Text());
  setBody(*r, body);
  r->header.Set("Content-MD5", ComputeMD5(body));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, "", *r, "PutBucketLifecycle"));
  closeReply(reply);
  return {};
}

std::pair<GetBucketLifecycleResult, convoy::Error> Nox::GetBucketLifecycle(const convoy::Context& ctx) {
  auto r = newRequest("GET", makeURI("") + "?lifecycle");
  if (!r) return {{}, convoy::Errorf("GetBucketLifecycle make request err: %s", r.error().Text())};
  auto reply = doHttpReqTrace(ctx, "", *r, "GetBucketlifecycle");
  if (!reply) return {{}, reply.error()};
  auto body = readBody(*reply);
  if (!body) return {{}, body.error()};
  GetBucketLifecycleResult out;
  auto doc = jsonread::ParseFirst(*body);
  if (!doc) return {out, doc.error()};
  if (doc->is_null()) return {out, {}};
  if (!doc->is_object()) return {out, kBadJSON};
  if (const json* rs = jsonread::Find(*doc, "Rules"); rs && !rs->is_null()) {
    if (!rs->is_array()) return {out, kBadJSON};
    for (const auto& e : *rs) {
      BucketLifeCycleRule rule;
      if (!ruleFromJSON(e, rule)) return {out, kBadJSON};
      out.Rules.push_back(std::move(rule));
    }
  }
  return {out, {}};
}

convoy::Error Nox::DeleteBucketLifecycle(const convoy::Context& ctx) {
  auto r = newRequest("DELETE", makeURI("") + "?lifecycle");
  if (!r) return convoy::Errorf("DeleteBucketLifecycle make request err: %s", r.error().Text());
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, "", *r, "DeleteBucketLifecycle"));
  closeReply(reply);
  return {};
}

}  // namespace objstore::v1
