#include "lib/storagecore/trace/tracer.h"

#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "lib/storagecore/trace/span_impl.h"

namespace storagecore::trace {

void Span::exitProcess() { ::_exit(1); }

std::shared_ptr<Span> AsSpan(const std::shared_ptr<opentracing::Span>& s) { return std::dynamic_pointer_cast<Span>(s); }

void Tags::Apply(opentracing::StartSpanOptions& o) const {
  for (const auto& [k, v] : *this) o.Tags[k] = v;
}

std::vector<std::string> Tags::ToSlice() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (const auto& [k, v] : *this) out.push_back(k + ":" + opentracing::ValueText(v));
  return out;
}

convoy::Result<std::string> Tags::Marshal() const {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [k, v] : *this) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            j[k] = nullptr;
          } else if constexpr (std::is_same_v<T, convoy::Error>) {
            // An error marshals as an object without members.
            j[k] = nlohmann::json::object();
          } else {
            j[k] = x;
          }
        },
        v);
  }
  try {
    return j.dump();
  } catch (const nlohmann::json::exception& e) {
    return convoy::Unexpected(convoy::Error::New(e.what()));
  }
}

std::shared_ptr<opentracing::Span> Tracer::StartSpanWithOptions(std::string_view operationName,
                                                                std::span<const opentracing::StartSpanOption> opts) {
  opentracing::StartSpanOptions o;
  for (const auto& opt : opts) opt.Apply(o);

  convoy::TimePoint start = o.StartTime.value_or(convoy::RealClock().Now());
  std::shared_ptr<SpanContext> parent;
  bool childOfTaken = false;
  std::vector<std::shared_ptr<SpanContext>> kept;
  std::vector<opentracing::SpanReference> keptRecords;
  for (const auto& ref : o.References) {
    auto sc = std::dynamic_pointer_cast<SpanContext>(ref.ReferencedContext);
    if (!sc || sc->IsEmpty()) continue;
    if (sc->IsValid()) {
      kept.push_back(sc);
      keptRecords.push_back(ref);
    }
    if (!childOfTaken) {
      parent = sc;
      childOfTaken = ref.Type == opentracing::SpanReferenceType::ChildOf;
    }
  }

  std::shared_ptr<SpanContext> ctx;
  if (!parent || !parent->IsValid()) {
    std::string traceID = RandomID().String();
    ID spanID = RandomID();
    ctx = std::make_shared<SpanContext>(std::move(traceID), spanID, 0);
  } else {
    ctx = std::make_shared<SpanContext>(parent->TraceID(), RandomID(), parent->SpanID());
  }
  if (parent) {
    // The parent's lock first, the new context's inside it.
    parent->ForeachBaggageItems([&](const std::string& k, const std::vector<std::string>& v) {
      ctx->setBaggageItem(k, v);
      return true;
    });
  }
  Tags tags;
  for (auto& [k, v] : o.Tags) tags[k] = std::move(v);
  return std::make_shared<spanImpl>(std::string(operationName), shared_from_this(), std::move(ctx), start,
                                    std::move(tags), std::move(kept), std::move(keptRecords));
}

std::shared_ptr<Tracer> NewTracer(std::string serviceName, const std::vector<TracerOption>& opts) {
  auto t = std::shared_ptr<Tracer>(new Tracer());
  t->serviceName_ = std::move(serviceName);
  for (const auto& o : opts) o(*t);
  if (t->options_.maxLogsPerSpan < 1) t->options_.maxLogsPerSpan = 50;
  return t;
}

void SetGlobalTracer(std::shared_ptr<opentracing::Tracer> tracer) { opentracing::SetGlobalTracer(std::move(tracer)); }

namespace {

std::string& identity() {
  static std::string* s = new std::string();
  return *s;
}

std::string programBaseName() {
  std::string_view p = program_invocation_name != nullptr ? program_invocation_name : "";
  if (auto slash = p.rfind('/'); slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return p.empty() ? std::string(".") : std::string(p);
}

}  // namespace

const std::string& ProcessIdentity() { return identity(); }

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)RandomID();  // seeds the generator
    char host[256] = {0};
    if (gethostname(host, sizeof(host) - 1) != 0) host[0] = 0;
    std::string program = programBaseName();
    identity() = convoy::Sprintf("%s (%s/%s; %s) %s/%d", program, "linux", "amd64", "g++ " __VERSION__, host,
                                 static_cast<int64_t>(getpid()));
    trace::SetGlobalTracer(NewTracer(program));
  });
}

}  // namespace storagecore::trace
