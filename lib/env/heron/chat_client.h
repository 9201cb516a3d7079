// A minimal client of the Heron chat platform's open HTTP API: the settings
// it is made from, its logger interface, and the one call the alert bot
// needs, sending a text to a chat. The application's access token is fetched
// with the application credential and kept until shortly before it expires.
//
//   env::heron::ChatClient c(config);
//   if (auto err = c.SendText(ctx, "oc_ops_room", "task 42 failed")) ...
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/format.h"
#include "lib/platform/http/client.h"

namespace env::heron {

// The chat client's log levels; it logs lines at or above its configured one.
enum : int { LogTrace = 1, LogDebug = 2, LogInfo = 3, LogWarn = 4, LogError = 5 };

class ChatLogger {
 public:
  virtual ~ChatLogger() = default;
  // `format` applied to `args`, printf-style, is the line.
  virtual void Log(const convoy::Context& ctx, int level, std::string_view format,
                   std::span<const convoy::internal::FmtArg> args) = 0;
};

struct AppCredential {
  std::string id;
  std::string secret;
};

struct ClientConfig {
  std::optional<AppCredential> appCredential;
  bool isv = false;
  std::string webBaseURL;
  std::string openBaseURL;
  int logLevel = LogInfo;
  bool logIDPropagation = false;
  std::shared_ptr<ChatLogger> logger;
  convoy::Duration requestTimeout = std::chrono::seconds(10);
};

class ChatClient {
 public:
  explicit ChatClient(ClientConfig cfg);
  const ClientConfig& config() const { return cfg_; }

  // Sends a text message to the chat.
  convoy::Error SendText(const convoy::Context& ctx, const std::string& chatID, const std::string& text);

 private:
  template <typename... A>
  void logf(const convoy::Context& ctx, int level, std::string_view format, const A&... args) {
    if (!cfg_.logger || level < cfg_.logLevel) return;
    if constexpr (sizeof...(A) == 0) {
      cfg_.logger->Log(ctx, level, format, {});
    } else {
      const convoy::internal::FmtArg list[] = {convoy::internal::makeArg(args)...};
      cfg_.logger->Log(ctx, level, format, list);
    }
  }
  convoy::Result<std::string> accessToken(const convoy::Context& ctx);

  ClientConfig cfg_;
  convoy::http::Client http_;
  std::mutex mu_;
  std::string token_;
  convoy::TimePoint tokenExpires_{};
};

}  // namespace env::heron
