#include "api/s3v4_operator.h"

#include "api/op_log.h"
#include "api/s3v4_calls.h"
#include "api/scanner.h"
#include "common/retry.h"
#include "lib/logging/log.h"
#include "lib/platform/timefmt.h"

namespace convoy::api {
namespace {

objstore::s3::CredentialsHook credentialsHook(std::shared_ptr<common::CredentialsProvider> p) {
  return [p = std::move(p)](const Context& ctx) -> Result<objstore::s3::Credentials> {
    CONVOY_ASSIGN_OR_RETURN(common::Credentials c, p->Retrieve(ctx));
    return objstore::s3::Credentials{c.AccessKeyID, c.SecretAccessKey, c.SessionToken};
  };
}

std::shared_ptr<common::CredentialsProvider> providerOf(const BucketInfo& info) {
  return common::NewCredentialsProvider(info.Accesskey, info.Secretkey, info.RoleXrn, info.SecurityToken,
                                        info.ConvoyServiceAk, info.ConvoyServiceSK, info.IAMHost);
}

objstore::s3::RoundTripper bareTransport(std::shared_ptr<HTTPTransport> t) {
  return [t = std::move(t)](const Context& ctx, http::Request req) { return t->RoundTrip(ctx, std::move(req)); };
}

}  // namespace

std::string S3WarpLogger::Line(std::string_view classification, const std::string& message) {
  if (classification.empty()) return message;
  return std::string(classification) + " " + message;
}

void S3WarpLogger::Logf(std::string_view classification, const std::string& message) const {
  if (logger_) logger_->Info("%s", Line(classification, message));
}

std::shared_ptr<S3WarpLogger> NewS3WarpLogger(std::shared_ptr<logging::Logger> logger) {
  return std::make_shared<S3WarpLogger>(std::move(logger));
}

std::shared_ptr<MutateAcceptEncoding> NewMutateAcceptEncoding(objstore::s3::RoundTripper next,
                                                              std::shared_ptr<const S3ClientConfig> cfg) {
  return std::make_shared<MutateAcceptEncoding>(std::move(next), std::move(cfg));
}

Error MutateAcceptEncoding::recalculateV4(const Context& ctx, http::Request& req) const {
  if (!cfg_ || !cfg_->Credentials) return {};
  // The new signature carries the time of the first, so the two agree.
  TimePoint when{};
  if (auto t = ParseTime(kISO8601Basic, req.header.Get("X-Amz-Date"))) when = *t;
  objstore::s3::Credentials creds;
  if (auto c = cfg_->Credentials->Retrieve(ctx)) {
    creds = {c->AccessKeyID, c->SecretAccessKey, c->SessionToken};
  }
  Error err = objstore::s3::SignRequest(req, creds, cfg_->Region, when);
  if (!err && cfg_->LogSigning && cfg_->Logger) cfg_->Logger->Logf("DEBUG", "request signed again without Accept-Encoding");
  return err;
}

Result<std::unique_ptr<http::Response>> MutateAcceptEncoding::RoundTrip(const Context& ctx, http::Request req) const {
  const std::string acceptEncoding = req.header.Get("Accept-Encoding");
  if (!acceptEncoding.empty()) {
    req.header.Del("Accept-Encoding");
    CONVOY_TRY(recalculateV4(ctx, req));
    req.header.Set("Accept-Encoding", acceptEncoding);
  }
  return next_(ctx, std::move(req));
}

std::unique_ptr<S3v4Operator> NewS3v4Operator(const BucketInfo& info,
                                              const std::shared_ptr<server::model::ScannerInfo>& scanner) {
  auto cfg = std::make_shared<S3ClientConfig>();
  std::unique_ptr<S3v4Operator> op(new S3v4Operator());
  std::shared_ptr<http::Dialer> dialer;
  if (info.HostConvs) {
    op->hostResolver_ = NewCustomHostResolver(HostMap(info.HostConvs->begin(), info.HostConvs->end()));
    dialer = op->hostResolver_;
  }
  op->transport_ = NewHTTPTransport(info.HTTPProxy, dialer);
  if (!op->transport_) {
    opLog("warn", "[s3v4]load config failed, info: %+v, err: %s", info, "the proxy does not parse");
    return nullptr;
  }
  objstore::s3::RoundTripper rt = bareTransport(op->transport_);
  if (info.MutateAcceptEncoding) {
    op->mutate_ = NewMutateAcceptEncoding(rt, cfg);
    rt = [m = op->mutate_](const Context& ctx, http::Request req) { return m->RoundTrip(ctx, std::move(req)); };
  }
  std::string endpoint = info.Endpoint;
  if (!endpoint.starts_with("https://") && !endpoint.starts_with("http://")) endpoint = "http://" + endpoint;

  cfg->Region = info.Region;
  cfg->Credentials = providerOf(info);
  objstore::s3::Options o;
  o.endpoint = endpoint;
  o.region = info.Region;
  o.credentials = credentialsHook(cfg->Credentials);
  o.transport = std::move(rt);
  if (logging::GlobalLogger()) {
    cfg->Logger = NewS3WarpLogger(logging::GlobalLogger());
    o.logger = [l = cfg->Logger](std::string_view cls, const std::string& msg) { l->Logf(cls, msg); };
  }
  op->client_ = std::make_unique<objstore::s3::Client>(std::move(o));
  if (op->client_->options().endpoint.empty() || endpoint.size() <= endpoint.find("://") + 3) {
    opLog("warn", "[s3v4]new client failed, info: %+v", info);
    return nullptr;
  }
  op->info_ = info;
  op->fileBktScan_.store(info.FileBktScan);
  op->isEncodingTypeURL_ = info.IsEncodingTypeURL;
  op->isRequestPayer_ = info.IsRequestPayer;
  op->scanner_ = NewScanner(op.get(), scanner);
  return op;
}

void S3v4Operator::ModifyHostConv(const std::string& host, const std::vector<std::string>& addrs) {
  if (hostResolver_) hostResolver_->EditHost(host, addrs);
}

OpResult<RespListParts> S3v4Operator::ListParts(const ReqListParts&) {
  return OpFail(ErrUnsupportedFunction, Error::New("[s3v4]list parts is not offered"));
}

OpResult<RespHeadBucket> S3v4Operator::HeadBucket(const ReqHeadBucket& req) {
  Error final;
  s3v4::OpTimer timer("HeadBucket", req.Bucket, &final);
  http::Header captured;
  objstore::s3::CallOptions co;
  co.onResponse = [&](const http::Response& r) { captured = r.header; };
  final = common::Retry(s3v4::retryOf(req.Retry), [&]() -> Error {
    auto out = client_->HeadBucket(Background(), {.Bucket = req.Bucket}, co);
    Error err = out ? Error{} : out.error();
    s3v4::emitAttempt("HeadBucket", req.Bucket, common::GetStatusCodeFromError(err));
    return err;
  });
  if (final) {
    return OpFail(ErrUndefined, Errorf("[s3v4]head bucket failed, req: %+v, err: %s", req, final.Text()));
  }
  return RespHeadBucket{captured.Get("X-Amz-Bucket-Type")};
}

std::unique_ptr<S3v4PreSignClient> NewS3v4PreSignClient(const Context&, const BucketInfo& info) {
  std::unique_ptr<S3v4PreSignClient> c(new S3v4PreSignClient());
  c->transport_ = NewHTTPTransport(info.HTTPProxy);
  if (!c->transport_) {
    opLog("warn", "[s3v4]load config failed, err: %s", "the proxy does not parse");
    return nullptr;
  }
  objstore::s3::Options o;
  o.endpoint = info.Endpoint;
  o.region = info.Region;
  o.credentials = credentialsHook(providerOf(info));
  o.transport = bareTransport(c->transport_);
  c->preSignClient_ = std::make_unique<objstore::s3::Client>(std::move(o));
  return c;
}

Result<std::string> S3v4PreSignClient::PreSignGetObject(const Context& ctx, const PreSignInput& in) {
  return preSignClient_->PresignGetObject(ctx, in.Bucket, in.Key, kS3PresignExpiry);
}

Result<std::string> S3v4PreSignClient::PreSignPutObject(const Context& ctx, const PreSignInput& in) {
  return preSignClient_->PresignPutObject(ctx, in.Bucket, in.Key, kS3PresignExpiry);
}

Result<std::string> S3v4PreSignClient::PreSignUploadPart(const Context& ctx, const PreSignInput& in) {
  return preSignClient_->PresignUploadPart(ctx, in.Bucket, in.Key, in.PartNumber.value_or(0),
                                           in.UploadId.value_or(""), kS3PresignExpiry);
}

}  // namespace convoy::api
