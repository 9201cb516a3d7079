// opcopy: copies every object of a source endpoint to a target endpoint
// through the storage operators and verifies each copy by CRC-64 on the
// target. A test and benchmark tool: it measures the storage road as a user
// will meet it.
//
//   opcopy --src @src.json --dst @dst.json --concurrency 8 --part-size 67108864
//
// Endpoints are given in their stored JSON form, inline or as "@FILE" (keep
// files holding keys at mode 0600; an inline key shows in the process list).
// Each failed object gets one line "failed <key>: <reason>"; the last line is
// "copied N, failed M, bytes B, seconds S". The status is 1 when any object
// failed or the listing stopped early.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "api/http_transport.h"
#include "api/obj_operator.h"
#include "bench/storage/copier.h"
#include "lib/platform/duration.h"
#include "lib/platform/format.h"
#include "server/model/endpoint.h"
#include "server/model/private_link.h"

namespace {

using namespace convoy;

Result<std::string> endpointText(const std::string& arg) {
  if (!arg.starts_with("@")) return arg;
  std::ifstream f(arg.substr(1), std::ios::binary);
  if (!f) return Unexpected(Errorf("cannot read %q", arg.substr(1)));
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Result<server::model::ObjectEndpoint> endpointOf(const std::string& what, const std::string& arg) {
  CONVOY_ASSIGN_OR_RETURN(std::string text, endpointText(arg));
  server::model::ObjectEndpoint ep;
  if (Error e = server::model::UnmarshalEndpoint(text, ep)) {
    return Unexpected(Errorf("%s endpoint: %s", what, e.Text()));
  }
  return ep;
}

// "VIP:PORT" of the private link the source is reached through.
Result<server::model::ShuttleServer> linkOf(const std::string& text) {
  const size_t colon = text.rfind(':');
  server::model::ShuttleServer s;
  if (colon == std::string::npos || colon == 0) return Unexpected(Errorf("private link %q: want VIP:PORT", text));
  s.VIP = text.substr(0, colon);
  try {
    size_t used = 0;
    s.VPort = std::stoll(text.substr(colon + 1), &used);
    if (used != text.size() - colon - 1 || s.VPort <= 0 || s.VPort > 65535) throw std::invalid_argument("port");
  } catch (const std::exception&) {
    return Unexpected(Errorf("private link %q: the port is not a number from 1 to 65535", text));
  }
  return s;
}

Result<Duration> durationOf(const std::string& name, const std::string& text) {
  auto d = ParseDuration(text);
  if (!d || *d < Duration{0}) return Unexpected(Errorf("--%s %q: not a duration", name, text));
  return *d;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Copies and verifies every object of a source endpoint at a target endpoint", "opcopy"};
  std::string src, dst, srcLink, retryBackoff = "5s", idleTimeout = "5m";
  int concurrency = 4;
  int64_t partSize = int64_t(64) << 20;
  int32_t pageSize = 1000;
  int64_t retries = 5;
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);  // a later flag wins
  app.add_option("--src", src, "source endpoint: stored JSON form, or @FILE")->required();
  app.add_option("--dst", dst, "target endpoint: stored JSON form, or @FILE")->required();
  app.add_option("--concurrency", concurrency, "objects and parts in flight")->check(CLI::Range(1, 4096));
  app.add_option("--part-size", partSize, "bytes per part; larger objects go multipart")
      ->check(CLI::Range(int64_t(1), int64_t(5) << 30));
  app.add_option("--page-size", pageSize, "keys per listing page")->check(CLI::Range(1, 100000));
  app.add_option("--src-link", srcLink, "private link of the source, VIP:PORT");
  app.add_option("--retries", retries, "retries of each repeatable store call")
      ->check(CLI::Range(int64_t(0), int64_t(100)));
  app.add_option("--retry-backoff", retryBackoff, "first wait between retries (doubling)");
  app.add_option("--idle-timeout", idleTimeout, "longest wait for the next byte of a store reply");
  CLI11_PARSE(app, argc, argv);

  // The results own standard output; whatever the libraries log there before
  // a logger is set up goes to standard error instead.
  FILE* results = nullptr;
  if (int fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3); fd >= 0) results = ::fdopen(fd, "w");
  if (!results) {
    std::perror("opcopy: standard output");
    return 2;
  }
  ::dup2(2, 1);

  auto fail = [](const Error& e) {
    std::fprintf(stderr, "opcopy: %s\n", e.Text().c_str());
    return 2;
  };
  auto backoff = durationOf("retry-backoff", retryBackoff);
  if (!backoff) return fail(backoff.error());
  auto idle = durationOf("idle-timeout", idleTimeout);
  if (!idle) return fail(idle.error());
  api::DefaultOperatorTransportSettings().inactivityTimeout = *idle;

  auto srcEp = endpointOf("source", src);
  if (!srcEp) return fail(srcEp.error());
  auto dstEp = endpointOf("target", dst);
  if (!dstEp) return fail(dstEp.error());
  std::optional<server::model::ShuttleServer> link;
  if (!srcLink.empty()) {
    auto l = linkOf(srcLink);
    if (!l) return fail(l.error());
    link = *l;
  }
  auto srcOp = api::NewObjOperator(*srcEp, link ? &*link : nullptr);
  if (!srcOp) return fail(Errorf("source: %s", srcOp.error().Text()));
  auto dstOp = api::NewObjOperator(*dstEp, nullptr);
  if (!dstOp) return fail(Errorf("target: %s", dstOp.error().Text()));

  bench::storage::CopyOptions opts{.concurrency = concurrency, .partSize = partSize, .pageSize = pageSize};
  opts.retry.RetryCount = retries;
  opts.retry.RetryInitialBackoff = *backoff;
  std::mutex outMu;
  auto outcome = [&](const std::string& key, const Error& err) {
    if (!err) return;
    const std::string line = Sprintf("failed %q: %s\n", key, err.Text());
    std::lock_guard<std::mutex> l(outMu);
    std::fputs(line.c_str(), results);
  };
  const auto start = std::chrono::steady_clock::now();
  bench::storage::Copier copier(**srcOp, *srcEp, **dstOp, *dstEp, opts, outcome);
  const bench::storage::CopySummary sum = copier.Run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (sum.listErr) std::fprintf(results, "listing stopped: %s\n", sum.listErr.Text().c_str());
  std::fprintf(results, "copied %lld, failed %lld, bytes %lld, seconds %.3f\n", static_cast<long long>(sum.copied),
              static_cast<long long>(sum.failed), static_cast<long long>(sum.bytes), seconds);
  std::fflush(results);
  return (sum.failed > 0 || sum.listErr) ? 1 : 0;
}
