#include "lib/objstore/v2/client.h"

#include <arpa/inet.h>

#include "lib/platform/format.h"
#include "lib/platform/http/dial.h"

namespace nox {
namespace {

std::string baseUserAgent() {
  return convoy::Sprintf("nox-host-sdk/%s (%s/%s;%s)", kClientVersion, "linux", "amd64", "gcc" __VERSION__);
}

bool isIP(std::string_view s) {
  std::string text(s);
  in_addr a4;
  in6_addr a6;
  return inet_pton(AF_INET, text.c_str(), &a4) == 1 || inet_pton(AF_INET6, text.c_str(), &a6) == 1;
}

}  // namespace

std::shared_ptr<StaticCredentials> NewStaticCredentials(std::string accessKeyID, std::string accessKeySecret) {
  return std::make_shared<StaticCredentials>(Credential{std::move(accessKeyID), std::move(accessKeySecret), ""});
}

Config defaultConfig() { return Config{"", "", DefaultTransportConfig()}; }

std::map<std::string, std::string>& regionEndpoints() {
  static std::map<std::string, std::string> table = {
      {"cn-beijing", "nox-cn-beijing.noxcloud.com"},
      {"cn-guangzhou", "nox-cn-guangzhou.noxcloud.com"},
      {"cn-shanghai", "nox-cn-shanghai.noxcloud.com"},
  };
  return table;
}

std::map<std::string, std::string> SupportedRegion() { return regionEndpoints(); }

std::map<std::string, std::string> SupportedEndpoint() {
  std::map<std::string, std::string> out;
  for (const auto& [region, host] : regionEndpoints()) out[host] = region;
  return out;
}

SchemeHost schemeHost(std::string_view endpoint) {
  SchemeHost sh;
  std::string_view rest = endpoint;
  if (endpoint.starts_with("https://")) {
    sh.scheme = "https";
    rest = endpoint.substr(8);
  } else if (endpoint.starts_with("http://")) {
    sh.scheme = "http";
    rest = endpoint.substr(7);
  } else {
    sh.scheme = "https";
  }
  sh.host = std::string(rest);
  bool ip = isIP(rest);
  if (!ip) {
    if (auto hp = convoy::http::SplitHostPort(rest)) ip = isIP(hp->first);
  }
  sh.mode = ip ? urlMode::Path : urlMode::VirtualHost;
  return sh;
}

const objstore::Crc64Table& CRC64Table() { return objstore::ECMATable(); }

ClientOption WithCredentials(std::shared_ptr<const Credentials> credentials) {
  return [credentials = std::move(credentials)](Client& c) { c.credentials_ = credentials; };
}

ClientOption WithUserAgentSuffix(std::string suffix) {
  return [suffix = std::move(suffix)](Client& c) { c.userAgent_ += " " + suffix; };
}

ClientOption WithHTTPTransport(std::shared_ptr<convoy::http::Client> client) {
  return [client = std::move(client)](Client& c) { c.transport_ = newDefaultTranposrtWithHTTPTransport(client); };
}

ClientOption WithRegion(std::string region) {
  return [region = std::move(region)](Client& c) {
    c.config_.Region = region;
    auto table = SupportedRegion();
    if (auto it = table.find(region); it != table.end() && c.config_.Endpoint.empty()) {
      c.config_.Endpoint = it->second;
    }
  };
}

Client::Client(bool enableCRC)
    : userAgent_(baseUserAgent()),
      recognizer_(std::make_shared<ExtensionBasedContentTypeRecognizer>()),
      config_(defaultConfig()),
      retry_(newRetryer({})),
      enableCRC_(enableCRC) {}

Error Client::initClient(const std::string& endpoint, const std::vector<ClientOption>& options) {
  config_.Endpoint = endpoint;
  for (const ClientOption& o : options) o(*this);
  SchemeHost sh = schemeHost(config_.Endpoint);
  scheme_ = sh.scheme;
  host_ = sh.host;
  urlMode_ = sh.mode;
  if (!transport_) {
    auto t = NewDefaultTransport(config_.TransportConfig);
    if (logger_) t->WithDefaultTransportLogger(logger_);
    transport_ = t;
  }
  if (credentials_) {
    if (config_.Region.empty()) {
      auto table = SupportedEndpoint();
      auto it = table.find(host_);
      if (it == table.end()) return newNoxClientError("nox: missing Region option");
      config_.Region = it->second;
    }
    auto s = std::make_shared<objstore::auth::SignV4>(credentials_, config_.Region);
    if (logger_) {
      std::shared_ptr<Logger> logger = logger_;
      s->WithSignLogger([logger](const std::string& line) { logger->Debug(line); });
    }
    signer_ = s;
  }
  return {};
}

void Client::SetHTTPTransport(std::shared_ptr<convoy::http::Client> client) {
  transport_ = newDefaultTranposrtWithHTTPTransport(std::move(client));
}

void Client::Close() {
  if (auto* t = dynamic_cast<DefaultTransport*>(transport_.get())) t->CloseIdleConnections();
}

Result<std::unique_ptr<Client>> NewClient(const std::string& endpoint, std::vector<ClientOption> options) {
  std::unique_ptr<Client> c(new Client(false));
  if (Error err = c->initClient(endpoint, options)) return convoy::Unexpected(err);
  return c;
}

Result<std::unique_ptr<ClientV2>> NewClientV2(const std::string& endpoint, std::vector<ClientOption> options) {
  if (endpoint.find("s3") != std::string::npos) return convoy::Unexpected(ErrS3Endpoint);
  std::unique_ptr<ClientV2> c(new ClientV2());
  if (Error err = c->initClient(endpoint, options)) return convoy::Unexpected(err);
  return c;
}

}  // namespace nox
