#include "lib/objstore/v2/listing.h"

#include <charconv>

#include "lib/objstore/v2/marshal.h"
#include "lib/objstore/v2/validation.h"

namespace nox {

template <>
struct ParamTable<ListObjectsInput> {
  static std::span<const ParamField> Fields() {
    using T = ListObjectsInput;
    static const ParamField f[] = {
        QueryField<&T::Prefix>("prefix"),       QueryField<&T::Delimiter>("delimiter"),
        QueryField<&T::Marker>("marker"),       QueryField<&T::MaxKeys>("max-keys"),
        QueryField<&T::EncodingType>("encoding-type"), QueryField<&T::FetchMeta>("fetch-meta"),
    };
    return f;
  }
};
template <>
struct ParamTable<ListObjectsV2Input> {
  static std::span<const ParamField> Fields() {
    static const ParamField f[] = {EmbeddedField<&ListObjectsV2Input::ListObjectsInput>()};
    return f;
  }
};
template <>
struct ParamTable<ListObjectsType2Input> {
  static std::span<const ParamField> Fields() {
    using T = ListObjectsType2Input;
    static const ParamField f[] = {
        QueryField<&T::Prefix>("prefix"),
        QueryField<&T::Delimiter>("delimiter"),
        QueryField<&T::StartAfter>("start-after"),
        QueryField<&T::ContinuationToken>("continuation-token"),
        QueryField<&T::MaxKeys>("max-keys"),
        QueryField<&T::EncodingType>("encoding-type"),
        QueryField<&T::FetchMeta>("fetch-meta"),
    };
    return f;
  }
};
template <>
struct ParamTable<ListObjectVersionsInput> {
  static std::span<const ParamField> Fields() {
    using T = ListObjectVersionsInput;
    static const ParamField f[] = {
        QueryField<&T::Prefix>("prefix"),
        QueryField<&T::Delimiter>("delimiter"),
        QueryField<&T::KeyMarker>("key-marker"),
        QueryField<&T::VersionIDMarker>("version-id-marker"),
        QueryField<&T::MaxKeys>("max-keys"),
        QueryField<&T::EncodingType>("encoding-type"),
        QueryField<&T::FetchMeta>("fetch-meta"),
    };
    return f;
  }
};
template <>
struct ParamTable<ListObjectVersionsV2Input> {
  static std::span<const ParamField> Fields() {
    static const ParamField f[] = {EmbeddedField<&ListObjectVersionsV2Input::ListObjectVersionsInput>()};
    return f;
  }
};

std::optional<uint64_t> parseListCrc(const std::string& text) {
  if (text.empty()) return uint64_t{0};
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || p != text.data() + text.size()) return std::nullopt;
  return v;
}

namespace {

// A decoding failure that is not the body's shape: the CRC text.
struct crcError {
  bool bad = false;
};

Error owner(const nlohmann::json& e, Owner& o) {
  const nlohmann::json* m = jsonMember(e, "Owner");
  if (!m || !m->is_object()) return {};
  CONVOY_TRY(jsonText(*m, "ID", o.ID));
  return jsonText(*m, "DisplayName", o.DisplayName);
}

Error rfcTime(const nlohmann::json& e, std::string_view name, convoy::TimePoint& out) {
  std::string text;
  CONVOY_TRY(jsonText(e, name, text));
  if (text.empty()) return {};
  out = parseRFC3339(text);
  if (out == convoy::TimePoint{}) return Error::New("parsing time \"" + text + "\" as RFC 3339 failed");
  return {};
}

Error userMeta(const nlohmann::json& e, std::shared_ptr<Metadata>& out) {
  std::vector<nox::userMeta> pairs;
  const nlohmann::json* m = jsonMember(e, "UserMeta");
  if (m && m->is_array()) {
    for (const auto& p : *m) {
      nox::userMeta um;
      CONVOY_TRY(jsonText(p, "Key", um.Key));
      CONVOY_TRY(jsonText(p, "Value", um.Value));
      pairs.push_back(std::move(um));
    }
  }
  out = parseUserMetaData(pairs);
  return {};
}

Error crcOf(const nlohmann::json& e, std::string_view name, uint64_t& out, crcError& bad) {
  std::string text;
  const nlohmann::json* m = jsonMember(e, name);
  if (m && m->is_number_unsigned()) {
    out = m->get<uint64_t>();
    return {};
  }
  CONVOY_TRY(jsonText(e, name, text));
  auto v = parseListCrc(text);
  if (!v) {
    bad.bad = true;
    return {};
  }
  out = *v;
  return {};
}

template <typename Fn>
Error each(const nlohmann::json& j, std::string_view name, Fn fn) {
  const nlohmann::json* arr = jsonMember(j, name);
  if (!arr || arr->is_null()) return {};
  if (!arr->is_array()) return Error::New("json: the member is not an array: " + std::string(name));
  for (const auto& e : *arr) CONVOY_TRY(fn(e));
  return {};
}

Error prefixes(const nlohmann::json& j, std::vector<ListedCommonPrefix>& out) {
  return each(j, "CommonPrefixes", [&](const nlohmann::json& e) -> Error {
    ListedCommonPrefix p;
    CONVOY_TRY(jsonText(e, "Prefix", p.Prefix));
    out.push_back(std::move(p));
    return {};
  });
}

Error entry(const nlohmann::json& e, ListedObject& o, crcError&) {
  CONVOY_TRY(jsonText(e, "Key", o.Key));
  CONVOY_TRY(jsonText(e, "LastModified", o.LastModified));
  CONVOY_TRY(jsonText(e, "ETag", o.ETag));
  CONVOY_TRY(jsonInt(e, "Size", o.Size));
  CONVOY_TRY(owner(e, o.Owner));
  CONVOY_TRY(jsonText(e, "StorageClass", o.StorageClass));
  CONVOY_TRY(jsonText(e, "Type", o.Type));
  return userMeta(e, o.Meta);
}

Error entry(const nlohmann::json& e, ListedObjectV2& o, crcError& bad) {
  CONVOY_TRY(jsonText(e, "Key", o.Key));
  CONVOY_TRY(rfcTime(e, "LastModified", o.LastModified));
  CONVOY_TRY(jsonText(e, "ETag", o.ETag));
  CONVOY_TRY(jsonInt(e, "Size", o.Size));
  CONVOY_TRY(owner(e, o.Owner));
  std::string sc;
  CONVOY_TRY(jsonText(e, "StorageClass", sc));
  o.StorageClass = sc;
  CONVOY_TRY(crcOf(e, "HashCrc64Ecma", o.HashCrc64ecma, bad));
  return userMeta(e, o.Meta);
}

Error entry(const nlohmann::json& e, ListedObjectVersion& o, crcError&) {
  CONVOY_TRY(jsonText(e, "ETag", o.ETag));
  CONVOY_TRY(jsonBool(e, "IsLatest", o.IsLatest));
  CONVOY_TRY(jsonText(e, "Key", o.Key));
  CONVOY_TRY(jsonText(e, "LastModified", o.LastModified));
  CONVOY_TRY(owner(e, o.Owner));
  CONVOY_TRY(jsonInt(e, "Size", o.Size));
  CONVOY_TRY(jsonText(e, "StorageClass", o.StorageClass));
  CONVOY_TRY(jsonText(e, "Type", o.Type));
  CONVOY_TRY(jsonText(e, "VersionId", o.VersionID));
  return userMeta(e, o.Meta);
}

Error entry(const nlohmann::json& e, ListedObjectVersionV2& o, crcError& bad) {
  CONVOY_TRY(jsonText(e, "Key", o.Key));
  CONVOY_TRY(rfcTime(e, "LastModified", o.LastModified));
  CONVOY_TRY(jsonText(e, "ETag", o.ETag));
  CONVOY_TRY(jsonBool(e, "IsLatest", o.IsLatest));
  CONVOY_TRY(jsonInt(e, "Size", o.Size));
  CONVOY_TRY(owner(e, o.Owner));
  std::string sc;
  CONVOY_TRY(jsonText(e, "StorageClass", sc));
  o.StorageClass = sc;
  CONVOY_TRY(jsonText(e, "VersionID", o.VersionID));
  CONVOY_TRY(crcOf(e, "HashCrc64ecma", o.HashCrc64ecma, bad));
  return userMeta(e, o.Meta);
}

Error entry(const nlohmann::json& e, ListedDeleteMarkerEntry& o, crcError&) {
  CONVOY_TRY(jsonBool(e, "IsLatest", o.IsLatest));
  CONVOY_TRY(jsonText(e, "Key", o.Key));
  CONVOY_TRY(jsonText(e, "LastModified", o.LastModified));
  CONVOY_TRY(owner(e, o.Owner));
  return jsonText(e, "VersionId", o.VersionID);
}

Error entry(const nlohmann::json& e, ListedDeleteMarker& o, crcError&) {
  CONVOY_TRY(jsonText(e, "Key", o.Key));
  CONVOY_TRY(rfcTime(e, "LastModified", o.LastModified));
  CONVOY_TRY(jsonBool(e, "IsLatest", o.IsLatest));
  CONVOY_TRY(owner(e, o.Owner));
  return jsonText(e, "VersionID", o.VersionID);
}

template <typename T>
Error entries(const nlohmann::json& j, std::string_view name, std::vector<T>& out, crcError& bad) {
  return each(j, name, [&](const nlohmann::json& e) -> Error {
    T x;
    CONVOY_TRY(entry(e, x, bad));
    if (!bad.bad) out.push_back(std::move(x));
    return {};
  });
}

template <typename Entry>
Error decodePage(const nlohmann::json& j, ListObjectsPage<Entry>& o, crcError& bad) {
  CONVOY_TRY(jsonText(j, "Name", o.Name));
  CONVOY_TRY(jsonText(j, "Prefix", o.Prefix));
  CONVOY_TRY(jsonText(j, "Marker", o.Marker));
  CONVOY_TRY(jsonInt(j, "MaxKeys", o.MaxKeys));
  CONVOY_TRY(jsonText(j, "NextMarker", o.NextMarker));
  CONVOY_TRY(jsonText(j, "Delimiter", o.Delimiter));
  CONVOY_TRY(jsonBool(j, "IsTruncated", o.IsTruncated));
  CONVOY_TRY(jsonText(j, "EncodingType", o.EncodingType));
  CONVOY_TRY(prefixes(j, o.CommonPrefixes));
  return entries(j, "Contents", o.Contents, bad);
}

Error decodePage(const nlohmann::json& j, ListObjectsType2Output& o, crcError& bad) {
  CONVOY_TRY(jsonText(j, "Name", o.Name));
  CONVOY_TRY(jsonText(j, "Prefix", o.Prefix));
  CONVOY_TRY(jsonText(j, "ContinuationToken", o.ContinuationToken));
  CONVOY_TRY(jsonInt(j, "KeyCount", o.KeyCount));
  CONVOY_TRY(jsonInt(j, "MaxKeys", o.MaxKeys));
  CONVOY_TRY(jsonText(j, "Delimiter", o.Delimiter));
  CONVOY_TRY(jsonBool(j, "IsTruncated", o.IsTruncated));
  CONVOY_TRY(jsonText(j, "EncodingType", o.EncodingType));
  CONVOY_TRY(jsonText(j, "NextContinuationToken", o.NextContinuationToken));
  CONVOY_TRY(prefixes(j, o.CommonPrefixes));
  return entries(j, "Contents", o.Contents, bad);
}

template <typename V, typename M>
Error decodePage(const nlohmann::json& j, ListVersionsPage<V, M>& o, crcError& bad) {
  CONVOY_TRY(jsonText(j, "Name", o.Name));
  CONVOY_TRY(jsonText(j, "Prefix", o.Prefix));
  CONVOY_TRY(jsonText(j, "KeyMarker", o.KeyMarker));
  CONVOY_TRY(jsonText(j, "VersionIdMarker", o.VersionIDMarker));
  CONVOY_TRY(jsonText(j, "Delimiter", o.Delimiter));
  CONVOY_TRY(jsonText(j, "EncodingType", o.EncodingType));
  CONVOY_TRY(jsonInt(j, "MaxKeys", o.MaxKeys));
  CONVOY_TRY(jsonText(j, "NextKeyMarker", o.NextKeyMarker));
  CONVOY_TRY(jsonText(j, "NextVersionIdMarker", o.NextVersionIDMarker));
  CONVOY_TRY(jsonBool(j, "IsTruncated", o.IsTruncated));
  CONVOY_TRY(prefixes(j, o.CommonPrefixes));
  CONVOY_TRY(entries(j, "Versions", o.Versions, bad));
  return entries(j, "DeleteMarkers", o.DeleteMarkers, bad);
}

template <typename Out>
Result<Out> fetchPage(const Client& client, requestBuilder& rb, const convoy::Context& ctx) {
  rb.WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "GET", nullptr, makeRoundTripper(client, 200)));
  Out out;
  static_cast<RequestInfo&>(out) = resp.GetRequestInfo();
  auto doc = readJSONBody(out.RequestID, *resp.Body);
  (void)resp.Close();
  if (!doc) return convoy::Unexpected(doc.error());
  crcError bad;
  RequestInfo idOnly;
  idOnly.RequestID = out.RequestID;
  if (Error err = decodePage(*doc, out, bad)) return convoy::Unexpected(newNoxServerError(err.Text(), idOnly));
  if (bad.bad) return convoy::Unexpected(newNoxServerError("nox: server returned invalid HashCrc64Ecma", idOnly));
  return out;
}

}  // namespace

Result<ListObjectsOutput> ListObjects(const Bucket& b, const convoy::Context& ctx, const ListObjectsInput& in,
                                      const std::vector<Option>& options) {
  requestBuilder rb(b.client(), b.name(), "", options);
  rb.WithQuery("prefix", in.Prefix)
      .WithQuery("delimiter", in.Delimiter)
      .WithQuery("marker", in.Marker)
      .WithQuery("max-keys", std::to_string(in.MaxKeys))
      .WithQuery("encoding-type", in.EncodingType)
      .WithQuery("fetch-meta", in.FetchMeta ? "true" : "false");
  return fetchPage<ListObjectsOutput>(b.client(), rb, ctx);
}

Result<ListObjectsV2Output> ListObjectsV2(const ClientV2& client, const convoy::Context& ctx,
                                          const ListObjectsV2Input& in) {
  CONVOY_TRY(IsValidBucketName(in.Bucket));
  requestBuilder rb(client, in.Bucket, "");
  rb.WithParams(in);
  return fetchPage<ListObjectsV2Output>(client, rb, ctx);
}

Result<ListObjectsType2Output> listObjectsType2(const ClientV2& client, const convoy::Context& ctx,
                                                const ListObjectsType2Input& in) {
  requestBuilder rb(client, in.Bucket, "");
  rb.WithQuery("list-type", "2").WithQuery("fetch-owner", "true");
  rb.WithParams(in);
  return fetchPage<ListObjectsType2Output>(client, rb, ctx);
}

Result<ListObjectsType2Output> ListObjectsType2(const ClientV2& client, const convoy::Context& ctx,
                                                const ListObjectsType2Input& input) {
  CONVOY_TRY(IsValidBucketName(input.Bucket));
  ListObjectsType2Input in = input;
  if (in.MaxKeys == 0) in.MaxKeys = 1000;
  if (in.ListOnlyOnce) return listObjectsType2(client, ctx, in);
  std::optional<ListObjectsType2Output> result;
  while (true) {
    CONVOY_ASSIGN_OR_RETURN(ListObjectsType2Output page, listObjectsType2(client, ctx, in));
    const bool truncated = page.IsTruncated;
    const auto contents = static_cast<int64_t>(page.Contents.size());
    const int64_t keyCount = page.KeyCount;
    const std::string next = page.NextContinuationToken;
    if (!result) {
      result = std::move(page);
    } else {
      result->KeyCount += page.KeyCount;
      result->IsTruncated = page.IsTruncated;
      result->NextContinuationToken = page.NextContinuationToken;
      for (auto& c : page.Contents) result->Contents.push_back(std::move(c));
      for (auto& p : page.CommonPrefixes) result->CommonPrefixes.push_back(std::move(p));
    }
    if (!truncated || contents >= in.MaxKeys) return std::move(*result);
    in.ContinuationToken = next;
    in.MaxKeys -= keyCount;
  }
}

Result<ListObjectVersionsOutput> ListObjectVersions(const Bucket& b, const convoy::Context& ctx,
                                                    const ListObjectVersionsInput& in,
                                                    const std::vector<Option>& options) {
  requestBuilder rb(b.client(), b.name(), "", options);
  rb.WithQuery("versions", "")
      .WithQuery("prefix", in.Prefix)
      .WithQuery("delimiter", in.Delimiter)
      .WithQuery("key-marker", in.KeyMarker)
      .WithQuery("version-id-marker", in.VersionIDMarker)
      .WithQuery("max-keys", std::to_string(in.MaxKeys))
      .WithQuery("encoding-type", in.EncodingType)
      .WithQuery("fetch-meta", in.FetchMeta ? "true" : "false");
  return fetchPage<ListObjectVersionsOutput>(b.client(), rb, ctx);
}

Result<ListObjectVersionsV2Output> ListObjectVersionsV2(const ClientV2& client, const convoy::Context& ctx,
                                                        const ListObjectVersionsV2Input& in) {
  CONVOY_TRY(IsValidBucketName(in.Bucket));
  requestBuilder rb(client, in.Bucket, "");
  rb.WithQuery("versions", "");
  rb.WithParams(in);
  return fetchPage<ListObjectVersionsV2Output>(client, rb, ctx);
}

}  // namespace nox
