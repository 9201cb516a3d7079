#include "tests/harness/nginx.h"

#include <fstream>
#include <sstream>

namespace convoy::tests::harness {

convoy::Result<std::unique_ptr<NginxServer>> NginxServer::Start(Options opts) {
  auto srv = std::unique_ptr<NginxServer>(new NginxServer());
  const std::string d = srv->dir_.path();
  for (int attempt = 0; attempt < 3; ++attempt) {
    srv->port_ = FreePort();
    std::ostringstream c;
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log warn;\n"
      << "events { worker_connections 1024; }\n"
      << "http {\n"
      << "  access_log off;\n"
      << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
      << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
      << "  scgi_temp_path " << d << "/scgi;\n"
      << "  default_type application/octet-stream;\n"
      << "  sendfile on;\n  keepalive_requests 1000000;\n  keepalive_timeout 75s;\n"
      << "  client_max_body_size 0;\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << srv->port_ << ";\n"
      << "    root " << opts.root << ";\n"
      // A body filter that never matches still drops the length: chunked replies.
      << "    location /chunked/ { alias " << opts.root << "/; sub_filter_types *; sub_filter '@@none@@' ''; }\n"
      << opts.extraLocations << "\n"
      << "  }\n"
      << opts.extraHttp << "\n"
      << "}\n";
    WriteFile(d + "/nginx.conf", c.str());
    ChildProcess::Options po;
    po.stderrPath = d + "/stderr.log";
    auto proc = ChildProcess::Spawn({"nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"}, po);
    if (!proc) return convoy::Unexpected(proc.error());
    srv->proc_ = std::move(*proc);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && srv->proc_->Running()) {
      if (WaitForPort(srv->port_, std::chrono::milliseconds(100))) return srv;
    }
    srv->proc_.reset();  // lost a race for the port, or a bad configuration: retry, then report
  }
  std::ifstream log(d + "/error.log");
  std::stringstream text;
  text << log.rdbuf();
  return convoy::Unexpected(convoy::Error::New("nginx did not start: " + text.str()));
}

}  // namespace convoy::tests::harness
