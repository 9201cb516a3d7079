#include "lib/env/heron/chat_client.h"

#include <nlohmann/json.hpp>

#include "lib/platform/http/body.h"

namespace env::heron {
namespace {

using json = nlohmann::json;

// Refreshes the token this long before the platform says it expires.
constexpr auto kTokenMargin = std::chrono::minutes(5);

convoy::Result<json> postJSON(convoy::http::Client& http, const convoy::Context& ctx, const std::string& url,
                              const json& body, const std::string& bearer, convoy::Duration timeout) {
  convoy::http::Request req;
  req.method = "POST";
  req.url = url;
  req.header.Set("Content-Type", "application/json; charset=utf-8");
  if (!bearer.empty()) req.header.Set("Authorization", "Bearer " + bearer);
  std::string data = body.dump();
  req.contentLength = static_cast<int64_t>(data.size());
  req.body = std::make_unique<convoy::http::StringReader>(std::move(data));
  auto [tctx, cancel] = convoy::WithTimeout(ctx, timeout);
  CONVOY_ASSIGN_OR_RETURN(auto resp, http.Do(tctx, std::move(req)));
  auto text = convoy::http::ReadAll(*resp->Body, 1 << 20);
  resp->Body->Close();
  if (!text) return convoy::Unexpected(text.error());
  json j = json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return convoy::Unexpected(convoy::Error::New("heron: reply is not JSON (status " + std::to_string(resp->StatusCode) + ")"));
  int64_t code = j.value("code", int64_t{-1});
  if (code != 0) {
    std::string msg = j.contains("msg") && j["msg"].is_string() ? j["msg"].get<std::string>() : "";
    return convoy::Unexpected(convoy::Error::WithKind("heron: code " + std::to_string(code) + ": " + msg, "heron",
                                                      static_cast<int>(code)));
  }
  return j;
}

}  // namespace

ChatClient::ChatClient(ClientConfig cfg) : cfg_(std::move(cfg)) {}

convoy::Result<std::string> ChatClient::accessToken(const convoy::Context& ctx) {
  std::lock_guard lk(mu_);
  const auto now = std::chrono::system_clock::now();
  if (!token_.empty() && now < tokenExpires_) return token_;
  if (!cfg_.appCredential) return convoy::Unexpected(convoy::Error::New("heron: no application credential"));
  logf(ctx, LogDebug, "heron: fetching the app token of %s", cfg_.appCredential->id);
  auto r = postJSON(http_, ctx, cfg_.openBaseURL + "/open-api/v1/auth/app-token",
                    {{"app_id", cfg_.appCredential->id}, {"app_secret", cfg_.appCredential->secret}}, "",
                    cfg_.requestTimeout);
  if (!r) {
    logf(ctx, LogError, "heron: app token of %s: %s", cfg_.appCredential->id, r.error().Text());
    return convoy::Unexpected(convoy::Wrap(r.error(), "app token"));
  }
  auto tok = r->find("token");
  if (tok == r->end() || !tok->is_string() || tok->get<std::string>().empty())
    return convoy::Unexpected(convoy::Error::New("heron: app token: reply holds no token"));
  int64_t expiresIn = r->value("expires_in", int64_t{0});
  token_ = tok->get<std::string>();
  tokenExpires_ = std::chrono::time_point_cast<convoy::Duration>(now) + std::chrono::seconds(expiresIn) - kTokenMargin;
  return token_;
}

convoy::Error ChatClient::SendText(const convoy::Context& ctx, const std::string& chatID, const std::string& text) {
  CONVOY_ASSIGN_OR_RETURN(std::string token, accessToken(ctx));
  json body = {{"chat_id", chatID}, {"msg_type", "text"}, {"content", {{"text", text}}}};
  auto r = postJSON(http_, ctx, cfg_.openBaseURL + "/open-api/v1/messages", body, token, cfg_.requestTimeout);
  if (!r) {
    logf(ctx, LogWarn, "heron: send to chat %s: %s", chatID, r.error().Text());
    return convoy::Wrap(r.error(), "send message");
  }
  logf(ctx, LogInfo, "heron: sent a text to chat %s", chatID);
  return {};
}

}  // namespace env::heron
