#include "common/handler.h"

namespace convoy::common {

void HandlerRegistry::Register(std::shared_ptr<Handler> handler) {
  if (!handler) return;
  std::string action = handler->Action();
  std::unique_lock lock(mu_);
  handlers_[std::move(action)] = std::move(handler);
}

std::shared_ptr<Handler> HandlerRegistry::Find(std::string_view action) const {
  std::shared_lock lock(mu_);
  auto it = handlers_.find(action);
  return it == handlers_.end() ? nullptr : it->second;
}

std::vector<std::string> HandlerRegistry::Actions() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> names;
  names.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) names.push_back(name);
  return names;
}

}  // namespace convoy::common
