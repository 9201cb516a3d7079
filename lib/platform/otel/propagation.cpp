#include "lib/platform/otel/propagation.h"

#include <atomic>
#include <cctype>

#include "lib/platform/otel/slot.h"

namespace otel {
namespace {

const convoy::ContextKey<Baggage> kBaggageKey{"otel.baggage"};

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lower-case hexadecimal digits only (what the standards allow on the wire).
template <size_t N>
bool parseHex(std::string_view s, std::array<uint8_t, N>& out, bool allowUpper = false) {
  if (s.size() != 2 * N) return false;
  for (size_t i = 0; i < N; ++i) {
    char a = s[2 * i], b = s[2 * i + 1];
    if (!allowUpper && (std::isupper(static_cast<unsigned char>(a)) || std::isupper(static_cast<unsigned char>(b))))
      return false;
    int x = hexVal(a), y = hexVal(b);
    if (x < 0 || y < 0) return false;
    out[i] = uint8_t(x << 4 | y);
  }
  return true;
}

// A trace id of 16 or 32 hex digits; 16 are the low half.
bool parseTraceID(std::string_view s, TraceID& id) {
  if (s.size() == 16) {
    std::array<uint8_t, 8> low{};
    if (!parseHex(s, low, true)) return false;
    id.bytes = {};
    std::copy(low.begin(), low.end(), id.bytes.begin() + 8);
    return id.IsValid();
  }
  return parseHex(s, id.bytes, true) && id.IsValid();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  for (char c : s) {
    if (c <= 0x20 || c >= 0x7f || kSeparators.find(c) != std::string_view::npos) return false;
  }
  return true;
}

std::string percentDecode(std::string_view s, bool& ok) {
  std::string out;
  ok = true;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      int a = i + 1 < s.size() ? hexVal(s[i + 1]) : -1, b = i + 2 < s.size() ? hexVal(s[i + 2]) : -1;
      if (a < 0 || b < 0) {
        ok = false;
        return {};
      }
      out += char(a << 4 | b);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string percentEncode(std::string_view s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '!' || c == '#' || c == '$' ||
        c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == '/' || c == ':' || c == '<' ||
        c == '>' || c == '?' || c == '@' || c == '[' || c == ']' || c == '^' || c == '`' || c == '{' || c == '|' ||
        c == '}') {
      out += char(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0xf];
    }
  }
  return out;
}

constexpr std::string_view kB3Single = "b3";
constexpr std::string_view kB3TraceID = "x-b3-traceid";
constexpr std::string_view kB3SpanID = "x-b3-spanid";
constexpr std::string_view kB3Sampled = "x-b3-sampled";
constexpr std::string_view kB3Flags = "x-b3-flags";
constexpr std::string_view kB3Parent = "x-b3-parentspanid";

class B3 final : public TextMapPropagator {
 public:
  void Inject(const convoy::Context& ctx, TextMapCarrier& c) const override {
    SpanContext sc = SpanContextFromContext(ctx);
    if (!sc.IsValid()) return;
    c.Set(kB3TraceID, sc.traceId.String());
    c.Set(kB3SpanID, sc.spanId.String());
    c.Set(kB3Sampled, sc.IsSampled() ? "1" : "0");
  }
  convoy::Context Extract(const convoy::Context& ctx, const TextMapCarrier& c) const override {
    SpanContext sc;
    if (std::string single = c.Get(kB3Single); !single.empty() && extractSingle(single, sc)) {
      return ContextWithRemoteSpanContext(ctx, sc);
    }
    if (extractMulti(c, sc)) return ContextWithRemoteSpanContext(ctx, sc);
    return ctx;
  }
  std::vector<std::string> Fields() const override {
    return {std::string(kB3TraceID), std::string(kB3SpanID), std::string(kB3Sampled), std::string(kB3Flags)};
  }

 private:
  static bool extractSingle(std::string_view v, SpanContext& sc) {
    // traceid-spanid[-sampled[-parentspanid]]
    std::vector<std::string_view> parts;
    size_t pos = 0;
    while (true) {
      size_t d = v.find('-', pos);
      parts.push_back(v.substr(pos, d == std::string_view::npos ? std::string_view::npos : d - pos));
      if (d == std::string_view::npos) break;
      pos = d + 1;
    }
    if (parts.size() < 2 || parts.size() > 4) return false;
    if (!parseTraceID(parts[0], sc.traceId) || !parseHex(parts[1], sc.spanId.bytes, true) || !sc.spanId.IsValid())
      return false;
    if (parts.size() >= 3) {
      if (parts[2] == "1" || parts[2] == "d") {
        sc.flags = kFlagSampled;
      } else if (parts[2] != "0") {
        return false;
      }
    }
    return true;
  }
  static bool extractMulti(const TextMapCarrier& c, SpanContext& sc) {
    if (!parseTraceID(c.Get(kB3TraceID), sc.traceId)) return false;
    if (!parseHex(c.Get(kB3SpanID), sc.spanId.bytes, true) || !sc.spanId.IsValid()) return false;
    std::string sampled = c.Get(kB3Sampled), flags = c.Get(kB3Flags);
    if (flags == "1" || sampled == "1" || lower(sampled) == "true") {
      sc.flags = kFlagSampled;
    } else if (!sampled.empty() && sampled != "0" && lower(sampled) != "false") {
      return false;
    }
    return true;
  }
};

constexpr std::string_view kOTTraceID = "ot-tracer-traceid";
constexpr std::string_view kOTSpanID = "ot-tracer-spanid";
constexpr std::string_view kOTSampled = "ot-tracer-sampled";
constexpr std::string_view kOTBaggagePrefix = "ot-baggage-";

class OTTrace final : public TextMapPropagator {
 public:
  void Inject(const convoy::Context& ctx, TextMapCarrier& c) const override {
    SpanContext sc = SpanContextFromContext(ctx);
    if (!sc.IsValid()) return;
    // The header carries the low 64 bits of the trace id.
    c.Set(kOTTraceID, sc.traceId.String().substr(16));
    c.Set(kOTSpanID, sc.spanId.String());
    c.Set(kOTSampled, sc.IsSampled() ? "true" : "false");
    Baggage b = BaggageFromContext(ctx);
    for (const auto& m : b.Members()) {
      if (isToken(m.key)) c.Set(std::string(kOTBaggagePrefix) + m.key, m.value);
    }
  }
  convoy::Context Extract(const convoy::Context& ctx, const TextMapCarrier& c) const override {
    SpanContext sc;
    if (!parseTraceID(c.Get(kOTTraceID), sc.traceId)) return ctx;
    if (!parseHex(c.Get(kOTSpanID), sc.spanId.bytes, true) || !sc.spanId.IsValid()) return ctx;
    if (lower(c.Get(kOTSampled)) == "true") sc.flags = kFlagSampled;
    convoy::Context out = ContextWithRemoteSpanContext(ctx, sc);
    Baggage b = BaggageFromContext(ctx);
    bool any = false;
    for (const auto& k : c.Keys()) {
      std::string lk = lower(k);
      if (lk.size() > kOTBaggagePrefix.size() && lk.starts_with(kOTBaggagePrefix)) {
        b = b.Set({lk.substr(kOTBaggagePrefix.size()), c.Get(k), {}});
        any = true;
      }
    }
    return any ? ContextWithBaggage(out, std::move(b)) : out;
  }
  std::vector<std::string> Fields() const override {
    return {std::string(kOTTraceID), std::string(kOTSpanID), std::string(kOTSampled)};
  }
};

class BaggageProp final : public TextMapPropagator {
 public:
  void Inject(const convoy::Context& ctx, TextMapCarrier& c) const override {
    std::string v = BaggageFromContext(ctx).String();
    if (!v.empty()) c.Set("baggage", v);
  }
  convoy::Context Extract(const convoy::Context& ctx, const TextMapCarrier& c) const override {
    std::string v = c.Get("baggage");
    if (v.empty()) return ctx;
    Baggage b = Baggage::Parse(v);
    if (b.empty()) return ctx;
    return ContextWithBaggage(ctx, std::move(b));
  }
  std::vector<std::string> Fields() const override { return {"baggage"}; }
};

class TraceContext final : public TextMapPropagator {
 public:
  void Inject(const convoy::Context& ctx, TextMapCarrier& c) const override {
    SpanContext sc = SpanContextFromContext(ctx);
    if (!sc.IsValid()) return;
    std::string ts = sc.traceState.String();
    if (!ts.empty()) c.Set("tracestate", ts);
    c.Set("traceparent", "00-" + sc.traceId.String() + "-" + sc.spanId.String() + "-" +
                             logs::TraceFlags{uint8_t(sc.flags & kFlagSampled)}.String());
  }
  convoy::Context Extract(const convoy::Context& ctx, const TextMapCarrier& c) const override {
    std::string h = trim(c.Get("traceparent"));
    if (h.size() < 55) return ctx;
    std::array<uint8_t, 1> version{}, flags{};
    if (!parseHex(std::string_view(h).substr(0, 2), version) || version[0] == 0xff) return ctx;
    if (version[0] == 0 && h.size() != 55) return ctx;
    if (h.size() > 55 && h[55] != '-') return ctx;
    if (h[2] != '-' || h[35] != '-' || h[52] != '-') return ctx;
    SpanContext sc;
    if (!parseHex(std::string_view(h).substr(3, 32), sc.traceId.bytes) || !sc.traceId.IsValid()) return ctx;
    if (!parseHex(std::string_view(h).substr(36, 16), sc.spanId.bytes) || !sc.spanId.IsValid()) return ctx;
    if (!parseHex(std::string_view(h).substr(53, 2), flags)) return ctx;
    sc.flags = flags[0] & kFlagSampled;
    sc.traceState = TraceState::Parse(c.Get("tracestate"));
    return ContextWithRemoteSpanContext(ctx, sc);
  }
  std::vector<std::string> Fields() const override { return {"traceparent", "tracestate"}; }
};

class Composite final : public TextMapPropagator {
 public:
  explicit Composite(std::vector<std::shared_ptr<TextMapPropagator>> ps) : ps_(std::move(ps)) {}
  void Inject(const convoy::Context& ctx, TextMapCarrier& c) const override {
    for (const auto& p : ps_) p->Inject(ctx, c);
  }
  convoy::Context Extract(const convoy::Context& ctx, const TextMapCarrier& c) const override {
    convoy::Context out = ctx;
    for (const auto& p : ps_) out = p->Extract(out, c);
    return out;
  }
  std::vector<std::string> Fields() const override {
    std::vector<std::string> all;
    for (const auto& p : ps_) {
      auto f = p->Fields();
      all.insert(all.end(), f.begin(), f.end());
    }
    return all;
  }

 private:
  std::vector<std::shared_ptr<TextMapPropagator>> ps_;
};

SharedSlot<TextMapPropagator>& installedPropagator() {
  static SharedSlot<TextMapPropagator> p;
  return p;
}

class Forwarding final : public TextMapPropagator {
 public:
  void Inject(const convoy::Context& ctx, TextMapCarrier& c) const override {
    if (auto p = installedPropagator().load()) p->Inject(ctx, c);
  }
  convoy::Context Extract(const convoy::Context& ctx, const TextMapCarrier& c) const override {
    auto p = installedPropagator().load();
    return p ? p->Extract(ctx, c) : ctx;
  }
  std::vector<std::string> Fields() const override {
    auto p = installedPropagator().load();
    return p ? p->Fields() : std::vector<std::string>{};
  }
};

}  // namespace

Baggage::Baggage(std::vector<BaggageMember> members) {
  for (auto& m : members) *this = Set(std::move(m));
}

Baggage Baggage::Parse(std::string_view header) {
  std::vector<BaggageMember> out;
  if (header.size() > 8192) return {};
  size_t pos = 0;
  while (pos <= header.size()) {
    size_t comma = header.find(',', pos);
    if (comma == std::string_view::npos) comma = header.size();
    std::string_view member = header.substr(pos, comma - pos);
    pos = comma + 1;
    std::string m = trim(member);
    if (m.empty()) continue;
    size_t semi = m.find(';');
    std::string kv = trim(m.substr(0, semi));
    std::string props = semi == std::string::npos ? std::string() : trim(m.substr(semi + 1));
    size_t eq = kv.find('=');
    if (eq == std::string::npos) return {};  // a malformed member spoils the header
    std::string key = trim(kv.substr(0, eq));
    if (!isToken(key)) return {};
    bool ok = true;
    std::string value = percentDecode(trim(kv.substr(eq + 1)), ok);
    if (!ok) return {};
    out.push_back({std::move(key), std::move(value), std::move(props)});
    if (out.size() > 180) return {};
  }
  return Baggage(std::move(out));
}

std::string Baggage::String() const {
  std::string out;
  for (const auto& m : members_) {
    if (!isToken(m.key)) continue;
    if (!out.empty()) out += ',';
    out += m.key + "=" + percentEncode(m.value);
    if (!m.properties.empty()) out += ";" + m.properties;
  }
  return out;
}

std::string Baggage::Get(std::string_view key) const {
  for (const auto& m : members_) {
    if (m.key == key) return m.value;
  }
  return {};
}

Baggage Baggage::Set(BaggageMember m) const {
  Baggage b = *this;
  for (auto& have : b.members_) {
    if (have.key == m.key) {
      have = std::move(m);
      return b;
    }
  }
  b.members_.push_back(std::move(m));
  return b;
}

Baggage BaggageFromContext(const convoy::Context& ctx) {
  const Baggage* b = ctx.Value(kBaggageKey);
  return b ? *b : Baggage{};
}

convoy::Context ContextWithBaggage(const convoy::Context& ctx, Baggage b) {
  return convoy::WithValue(ctx, kBaggageKey, std::move(b));
}

std::string MapCarrier::Get(std::string_view key) const {
  auto it = values.find(std::string(key));
  return it == values.end() ? std::string() : it->second;
}

std::vector<std::string> MapCarrier::Keys() const {
  std::vector<std::string> k;
  for (const auto& [key, _] : values) k.push_back(key);
  return k;
}

std::shared_ptr<TextMapPropagator> NewB3Propagator() { return std::make_shared<B3>(); }
std::shared_ptr<TextMapPropagator> NewOTTracePropagator() { return std::make_shared<OTTrace>(); }
std::shared_ptr<TextMapPropagator> NewBaggagePropagator() { return std::make_shared<BaggageProp>(); }
std::shared_ptr<TextMapPropagator> NewTraceContextPropagator() { return std::make_shared<TraceContext>(); }
std::shared_ptr<TextMapPropagator> NewCompositePropagator(std::vector<std::shared_ptr<TextMapPropagator>> ps) {
  return std::make_shared<Composite>(std::move(ps));
}

std::shared_ptr<TextMapPropagator> GetTextMapPropagator() {
  static const auto p = std::make_shared<Forwarding>();
  return p;
}

void SetTextMapPropagator(std::shared_ptr<TextMapPropagator> p) { installedPropagator().store(std::move(p)); }

}  // namespace otel
