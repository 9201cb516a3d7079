// Helpers of the Nox operator tests: reading bodies, capturing the operators'
// log lines, paging listings as the task engine does, the store's record of
// requests and its fault arms, and curl as an independent client.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/op_log.h"
#include "api/operator.h"
#include "lib/platform/http/client.h"
#include "tests/harness/process.h"
#include "tests/signing/nox_store_server.h"

namespace convoy::api::noxtest {

namespace harness = convoy::tests::harness;

// The body up to its end, and the error that stopped it (none at the end).
inline std::pair<std::string, Error> readBody(ReadCloser& body) {
  std::string out;
  char buf[8192];
  while (true) {
    auto n = body.Read(std::span<char>(buf, sizeof buf));
    if (!n) {
      body.Close();
      return {out, n.error()};
    }
    if (*n == 0) break;
    out.append(buf, *n);
  }
  body.Close();
  return {out, {}};
}

inline std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

// Captures the operators' own log lines while it lives.
struct LogCapture {
  std::vector<std::pair<std::string, std::string>> lines;
  std::mutex mu;
  LogCapture() {
    SetOperatorLogHook([this](std::string_view level, const std::string& line) {
      std::lock_guard<std::mutex> l(mu);
      lines.emplace_back(std::string(level), line);
    });
  }
  ~LogCapture() { SetOperatorLogHook({}); }
  size_t size() {
    std::lock_guard<std::mutex> l(mu);
    return lines.size();
  }
  bool has(const std::string& level, const std::string& text) {
    std::lock_guard<std::mutex> l(mu);
    return std::any_of(lines.begin(), lines.end(),
                       [&](auto& p) { return p.first == level && p.second.find(text) != std::string::npos; });
  }
};

inline Error put(Operator& op, const std::string& bucket, const std::string& key, const std::string& data) {
  http::StringReader body(data);
  auto r = op.PutObject({.Bucket = bucket, .Key = key, .Length = static_cast<int64_t>(data.size()), .Body = &body});
  return r ? Error{} : r.error().RawErr;
}

// Pages through a listing the way the task engine does.
inline std::vector<ObjectEntry> listAll(Operator& op, ReqListObjects base, int* pages = nullptr) {
  std::vector<ObjectEntry> out;
  for (int i = 0; i < 10000; ++i) {
    ReqListObjects req = base;
    auto r = op.ListObjects(req);
    EXPECT_TRUE(r) << (r ? "" : r.error().RawErr.Text());
    if (!r) break;
    if (pages) ++*pages;
    for (auto& e : r->Keys) out.push_back(e);
    if (r->Keys.empty() || !r->IsTruncated) break;
    base.Marker = (r->NextMarker && !r->NextMarker->empty()) ? *r->NextMarker : r->Keys.back().Key;
    base.NextPrefix = r->NextPrefix;
  }
  return out;
}

inline std::vector<std::string> keysOf(const std::vector<ObjectEntry>& es) {
  std::vector<std::string> out;
  for (auto& e : es) out.push_back(e.Key);
  return out;
}

// One request as the store recorded it.
struct Recorded {
  std::string method, path;
  http::Header header;
};

inline std::vector<Recorded> requests(const tests::NoxStoreServer& store) {
  http::Client c;
  http::Request r;
  r.url = store.Endpoint() + "/__requests";
  auto resp = c.Do(Background(), std::move(r));
  EXPECT_TRUE(resp);
  std::vector<Recorded> out;
  if (!resp) return out;
  auto body = http::ReadAll(*(*resp)->Body);
  for (const auto& e : nlohmann::json::parse(*body)) {
    Recorded rec{e["method"], e["path"], {}};
    for (const auto& h : e["headers"]) rec.header.Add(h[0].get<std::string>(), h[1].get<std::string>());
    out.push_back(std::move(rec));
  }
  return out;
}

inline void clearRequests(const tests::NoxStoreServer& store) {
  http::Client c;
  http::Request r;
  r.method = "DELETE";
  r.url = store.Endpoint() + "/__requests";
  ASSERT_TRUE(c.Do(Background(), std::move(r)));
}

// Runs curl; the body on a 2xx reply, an error naming the status otherwise.
inline Result<std::string> curl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "-w", "\nCURL-STATUS %{http_code}\n"};
  argv.insert(argv.end(), args.begin(), args.end());
  harness::ChildProcess::Options po;
  po.captureStdout = true;
  CONVOY_ASSIGN_OR_RETURN(auto proc, harness::ChildProcess::Spawn(argv, po));
  std::vector<std::string> lines;
  while (auto line = proc->ReadLine(std::chrono::seconds(30))) {
    if (line->starts_with("CURL-STATUS ")) {
      const std::string status = line->substr(12);
      std::string body;
      for (size_t i = 0; i < lines.size(); ++i) body += (i ? "\n" : "") + lines[i];
      if (!status.starts_with("2")) return Unexpected(Error::New("curl: HTTP " + status + ": " + body));
      return body;
    }
    lines.push_back(*line);
  }
  return Unexpected(Error::New("curl gave no status"));
}

// A retry policy of `n` retries without waits worth noticing.
inline common::RetryConfig retries(int64_t n) {
  common::RetryConfig r;
  r.RetryInitialBackoff = std::chrono::milliseconds(1);
  r.RetryCount = n;
  return r;
}

}  // namespace convoy::api::noxtest
