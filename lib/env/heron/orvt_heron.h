// Builds the chat platform client with this deployment's defaults and sends
// its log lines into the process's default v2 leveled logger.
//
//   auto bot = env::heron::New({env::heron::WithAppCredential(cfg.AppID, cfg.AppSecret)});
//   bot->SendText(ctx, chatID, "disk order 7 is late");
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/env/heron/chat_client.h"
#include "lib/logging/logs/v2/logger.h"

namespace env::heron {

inline constexpr std::string_view kDefaultWebBaseURL = "https://www.heron.chat";
inline constexpr std::string_view kDefaultOpenBaseURL = "https://open.heron.chat";

class OrvtHeron;
using Option = std::function<void(OrvtHeron&)>;

// Hands the chat client's lines (levels 2 to 5) to a v2 logger; others are dropped.
class LoggerAdapter final : public ChatLogger {
 public:
  // The process's default v2 logger when null.
  explicit LoggerAdapter(std::shared_ptr<logs::v2::Logger> logger = nullptr) : logger_(std::move(logger)) {}
  void Log(const convoy::Context& ctx, int level, std::string_view format,
           std::span<const convoy::internal::FmtArg> args) override;

 private:
  std::shared_ptr<logs::v2::Logger> logger_;
};

class OrvtHeron {
 public:
  std::string appID;
  std::string appSecret;
  std::string webBaseURL{kDefaultWebBaseURL};
  std::string openBaseURL{kDefaultOpenBaseURL};
  int logLevel = 0;
  bool isv = false;
  bool logIDPropagation = false;
  std::shared_ptr<logs::v2::Logger> v2Logger;  // the process default when null

  ChatClient& client() { return *client_; }
  convoy::Error SendText(const convoy::Context& ctx, const std::string& chatID, const std::string& text) {
    return client_->SendText(ctx, chatID, text);
  }

 private:
  friend std::unique_ptr<OrvtHeron> New(const std::vector<Option>& opts);
  std::unique_ptr<ChatClient> client_;
};

Option WithAppCredential(std::string appID, std::string appSecret);
std::unique_ptr<OrvtHeron> New(const std::vector<Option>& opts = {});

}  // namespace env::heron
