#include "tests/fakes/qgate/fake_qgate.h"

#include <thread>

#include <grpcpp/grpcpp.h>

#include "peer/proto.grpc.pb.h"
#include "peer/proto.pb.h"

namespace convoy::tests {

namespace {

using Clock = std::chrono::steady_clock;

struct Bucket {
  double rate = 0;  // tokens per second, also the capacity
  double tokens = 0;
  Clock::time_point last;
};

}  // namespace

// One generic handler behind every method of both services.
struct FakeQgate::Impl {
  explicit Impl(const Options& o) : opts(o) {}

  Options opts;
  mutable std::mutex mu;
  std::chrono::milliseconds latency{0};
  std::map<std::string, std::pair<int, std::string>> forced;  // method ("" = all) -> status
  ReplyMode mode = ReplyMode::kNormal;
  size_t oversize = 0;
  int32_t prop = 0;
  int64_t countTotal = 0, countLimit = 0;
  std::vector<QgateCall> calls;
  std::map<std::pair<std::string, int32_t>, Bucket> quotas;

  std::shared_ptr<void> services;  // outlive the server that dispatches to them
  std::unique_ptr<grpc::Server> server;
  int port = 0;

  // The call on bytes: the request's encoding in, the reply's encoding out.
  grpc::Status handle(const std::string& method, grpc::ServerContextBase* ctx, const std::string& body,
                      std::string* reply);
  // The same on the typed messages of the generated service.
  grpc::Status run(const std::string& method, grpc::ServerContextBase* ctx, const google::protobuf::Message& req,
                   google::protobuf::Message* resp) {
    std::string out;
    grpc::Status st = handle(method, ctx, req.SerializeAsString(), &out);
    if (st.ok() && !resp->ParseFromString(out)) return grpc::Status(grpc::StatusCode::INTERNAL, "fake: bad reply");
    return st;
  }

  template <typename Svc>
  struct Methods;
};

grpc::Status FakeQgate::Impl::handle(const std::string& method, grpc::ServerContextBase* ctx, const std::string& body,
                                     std::string* reply) {
  QgateCall call;
  call.method = method;
  call.peer = ctx->peer();
  const auto& md = ctx->client_metadata();
  if (auto it = md.find("auth-token"); it != md.end()) {
    call.hasToken = true;
    call.token.assign(it->second.data(), it->second.size());
  }
  // Read the fields the log shows.
  if (method == "/pb.QgateV2/Acquire") {
    pb::AcquireRequest r;
    if (!r.ParseFromString(body)) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "bad request");
    call.key = r.key();
    call.amount = r.acquire();
    call.quotaType = r.quotatype();
  } else if (method == "/pb.Quotas/AddQuota") {
    pb::AddQuotaInput r;
    if (!r.ParseFromString(body)) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "bad request");
    call.key = r.key();
    call.amount = r.quota();
    call.quotaType = r.quotatype();
  } else if (method == "/pb.Quotas/GetQuota" || method == "/pb.Quotas/DeleteQuota") {
    pb::GetQuotaInput r;  // the same fields as DeleteQuotaInput
    if (!r.ParseFromString(body)) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "bad request");
    call.key = r.key();
    call.quotaType = r.quotatype();
  } else if (method == "/pb.QgateV2/Count") {
    pb::CountRequest r;
    if (!r.ParseFromString(body)) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "bad request");
    call.key = r.key();
    call.amount = uint64_t(r.count());
  }

  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mu);
    calls.push_back(call);
    delay = latency;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);

  std::string out;
  ReplyMode replyMode;
  size_t oversizeBytes;
  {
    std::lock_guard lock(mu);
    if (!call.hasToken || call.token != opts.token)
      return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "invalid auth-token");
    for (const std::string& m : {method, std::string()})
      if (auto it = forced.find(m); it != forced.end())
        return grpc::Status(grpc::StatusCode(it->second.first), it->second.second);
    replyMode = mode;
    oversizeBytes = oversize;

    auto now = Clock::now();
    if (method == "/pb.QgateV2/Acquire") {
      pb::AcquireResponse r;
      auto it = quotas.find({call.key, call.quotaType});
      if (it == quotas.end()) {
        r.set_status(pb::NoLimit);
        r.set_acquired(call.amount);
      } else {
        Bucket& b = it->second;
        b.tokens = std::min(b.rate, b.tokens + b.rate * std::chrono::duration<double>(now - b.last).count());
        b.last = now;
        if (b.tokens >= double(call.amount)) {
          r.set_status(pb::Ok);
          r.set_acquired(call.amount);
          b.tokens -= double(call.amount);
        } else if (b.tokens >= 1) {
          r.set_status(pb::Insufficient);
          r.set_acquired(uint64_t(b.tokens));
          b.tokens -= double(uint64_t(b.tokens));
        } else {
          r.set_status(pb::OutOfQuota);
        }
      }
      r.set_acquiredat(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count()));
      r.set_prop(prop);
      out = r.SerializeAsString();
    } else if (method == "/pb.QgateV2/Count") {
      pb::CountResponse r;
      r.set_count(int64_t(call.amount));
      r.set_total(countTotal);
      r.set_limit(countLimit);
      out = r.SerializeAsString();
    } else if (method == "/pb.QgateV2/Report") {
      out = pb::ReportResponse().SerializeAsString();
    } else if (method == "/pb.Quotas/AddQuota") {
      Bucket b;
      b.rate = double(call.amount);
      b.tokens = b.rate;
      b.last = now;
      quotas[{call.key, call.quotaType}] = b;
      out = pb::AddQuotaOutput().SerializeAsString();
    } else if (method == "/pb.Quotas/GetQuota") {
      auto it = quotas.find({call.key, call.quotaType});
      if (it == quotas.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "quota not found");
      pb::GetQuotaOutput r;
      r.set_quota(uint64_t(it->second.rate));
      out = r.SerializeAsString();
    } else if (method == "/pb.Quotas/DeleteQuota") {
      quotas.erase({call.key, call.quotaType});
      out = pb::DeleteQuotaOutput().SerializeAsString();
    } else {
      return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "method " + method + " not implemented");
    }
  }
  switch (replyMode) {
    case ReplyMode::kNormal: break;
    case ReplyMode::kUnknownFields: out += std::string("\x98\x06\x01\xA2\x06\x02hi", 8); break;  // 99:1 100:"hi"
    case ReplyMode::kOversized: {
      std::string pad(oversizeBytes, 'x');
      out += "\xA2\x06";  // field 100, length-delimited
      for (uint64_t n = pad.size(); ; n >>= 7) {
        if (n < 0x80) {
          out += char(n);
          break;
        }
        out += char((n & 0x7F) | 0x80);
      }
      out += pad;
      break;
    }
    case ReplyMode::kMalformed: out += "\x0A\x01x"; break;  // field 1 as bytes: wrong for a number
  }
  *reply = std::move(out);
  return grpc::Status::OK;
}

namespace {

#define FAKE_QGATE_METHOD(Svc, Name, Req, Resp)                                                          \
  grpc::Status Name(grpc::ServerContext* ctx, const pb::Req* req, pb::Resp* resp) override {           \
    return impl_->run("/pb." #Svc "/" #Name, ctx, *req, resp);                                          \
  }

class QgateService final : public pb::QgateV2::Service {
 public:
  explicit QgateService(FakeQgate::Impl* impl) : impl_(impl) {}
  FAKE_QGATE_METHOD(QgateV2, Acquire, AcquireRequest, AcquireResponse)
  FAKE_QGATE_METHOD(QgateV2, Count, CountRequest, CountResponse)
  FAKE_QGATE_METHOD(QgateV2, Report, ReportRequest, ReportResponse)
  FAKE_QGATE_METHOD(QgateV2, Purge, PurgeRequest, PurgeResponse)
  FAKE_QGATE_METHOD(QgateV2, State, StateRequest, StateResponse)
  FAKE_QGATE_METHOD(QgateV2, SetDiscount, SetDiscountRequest, SetDiscountResponse)
  FAKE_QGATE_METHOD(QgateV2, GetDiscount, GetDiscountRequest, GetDiscountResponse)

 private:
  FakeQgate::Impl* impl_;
};

class QuotasService final : public pb::Quotas::Service {
 public:
  explicit QuotasService(FakeQgate::Impl* impl) : impl_(impl) {}
  FAKE_QGATE_METHOD(Quotas, AddQuota, AddQuotaInput, AddQuotaOutput)
  FAKE_QGATE_METHOD(Quotas, GetQuota, GetQuotaInput, GetQuotaOutput)
  FAKE_QGATE_METHOD(Quotas, DeleteQuota, DeleteQuotaInput, DeleteQuotaOutput)
  FAKE_QGATE_METHOD(Quotas, GetSellQuota, GetSellQuotaRequest, GetSellQuotaResponse)

 private:
  FakeQgate::Impl* impl_;
};

#undef FAKE_QGATE_METHOD

}  // namespace

struct FakeServices {
  explicit FakeServices(FakeQgate::Impl* impl) : qgate(impl), quotas(impl) {}
  QgateService qgate;
  QuotasService quotas;
};

FakeQgate::FakeQgate(Options o) : opts_(std::move(o)), impl_(std::make_unique<Impl>(opts_)) {}

FakeQgate::~FakeQgate() { Stop(); }

convoy::Error FakeQgate::Start() {
  auto svc = std::make_shared<FakeServices>(impl_.get());
  grpc::ServerBuilder b;
  b.AddListeningPort(opts_.host + ":" + std::to_string(opts_.port), grpc::InsecureServerCredentials(), &impl_->port);
  b.RegisterService(&svc->qgate);
  b.RegisterService(&svc->quotas);
  impl_->server = b.BuildAndStart();
  if (!impl_->server || impl_->port == 0)
    return convoy::Error::New("fake qgate: cannot listen on " + opts_.host + ":" + std::to_string(opts_.port));
  impl_->services = std::move(svc);
  return {};
}

void FakeQgate::Stop() {
  if (impl_->server) {
    impl_->server->Shutdown(std::chrono::system_clock::now());
    impl_->server->Wait();
    impl_->server.reset();
  }
  impl_->services.reset();
}

std::string FakeQgate::Address() const { return opts_.host + ":" + std::to_string(impl_->port); }
int FakeQgate::Port() const { return impl_->port; }

void FakeQgate::SetLatency(std::chrono::milliseconds d) {
  std::lock_guard lock(impl_->mu);
  impl_->latency = d;
}
void FakeQgate::ForceStatus(const std::string& method, int code, std::string message) {
  std::lock_guard lock(impl_->mu);
  impl_->forced[method] = {code, std::move(message)};
}
void FakeQgate::ClearForcedStatus() {
  std::lock_guard lock(impl_->mu);
  impl_->forced.clear();
}
void FakeQgate::SetReplyMode(ReplyMode m, size_t oversizeBytes) {
  std::lock_guard lock(impl_->mu);
  impl_->mode = m;
  impl_->oversize = oversizeBytes;
}
void FakeQgate::SetProp(int32_t prop) {
  std::lock_guard lock(impl_->mu);
  impl_->prop = prop;
}
void FakeQgate::SetCountReply(int64_t total, int64_t limit) {
  std::lock_guard lock(impl_->mu);
  impl_->countTotal = total;
  impl_->countLimit = limit;
}
std::vector<QgateCall> FakeQgate::Calls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls;
}
void FakeQgate::ClearCalls() {
  std::lock_guard lock(impl_->mu);
  impl_->calls.clear();
}
std::optional<uint64_t> FakeQgate::QuotaOf(const std::string& key, int32_t quotaType) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->quotas.find({key, quotaType});
  if (it == impl_->quotas.end()) return std::nullopt;
  return uint64_t(it->second.rate);
}

}  // namespace convoy::tests
