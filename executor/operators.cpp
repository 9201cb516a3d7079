#include "executor/operators.h"

#include <mutex>
#include <strings.h>

#include "api/file_operator.h"
#include "api/http_operator.h"
#include "api/http_transport.h"
#include "api/noxv1_operator.h"
#include "api/noxv4_operator.h"
#include "api/s3v4_operator.h"
#include "lib/logging/log.h"

namespace convoy::executor {
namespace {

constexpr int64_t kProtoNoxv4 = 0, kProtoS3v4 = 1, kProtoNoxv1 = 2, kProtoFile = 3, kProtoURL = 4;

// The slots are filled from the fetch worker only, before any object worker
// runs; the lock keeps tests that build from several threads honest.
struct Slots {
  std::mutex mu;
  std::shared_ptr<api::Operator> src, dst;
};
Slots& slots() {
  static Slots* s = new Slots();
  return *s;
}

api::BucketInfo settingsOf(const monitor::BucketInfo& b) {
  api::BucketInfo info;
  info.Name = b.BucketName;
  info.Region = b.Region;
  info.Endpoint = b.Endpoint;
  info.Accesskey = b.AK;
  info.Secretkey = b.SK;
  info.HTTPProxy = b.HttpProxy;
  info.RoleXrn = b.RoleXrn;
  info.SecurityToken = b.SecurityToken;
  info.ConvoyServiceAk = b.ConvoyServiceAK;
  info.ConvoyServiceSK = b.ConvoyServiceSK;
  info.IAMHost = b.IAMHost;
  return info;
}

std::optional<api::HostConvMap> hostMap(const std::string& endpoint, const std::string& bucket,
                                        const std::string& ip) {
  auto m = api::RegisterHostMap(endpoint, bucket, {ip});
  if (!m) {
    logging::Warn("register host map of %s failed: %v", endpoint, m.error());
    return std::nullopt;
  }
  return *m;
}

const monitor::BucketInfo& orEmpty(const std::shared_ptr<monitor::BucketInfo>& b) {
  static const monitor::BucketInfo empty{};
  return b ? *b : empty;
}

}  // namespace

api::BucketInfo SrcOperatorSettings(const monitor::GetTransferContentResp& resp) {
  const monitor::BucketInfo& src = orEmpty(resp.Source);
  api::BucketInfo info = settingsOf(src);
  info.MutateAcceptEncoding = resp.IsMutateAcceptEncoding;
  info.IsRequestPayer = resp.IsRequestPayer;
  info.Proto = static_cast<int64_t>(src.Proto);
  if (const auto& link = src.HijackReq) {
    info.HijackReqIp = link->IP;
    info.HijackReqPort = link->Port;
    info.HostConvs = hostMap(src.Endpoint, src.BucketName, link->IP);
    if (info.Proto == kProtoURL) {
      info.HostConvs = api::RegisterHostMapForUrlPrivateLink(src.Endpoint, src.BucketName, {link->IP});
    }
    info.Endpoint += ":" + std::to_string(link->Port);
  }
  return info;
}

api::BucketInfo DstOperatorSettings(const monitor::GetTransferContentResp& resp) {
  const monitor::BucketInfo& dst = orEmpty(resp.Target);
  api::BucketInfo info = settingsOf(dst);
  if (const auto& link = dst.HijackReq) {
    info.HostConvs = hostMap(dst.Endpoint, dst.BucketName, link->IP);
    info.Endpoint += ":" + std::to_string(link->Port);
  }
  return info;
}

bool CrcInFileTail(const monitor::GetTransferContentResp& resp, const char* algorithm) {
  return resp.SecretAlgorithm && ::strcasecmp(resp.SecretAlgorithm->c_str(), algorithm) == 0;
}

std::shared_ptr<api::Operator> GenSrcOperator(const monitor::GetTransferContentResp& resp) {
  auto& s = slots();
  std::lock_guard lk(s.mu);
  if (s.src) return s.src;
  api::BucketInfo info = SrcOperatorSettings(resp);
  std::shared_ptr<api::Operator> op;
  switch (info.Proto) {
    case kProtoNoxv4: op = api::NewNoxv4Operator(info, nullptr); break;
    case kProtoS3v4: op = api::NewS3v4Operator(info, nullptr); break;
    case kProtoNoxv1: op = api::NewNoxv1Operator(info); break;
    case kProtoFile: op = api::NewFileOperator(nullptr, CrcInFileTail(resp, "parcel-cbc-decrypt")); break;
    case kProtoURL: op = api::NewHTTPOperator(info, nullptr); break;
    default: break;
  }
  s.src = op;
  return op;
}

std::shared_ptr<api::Operator> GenDstOperator(const monitor::GetTransferContentResp& resp) {
  auto& s = slots();
  std::lock_guard lk(s.mu);
  if (s.dst) return s.dst;
  api::BucketInfo info = DstOperatorSettings(resp);
  std::shared_ptr<api::Operator> op;
  switch (static_cast<int64_t>(orEmpty(resp.Target).Proto)) {
    case kProtoNoxv4: op = api::NewNoxv4Operator(info, nullptr); break;
    case kProtoS3v4: op = api::NewS3v4Operator(info, nullptr); break;
    case kProtoNoxv1: op = api::NewNoxv1Operator(info); break;
    case kProtoFile: op = api::NewFileOperator(nullptr, CrcInFileTail(resp, "parcel-cbc-encrypt")); break;
    default: break;
  }
  s.dst = op;
  return op;
}

void ResetOperatorSlots() {
  auto& s = slots();
  std::lock_guard lk(s.mu);
  s.src.reset();
  s.dst.reset();
}

bee::OverWritePolicy transOverwritePolicy(int64_t policy) {
  switch (policy) {
    case 1: return bee::OverWriteNone;
    case 2: return bee::OverWriteLastModify;
    default: return bee::OverWriteForce;
  }
}

monitor::TransferObjectStatus transStatus(bee::MigStatus status) {
  switch (status) {
    case bee::MigStatusSuccess: return monitor::TransferObjectStatus::Success;
    case bee::MigStatusNotExist: return monitor::TransferObjectStatus::NotExist;
    case bee::MigStatusSkip: return monitor::TransferObjectStatus::Skip;
    default: return monitor::TransferObjectStatus::Failed;
  }
}

}  // namespace convoy::executor
