#include "lib/env/heron/orvt_heron.h"

#include "lib/logging/logs/v2/compat_logger.h"

namespace env::heron {

void LoggerAdapter::Log(const convoy::Context& ctx, int level, std::string_view format,
                        std::span<const convoy::internal::FmtArg> args) {
  int v2level;
  switch (level) {
    case LogDebug: v2level = logs::v2::LevelDebug; break;
    case LogInfo: v2level = logs::v2::LevelInfo; break;
    case LogWarn: v2level = logs::v2::LevelWarn; break;
    case LogError: v2level = logs::v2::LevelError; break;
    default: return;
  }
  std::shared_ptr<logs::v2::Logger> l = logger_ ? logger_ : logs::v2::DefaultLogger();
  if (!l) return;
  std::string text;
  convoy::internal::formatTo(text, format, args.data(), args.size());
  l->Start(v2level, {}, std::source_location::current()).With(ctx).CallDepth(2).Str(text).Emit();
}

Option WithAppCredential(std::string appID, std::string appSecret) {
  return [id = std::move(appID), secret = std::move(appSecret)](OrvtHeron& h) {
    h.appID = id;
    h.appSecret = secret;
  };
}

std::unique_ptr<OrvtHeron> New(const std::vector<Option>& opts) {
  auto h = std::make_unique<OrvtHeron>();
  for (const auto& o : opts) o(*h);
  ClientConfig cfg;
  if (!h->appID.empty() || !h->appSecret.empty()) cfg.appCredential = AppCredential{h->appID, h->appSecret};
  cfg.isv = false;
  if (!h->webBaseURL.empty()) cfg.webBaseURL = h->webBaseURL;
  if (!h->openBaseURL.empty()) cfg.openBaseURL = h->openBaseURL;
  if (h->logLevel < 1) h->logLevel = LogInfo;
  cfg.logLevel = h->logLevel;
  cfg.logIDPropagation = false;
  cfg.logger = std::make_shared<LoggerAdapter>(h->v2Logger);
  h->client_ = std::make_unique<ChatClient>(std::move(cfg));
  return h;
}

}  // namespace env::heron
