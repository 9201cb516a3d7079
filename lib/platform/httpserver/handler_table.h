// A table of HTTP handlers by exact path. Packages register on the
// process-wide table at start; every listener that mounts it serves them.
//
//   convoy::httpserver::DefaultHandlers().Handle("/meter/vars", handler);
//   httplib::Server srv;  srv.Get("/own", ...);
//   convoy::httpserver::DefaultHandlers().MountOn(srv);   // after the listener's own routes
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/error.h"

namespace convoy::httpserver {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class HandlerTable {
 public:
  // Fails with "http: multiple registrations for <path>" when taken.
  Error Handle(std::string path, Handler h);
  // The handler of exactly `path`, or null.
  Handler Lookup(std::string_view path) const;
  std::vector<std::string> Paths() const;

  // Routes every request method that `server` understands, on any path, to
  // this table at request time; paths the table lacks answer 404. Mount it
  // after the server's own routes, which then take precedence. The table
  // must outlive the server.
  void MountOn(httplib::Server& server) const;
  // Serves one request from the table.
  void Serve(const httplib::Request& req, httplib::Response& res) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

// The process-wide table.
HandlerTable& DefaultHandlers();

}  // namespace convoy::httpserver
