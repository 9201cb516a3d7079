// The Nox client: `Client` (older facade, no CRC checks) and `ClientV2` (CRC-64
// on, S3-style endpoints refused), made for an endpoint and options, holding
// everything a request needs.
//
//   auto creds = nox::NewStaticCredentials(ak, sk);
//   CONVOY_ASSIGN_OR_RETURN(auto client, nox::NewClientV2("http://127.0.0.1:9000",
//                                                          {nox::WithCredentials(creds), nox::WithRegion("cn-beijing")}));
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/objstore/auth/sign_v4.h"
#include "lib/objstore/crc64.h"
#include "lib/objstore/v2/content_type.h"
#include "lib/objstore/v2/errors.h"
#include "lib/objstore/v2/transport.h"

namespace nox {

using Credentials = objstore::auth::Credentials;
using Credential = objstore::auth::Credential;
using objstore::auth::StaticCredentials;
std::shared_ptr<StaticCredentials> NewStaticCredentials(std::string accessKeyID, std::string accessKeySecret);

enum class urlMode { VirtualHost = 0, Path = 1 };

struct Config {
  std::string Endpoint;
  std::string Region;
  nox::TransportConfig TransportConfig;
};
Config defaultConfig();

inline constexpr std::string_view kClientVersion = "v2.5.4";

// Region to public endpoint host, and the inverse. The hosts are a setting.
std::map<std::string, std::string>& regionEndpoints();
std::map<std::string, std::string> SupportedRegion();
std::map<std::string, std::string> SupportedEndpoint();

struct SchemeHost {
  std::string scheme;
  std::string host;
  urlMode mode = urlMode::VirtualHost;
};
SchemeHost schemeHost(std::string_view endpoint);

// The CRC-64/XZ table of the newer calls.
const objstore::Crc64Table& CRC64Table();

class Client;
using ClientOption = std::function<void(Client&)>;
ClientOption WithCredentials(std::shared_ptr<const Credentials> credentials);
ClientOption WithUserAgentSuffix(std::string suffix);
ClientOption WithHTTPTransport(std::shared_ptr<convoy::http::Client> client);
ClientOption WithRegion(std::string region);

class Client {
 public:
  virtual ~Client() = default;

  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  urlMode mode() const { return urlMode_; }
  const std::string& userAgent() const { return userAgent_; }
  const Config& config() const { return config_; }
  bool enableCRC() const { return enableCRC_; }
  const std::shared_ptr<const Credentials>& credentials() const { return credentials_; }
  const std::shared_ptr<const objstore::auth::Signer>& signer() const { return signer_; }
  const std::shared_ptr<Transport>& transport() const { return transport_; }
  const ContentTypeRecognizer& recognizer() const { return *recognizer_; }
  const retryer& retry() const { return *retry_; }
  // The retryer is shared by every request of the client; set before sharing it.
  void SetBackoff(std::vector<Duration> backoff) { retry_->SetBackoff(std::move(backoff)); }

  // Replaces the transport by the caller's HTTP sender, before the client is shared.
  void SetHTTPTransport(std::shared_ptr<convoy::http::Client> client);
  // Releases idle pooled connections of a transport the client built itself.
  void Close();

 protected:
  friend Result<std::unique_ptr<Client>> NewClient(const std::string&, std::vector<ClientOption>);
  friend class ClientV2;
  friend ClientOption WithCredentials(std::shared_ptr<const Credentials>);
  friend ClientOption WithUserAgentSuffix(std::string);
  friend ClientOption WithHTTPTransport(std::shared_ptr<convoy::http::Client>);
  friend ClientOption WithRegion(std::string);

  explicit Client(bool enableCRC);
  Error initClient(const std::string& endpoint, const std::vector<ClientOption>& options);

  std::string scheme_;
  std::string host_;
  urlMode urlMode_ = urlMode::VirtualHost;
  std::string userAgent_;
  std::shared_ptr<const Credentials> credentials_;
  std::shared_ptr<const objstore::auth::Signer> signer_;
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<const ContentTypeRecognizer> recognizer_;
  Config config_;
  std::shared_ptr<retryer> retry_;
  bool enableCRC_ = false;
  std::shared_ptr<Logger> logger_;
};

class ClientV2 final : public Client {
 public:
  friend Result<std::unique_ptr<ClientV2>> NewClientV2(const std::string&, std::vector<ClientOption>);

 private:
  ClientV2() : Client(true) {}
};

Result<std::unique_ptr<Client>> NewClient(const std::string& endpoint, std::vector<ClientOption> options = {});
Result<std::unique_ptr<ClientV2>> NewClientV2(const std::string& endpoint, std::vector<ClientOption> options = {});

}  // namespace nox
