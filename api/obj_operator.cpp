#include "api/obj_operator.h"

#include <mutex>

#include "api/file_operator.h"
#include "api/http_operator.h"
#include "api/noxv1_operator.h"
#include "api/noxv4_operator.h"
#include "api/op_log.h"
#include "api/s3v4_operator.h"
#include "common/enums.h"

#ifndef CONVOY_SERVICE_AK
#define CONVOY_SERVICE_AK ""
#endif
#ifndef CONVOY_SERVICE_SK
#define CONVOY_SERVICE_SK ""
#endif
#ifndef CONVOY_IAM_HOST
#define CONVOY_IAM_HOST ""
#endif

namespace convoy::api {
namespace {

constexpr int64_t kVendorGCS = 8;
constexpr int64_t kVendorURLAtEndPoint = 129;

std::mutex& identityMu() {
  static std::mutex mu;
  return mu;
}
ServiceIdentity& identityRef() {
  static ServiceIdentity id{CONVOY_SERVICE_AK, CONVOY_SERVICE_SK, CONVOY_IAM_HOST};
  return id;
}

std::optional<std::string> nonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

ServiceIdentity GetServiceIdentity() {
  std::lock_guard<std::mutex> l(identityMu());
  return identityRef();
}

void SetServiceIdentity(ServiceIdentity id) {
  std::lock_guard<std::mutex> l(identityMu());
  identityRef() = std::move(id);
}

Result<std::unique_ptr<Operator>> NewObjOperator(const server::model::ObjectEndpoint& ep,
                                                 const server::model::ShuttleServer* shuttle) {
  using common::ProtoVersion;
  BucketInfo info{.Name = ep.BucketName,
                  .Region = ep.Region,
                  .Endpoint = ep.Endpoint,
                  .Accesskey = ep.Ak,
                  .Secretkey = ep.Sk,
                  .FileBktScan = ep.FileBktScan,
                  .IsEncodingTypeURL = ep.IsEncodingTypeURL,
                  .IsRequestPayer = ep.IsRequestPayer,
                  .Proto = static_cast<int64_t>(ep.Type)};
  if (shuttle) {
    info.HijackReqIp = shuttle->VIP;
    info.HijackReqPort = shuttle->VPort;
  }
  info.SecurityToken = nonEmpty(ep.StsToken);
  info.HTTPProxy = nonEmpty(ep.HTTPProxy);
  info.RoleXrn = nonEmpty(ep.RoleXrn);
  {
    const ServiceIdentity id = GetServiceIdentity();
    info.ConvoyServiceAk = nonEmpty(id.Ak);
    info.ConvoyServiceSK = nonEmpty(id.Sk);
    info.IAMHost = nonEmpty(id.IAMHost);
  }
  opLog("info", "NewObjOperator, %v, %v, %v", shuttle ? shuttle->String() : std::string("<nil>"),
        std::string(common::ToString(ep.Type)), ep.Vendor);

  if (shuttle && ep.Type != ProtoVersion::Local && ep.Type != ProtoVersion::Noxv1) {
    if (ep.Type == ProtoVersion::Url && ep.Vendor == kVendorURLAtEndPoint) {
      info.HostConvs = RegisterHostMapForUrlPrivateLink(ep.Endpoint, ep.BucketName, {shuttle->VIP});
    } else {
      CONVOY_ASSIGN_OR_RETURN(std::optional<HostMap> hosts, RegisterHostMap(ep.Endpoint, ep.BucketName, {shuttle->VIP}));
      if (hosts) info.HostConvs = HostConvMap(hosts->begin(), hosts->end());
      // Requests reach the link's port; the host name, and with it the map
      // entry, the TLS server name and the Host header, stay the endpoint's.
      info.Endpoint = ep.Endpoint + ":" + std::to_string(shuttle->VPort);
    }
  }
  if (ep.Vendor == kVendorGCS) info.MutateAcceptEncoding = true;

  std::unique_ptr<Operator> op;
  if (ep.Type == ProtoVersion::Local) {
    op = NewFileOperator(ep.ScannerInfo, false);
  } else if (ep.Type == ProtoVersion::Url) {
    op = NewHTTPOperator(info, ep.ScannerInfo);
  } else if (ep.Type == ProtoVersion::Noxv4 && info.Endpoint.find("s3") == std::string::npos) {
    op = NewNoxv4Operator(info, ep.ScannerInfo);
  } else if (ep.Type == ProtoVersion::Noxv1) {
    op = NewNoxv1Operator(info);
  } else {
    op = NewS3v4Operator(info, ep.ScannerInfo);
  }
  if (!op) return Unexpected(Error::New("new operator failed"));
  return op;
}

}  // namespace convoy::api
