// Object metadata read from reply headers: the older facade's texts
// (`ObjectMeta`), the newer facade's typed record (`ObjectMetaV2`), and user
// metadata ("X-Nox-Meta-" headers, names lower-cased, names and values
// percent-decoded).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/objstore/v2/enum/enum.h"
#include "lib/platform/clock.h"
#include "lib/platform/http/header.h"

namespace nox {

struct Response;

class Metadata {
 public:
  virtual ~Metadata() = default;
  virtual std::vector<std::string> AllKeys() const = 0;
  virtual std::pair<std::string, bool> Get(const std::string& key) const = 0;
  // Stops as soon as `fn` returns false.
  virtual void Range(const std::function<bool(const std::string&, const std::string&)>& fn) const = 0;
};

class CustomMeta final : public Metadata {
 public:
  CustomMeta() = default;
  explicit CustomMeta(std::map<std::string, std::string> m) : m_(std::move(m)) {}
  std::vector<std::string> AllKeys() const override;
  std::pair<std::string, bool> Get(const std::string& key) const override;
  void Range(const std::function<bool(const std::string&, const std::string&)>& fn) const override;
  const std::map<std::string, std::string>& map() const { return m_; }

 private:
  std::map<std::string, std::string> m_;
};

struct userMeta {
  std::string Key;
  std::string Value;
};

std::map<std::string, std::string> userMetadata(const convoy::http::Header& header);
// None for an empty list.
std::shared_ptr<Metadata> parseUserMetaData(const std::vector<userMeta>& list);

bool parseHeaderBool(const std::string& v);
// IMF-fixdate as UTC; the zero point in time when absent or unparsable.
convoy::TimePoint parseHTTPDate(const std::string& v);

struct ObjectMeta {
  int64_t ContentLength = -1;
  std::string ContentType;
  std::string ContentMD5;
  std::string ContentLanguage;
  std::string ContentEncoding;
  std::string ContentDisposition;
  std::string LastModified;
  std::string CacheControl;
  std::string Expires;
  std::string ETag;
  std::string VersionID;
  bool DeleteMarker = false;
  std::string ObjectType;
  std::string StorageClass;
  std::string Restore;
  std::map<std::string, std::string> Metadata;
  std::string Tag;
  std::string SSECustomerAlgorithm;
  std::string SSECustomerKeyMD5;
  std::string CSType;

  void fromResponse(const Response& resp);
};

struct ObjectMetaV2 {
  std::string ETag;
  convoy::TimePoint LastModified;
  bool DeleteMarker = false;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string VersionID;
  std::string WebsiteRedirectLocation;
  std::string ObjectType;
  uint64_t HashCrc64ecma = 0;
  enums::StorageClassType StorageClass;
  std::shared_ptr<nox::Metadata> Meta;
  int64_t ContentLength = 0;
  std::string ContentType;
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string ContentLanguage;
  convoy::TimePoint Expires;

  void fromResponseV2(const Response& resp);
};

// A header as an unsigned / signed decimal; 0 when absent or not a number.
uint64_t headerUint(const convoy::http::Header& h, const std::string& name);
int64_t headerInt(const convoy::http::Header& h, const std::string& name, bool* ok = nullptr);

}  // namespace nox
