#include "lib/objstore/v1/client.h"

#include <sys/utsname.h>

#include "lib/env/env.h"
#include "lib/objstore/auth/signer_v1.h"
#include "lib/objstore/auth/signer_v4.h"
#include "lib/objstore/v1/wayfind.h"
#include "lib/platform/format.h"

namespace objstore::v1 {

const convoy::Error ErrMismatchMD5 = convoy::Error::New("mismatch md5");
const convoy::Error ErrInvalidArgs = convoy::Error::New("invalid args");

Option WithEndpoint(std::string v) {
  return [v = std::move(v)](options& o) { o.Endpoint = v; };
}
Option WithBucket(std::string v) {
  return [v = std::move(v)](options& o) { o.Bucket = v; };
}
Option WithLogger(std::shared_ptr<Logger> l, LogLevel level) {
  return [l = std::move(l), level](options& o) {
    o.logger = l;
    o.logLevel = level;
  };
}
Option WithCredentials(CredentialsPtr c) {
  return [c = std::move(c)](options& o) { o.Credentials = c; };
}
Option WithCluster(std::string v) {
  return [v = std::move(v)](options& o) { o.Cluster = v; };
}
Option WithIDC(std::string v) {
  return [v = std::move(v)](options& o) { o.IDC = v; };
}
Option WithServiceName(std::string v) {
  return [v = std::move(v)](options& o) { o.ServiceName = v; };
}
Option WithSignName(std::string v) {
  return [v = std::move(v)](options& o) { o.SignName = v; };
}
Option WithSignVersion(SignVersion v) {
  return [v](options& o) { o.signVersion = v; };
}
Option WithRegion(std::string v) {
  return [v = std::move(v)](options& o) { o.Region = v; };
}
Option WithProtocol(std::string v) {
  return [v = std::move(v)](options& o) { o.Protocol = v; };
}
Option WithTobEnv(bool v) {
  return [v](options& o) { o.TobEnv = v; };
}
Option WithRemoteMONIKER(std::string v) {
  return [v = std::move(v)](options& o) { o.RemoteMONIKER = v; };
}
Option WithOrvtTraceStatus(bool v) {
  return [v](options& o) { o.OrvtTraceStatus = v; };
}
Option WithTransportSettings(TransportSettings s) {
  return [s](options& o) { o.transport = s; };
}
Option WithAddrManagerSettings(AddrManagerSettings s) {
  return [s](options& o) { o.addr = s; };
}

namespace {

std::string trimSpace(std::string s) {
  const char* ws = " \t\n\r\v\f";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string buildUserAgent() {
  std::string os = "linux", release = "-", machine = "amd64";
  struct utsname u {};
  if (::uname(&u) == 0) {
    os = trimSpace(u.sysname);
    release = trimSpace(u.release);
    machine = trimSpace(u.machine);
  }
  return convoy::Sprintf("nox-sdk-host/%s (%s/%s/%s;%s)", "v1.4.12", os, release, machine,
                         std::string("g++") + __VERSION__);
}

// Computed while the process starts, before any client exists.
const std::string kUserAgent = buildUserAgent();

}  // namespace

const std::string& userAgent() {
  static const std::string ua = kUserAgent.empty() ? buildUserAgent() : kUserAgent;
  return ua;
}

std::pair<std::string, std::string> splitServiceName(std::string_view name) {
  const size_t i = name.rfind(".service.");
  if (i == std::string_view::npos) return {std::string(name), ""};
  return {std::string(name.substr(0, i)), std::string(name.substr(i + 9))};
}

SignerPtr Nox::makeSigner(SignVersion version, const CredentialsPtr& creds) const {
  namespace a = objstore::auth::v1;
  if (version == 2 || !creds) return std::make_shared<a::PublicSigner>();
  const std::string ak = creds->GetAccessKey(), sk = creds->GetSecretKey();
  switch (version) {
    case 1:
      return std::make_shared<a::PlainSigner>(ak, sk);
    case 4:
      return std::make_shared<a::SignerV4>(ak, sk, opts_.Region);
    default:
      return std::make_shared<a::SignerV1>(ak, sk, opts_.Region, "nox");
  }
}

std::string Nox::BucketName() const {
  std::shared_lock lk(stateMu_);
  return opts_.Bucket;
}

SignerPtr Nox::signer() const {
  std::shared_lock lk(stateMu_);
  return signer_;
}

CredentialsPtr Nox::credentials() const {
  std::shared_lock lk(stateMu_);
  return opts_.Credentials;
}

void Nox::setBucket(std::string bucket) {
  std::unique_lock lk(stateMu_);
  opts_.Bucket = std::move(bucket);
}

void Nox::setCredentials(CredentialsPtr creds, bool replaceSigner) {
  SignerPtr s = replaceSigner ? makeSigner(opts_.signVersion, creds) : nullptr;
  std::unique_lock lk(stateMu_);
  opts_.Credentials = std::move(creds);
  if (replaceSigner) signer_ = std::move(s);
}

convoy::Result<std::unique_ptr<Nox>> NewNox(const std::vector<Option>& list) {
  options o;
  o.OrvtTraceStatus = true;
  for (const auto& fn : list) {
    if (fn) fn(o);
  }
  if (o.Cluster.empty() && !o.TobEnv) o.Cluster = "default";
  if (o.Bucket.empty() && !o.TobEnv) return convoy::Unexpected(convoy::Error::New("bucket not set"));
  if (o.RemoteMONIKER.empty()) o.RemoteMONIKER = env::MONIKER();
  if (!o.logger) {
    o.logger = std::make_shared<noopLogger>();
    o.logLevel = 3;
  }
  std::unique_ptr<Nox> n(new Nox());
  n->opts_ = o;
  n->signer_ = o.Credentials ? n->makeSigner(o.signVersion, o.Credentials) : n->makeSigner(2, nullptr);
  if (n->opts_.Protocol.empty()) n->opts_.Protocol = "http";
  if (n->opts_.ServiceName.empty()) {
    n->opts_.ServiceName = std::string(kDefaultServiceName);
  } else {
    const size_t at = n->opts_.ServiceName.rfind("service");
    if (at != std::string::npos && at > 0) {
      auto [svc, idc] = splitServiceName(n->opts_.ServiceName);
      n->opts_.ServiceName = svc;
      n->opts_.IDC = idc;
    }
  }
  if (!n->opts_.Endpoint.empty()) {
    n->httpClient_ = newHttpClient(n->opts_.Cluster, n->opts_.Endpoint, n->opts_.transport);
  } else {
    CONVOY_ASSIGN_OR_RETURN(n->httpClient_, newHttpClientWithWayfind(n->opts_, &n->wayfind_));
  }
  if (n->opts_.OrvtTraceStatus) {
    n->orvtTrace_.traceSwitch = true;
    n->orvtTrace_.idc = n->opts_.IDC;
    n->orvtTrace_.cluster = n->opts_.Cluster;
    n->orvtTrace_.clientName = convoy::Sprintf("resource.nox.%s", n->opts_.Bucket);
    n->orvtTrace_.serviceName = n->opts_.ServiceName;
  }
  if (n->opts_.signVersion == 4 && n->opts_.Region.empty()) {
    return convoy::Unexpected(convoy::Error::New("region not set"));
  }
  return n;
}

}  // namespace objstore::v1
