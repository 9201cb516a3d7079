#include "lib/platform/httpserver/handler_table.h"

#include <mutex>

#include "lib/platform/format.h"

namespace convoy::httpserver {

Error HandlerTable::Handle(std::string path, Handler h) {
  std::unique_lock lk(mu_);
  if (handlers_.contains(path)) return Errorf("http: multiple registrations for %s", path);
  handlers_.emplace(std::move(path), std::move(h));
  return {};
}

Handler HandlerTable::Lookup(std::string_view path) const {
  std::shared_lock lk(mu_);
  auto it = handlers_.find(path);
  return it == handlers_.end() ? nullptr : it->second;
}

std::vector<std::string> HandlerTable::Paths() const {
  std::shared_lock lk(mu_);
  std::vector<std::string> out;
  for (const auto& [p, h] : handlers_) out.push_back(p);
  return out;
}

void HandlerTable::Serve(const httplib::Request& req, httplib::Response& res) const {
  Handler h = Lookup(req.path);
  if (!h) {
    res.status = 404;
    res.set_content("404 page not found\n", "text/plain; charset=utf-8");
    return;
  }
  h(req, res);
}

void HandlerTable::MountOn(httplib::Server& server) const {
  const char* any = "/.*";
  auto serve = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); };
  server.Get(any, serve);  // HEAD comes here too
  server.Post(any, serve);
  server.Put(any, serve);
  server.Patch(any, serve);
  server.Delete(any, serve);
  server.Options(any, serve);
}

HandlerTable& DefaultHandlers() {
  static HandlerTable* table = new HandlerTable();  // listeners may outlive static destruction
  return *table;
}

}  // namespace convoy::httpserver
