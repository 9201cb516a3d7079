#include "lib/basekit/metainfo.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "lib/basekit/fault.h"

namespace basekit::metainfo {

namespace {

struct KV {
  std::string key;
  std::string val;
};
using List = std::shared_ptr<const std::vector<KV>>;

// The forward values of one context layer; never changed once published.
// A change copies the list it touches and shares the other two.
struct Node {
  List persistent;
  List transient;
  List stale;
};
using NodePtr = std::shared_ptr<const Node>;

const convoy::ContextKey<NodePtr> kNodeKey{"basekit.metainfo.node"};

const List& emptyList() {
  static const List empty = std::make_shared<const std::vector<KV>>();
  return empty;
}

NodePtr getNode(const convoy::Context& ctx) {
  const NodePtr* n = ctx.Value(kNodeKey);
  return n ? *n : nullptr;
}

convoy::Context withNode(const convoy::Context& ctx, NodePtr n) {
  return convoy::WithValue(ctx, kNodeKey, std::move(n));
}

const KV* search(const List& l, std::string_view key) {
  for (const auto& kv : *l) {
    if (kv.key == key) return &kv;
  }
  return nullptr;
}

List appendEx(const List& l, std::string_view key, std::string_view val) {
  auto out = std::make_shared<std::vector<KV>>();
  out->reserve(l->size() + 1);
  out->assign(l->begin(), l->end());
  out->push_back({std::string(key), std::string(val)});
  return out;
}

// The same list with the value at `pos` replaced.
List replaceAt(const List& l, size_t pos, std::string_view val) {
  auto out = std::make_shared<std::vector<KV>>(*l);
  (*out)[pos].val = std::string(val);
  return out;
}

// Sets key in list `l`: the same list when nothing changes.
List setIn(const List& l, std::string_view key, std::string_view val) {
  for (size_t i = 0; i < l->size(); i++) {
    if ((*l)[i].key == key) return (*l)[i].val == val ? l : replaceAt(l, i, val);
  }
  return appendEx(l, key, val);
}

NodePtr addTransient(const NodePtr& n, std::string_view key, std::string_view val) {
  const auto& stale = *n->stale;
  for (size_t i = 0; i < stale.size(); i++) {
    if (stale[i].key != key) continue;
    auto rest = std::make_shared<std::vector<KV>>();
    rest->reserve(stale.size() - 1);
    for (size_t j = 0; j < stale.size(); j++) {
      if (j != i) rest->push_back(stale[j]);
    }
    return std::make_shared<const Node>(Node{n->persistent, appendEx(n->transient, key, val), std::move(rest)});
  }
  List t = setIn(n->transient, key, val);
  if (t == n->transient) return n;
  return std::make_shared<const Node>(Node{n->persistent, std::move(t), n->stale});
}

NodePtr addPersistent(const NodePtr& n, std::string_view key, std::string_view val) {
  List p = setIn(n->persistent, key, val);
  if (p == n->persistent) return n;
  return std::make_shared<const Node>(Node{std::move(p), n->transient, n->stale});
}

NodePtr singleton(bool persistent, std::string_view key, std::string_view val) {
  List one = std::make_shared<const std::vector<KV>>(std::vector<KV>{{std::string(key), std::string(val)}});
  return persistent ? std::make_shared<const Node>(Node{one, emptyList(), emptyList()})
                    : std::make_shared<const Node>(Node{emptyList(), one, emptyList()});
}

// The working form used while merging received values into existing ones.
struct MapView {
  Map persistent;
  Map transient;
  Map stale;

  explicit MapView(const NodePtr& n) {
    if (!n) return;
    for (const auto& kv : *n->persistent) persistent[kv.key] = kv.val;
    for (const auto& kv : *n->transient) transient[kv.key] = kv.val;
    for (const auto& kv : *n->stale) stale[kv.key] = kv.val;
  }
  bool empty() const { return persistent.empty() && transient.empty() && stale.empty(); }

  static List toList(const Map& m) {
    if (m.empty()) return emptyList();
    auto l = std::make_shared<std::vector<KV>>();
    l->reserve(m.size());
    for (const auto& [k, v] : m) l->push_back({k, v});
    return l;
  }
  NodePtr toNode() const {
    return std::make_shared<const Node>(Node{toList(persistent), toList(transient), toList(stale)});
  }
};

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// RFC 7230 token characters.
bool isTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool validFieldName(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

bool validFieldValue(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

convoy::Context withTransientValue(const convoy::Context& ctx, std::string_view key, std::string_view value) {
  if (key.empty() || value.empty()) return ctx;
  NodePtr n = getNode(ctx);
  if (!n) return withNode(ctx, singleton(false, key, value));
  NodePtr m = addTransient(n, key, value);
  return m == n ? ctx : withNode(ctx, std::move(m));
}

convoy::Context WithPersistentValue(const convoy::Context& ctx, std::string_view key, std::string_view value) {
  if (key.empty() || value.empty()) return ctx;
  NodePtr n = getNode(ctx);
  if (!n) return withNode(ctx, singleton(true, key, value));
  NodePtr m = addPersistent(n, key, value);
  return m == n ? ctx : withNode(ctx, std::move(m));
}

convoy::Context WithPersistentValues(const convoy::Context& ctx, const std::vector<std::string>& kvs) {
  if (kvs.size() % 2 != 0) Fault("len(kvs) must be even");
  if (kvs.empty()) return ctx;
  NodePtr n = getNode(ctx);
  auto p = std::make_shared<std::vector<KV>>();
  p->reserve((n ? n->persistent->size() : 0) + kvs.size() / 2);
  if (n) p->assign(n->persistent->begin(), n->persistent->end());
  for (size_t i = 0; i + 1 < kvs.size(); i += 2) {
    const std::string& k = kvs[i];
    const std::string& v = kvs[i + 1];
    if (k.empty() || v.empty()) continue;
    auto it = std::find_if(p->begin(), p->end(), [&](const KV& kv) { return kv.key == k; });
    if (it != p->end()) {
      it->val = v;
    } else {
      p->push_back({k, v});
    }
  }
  return withNode(ctx, std::make_shared<const Node>(Node{std::move(p), n ? n->transient : emptyList(),
                                                         n ? n->stale : emptyList()}));
}

std::optional<Map> GetAllValues(const convoy::Context& ctx) {
  NodePtr n = getNode(ctx);
  if (!n || (n->transient->empty() && n->stale->empty())) return std::nullopt;
  Map m;
  for (const auto& kv : *n->stale) m[kv.key] = kv.val;
  for (const auto& kv : *n->transient) m[kv.key] = kv.val;
  return m;
}

std::pair<std::string, bool> GetPersistentValue(const convoy::Context& ctx, std::string_view key) {
  NodePtr n = getNode(ctx);
  if (!n) return {"", false};
  if (const KV* kv = search(n->persistent, key)) return {kv->val, true};
  return {"", false};
}

std::optional<Map> GetAllPersistentValues(const convoy::Context& ctx) {
  NodePtr n = getNode(ctx);
  if (!n || n->persistent->empty()) return std::nullopt;
  Map m;
  for (const auto& kv : *n->persistent) m.emplace(kv.key, kv.val);
  return m;
}

void RangePersistentValues(const convoy::Context& ctx,
                           const std::function<bool(const std::string&, const std::string&)>& fn) {
  NodePtr n = getNode(ctx);
  if (!n) return;
  for (const auto& kv : *n->persistent) {
    if (!fn(kv.key, kv.val)) return;
  }
}

int CountPersistentValues(const convoy::Context& ctx) {
  NodePtr n = getNode(ctx);
  return n ? static_cast<int>(n->persistent->size()) : 0;
}

convoy::Context TransferForward(const convoy::Context& ctx) {
  NodePtr n = getNode(ctx);
  if (!n) return ctx;
  return withNode(ctx, std::make_shared<const Node>(Node{n->persistent, emptyList(), n->transient}));
}

bool HasMetaInfo(const convoy::Context& ctx) { return getNode(ctx) != nullptr; }

convoy::Context SetMetaInfoFromMap(const convoy::Context& ctx, const Map& m) {
  if (m.empty()) return ctx;
  MapView view(getNode(ctx));
  for (const auto& [k, v] : m) {
    if (k.empty() || v.empty()) continue;
    if (startsWith(k, kPrefixTransientUpstream)) {
      if (k.size() > kPrefixTransientUpstream.size()) view.stale[k.substr(kPrefixTransientUpstream.size())] = v;
    } else if (startsWith(k, kPrefixTransient)) {
      if (k.size() > kPrefixTransient.size()) view.transient[k.substr(kPrefixTransient.size())] = v;
    } else if (startsWith(k, kPrefixPersistent)) {
      if (k.size() > kPrefixPersistent.size()) view.persistent[k.substr(kPrefixPersistent.size())] = v;
    }
  }
  if (view.empty()) return ctx;
  return withNode(ctx, view.toNode());
}

void SaveMetaInfoToMap(const convoy::Context& ctx, Map* m) {
  if (!m) return;
  NodePtr n = getNode(ctx);
  if (!n) return;
  // What the next hop receives: the transient values, as TransferForward sees them.
  for (const auto& kv : *n->transient) (*m)[std::string(kPrefixTransient) + kv.key] = kv.val;
  for (const auto& kv : *n->persistent) (*m)[std::string(kPrefixPersistent) + kv.key] = kv.val;
}

void HTTPHeader::Visit(const std::function<void(const std::string&, const std::string&)>& fn) const {
  for (const auto& [name, values] : fields) {
    if (!values.empty()) fn(name, values.front());  // a name without values has nothing to visit
  }
}

void HTTPHeader::Set(std::string_view name, std::string_view value) {
  fields[lower(name)] = {std::string(value)};
}

convoy::Context FromHTTPHeader(const convoy::Context& ctx, const HTTPHeaderCarrier* carrier) {
  if (!carrier) return ctx;
  MapView view(getNode(ctx));
  carrier->Visit([&](const std::string& name, const std::string& value) {
    if (value.empty()) return;
    std::string l = lower(name);
    if (l.size() > kHTTPPrefixTransient.size() && startsWith(l, kHTTPPrefixTransient)) {
      view.transient[HTTPHeaderToCGIVariable(std::string_view(l).substr(kHTTPPrefixTransient.size()))] = value;
    } else if (l.size() > kHTTPPrefixPersistent.size() && startsWith(l, kHTTPPrefixPersistent)) {
      view.persistent[HTTPHeaderToCGIVariable(std::string_view(l).substr(kHTTPPrefixPersistent.size()))] = value;
    }
  });
  if (view.empty()) return ctx;
  return withNode(ctx, view.toNode());
}

void ToHTTPHeader(const convoy::Context& ctx, HTTPHeaderSetter* setter) {
  if (!setter) return;
  if (auto all = GetAllValues(ctx)) {
    for (const auto& [k, v] : *all) {
      if (validFieldName(k) && validFieldValue(v)) {
        setter->Set(std::string(kHTTPPrefixTransient) + CGIVariableToHTTPHeader(k), v);
      }
    }
  }
  RangePersistentValues(ctx, [&](const std::string& k, const std::string& v) {
    if (validFieldName(k) && validFieldValue(v)) {
      setter->Set(std::string(kHTTPPrefixPersistent) + CGIVariableToHTTPHeader(k), v);
    }
    return true;
  });
}

std::string HTTPHeaderToCGIVariable(std::string_view name) {
  std::string out(name);
  for (auto& c : out) c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string CGIVariableToHTTPHeader(std::string_view name) {
  std::string out(name);
  for (auto& c : out) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// --- Backward values ---------------------------------------------------------

namespace {

// A shared, locked store; every context derived from the one that got it sees it.
struct BackwardStore {
  mutable std::shared_mutex mu;
  Map kvs;

  std::pair<std::string, bool> get(std::string_view key) const {
    std::shared_lock lk(mu);
    auto it = kvs.find(std::string(key));
    if (it == kvs.end()) return {"", false};
    return {it->second, true};
  }
  std::optional<Map> getAll() const {
    std::shared_lock lk(mu);
    if (kvs.empty()) return std::nullopt;
    return kvs;
  }
  void set(std::string_view key, std::string_view val) {
    std::unique_lock lk(mu);
    kvs[std::string(key)] = std::string(val);
  }
  void setMap(const Map& m) {
    std::unique_lock lk(mu);
    for (const auto& [k, v] : m) kvs[k] = v;
  }
};
using StorePtr = std::shared_ptr<BackwardStore>;

const convoy::ContextKey<StorePtr> kSendStoreKey{"basekit.metainfo.backward.send"};
const convoy::ContextKey<StorePtr> kRecvStoreKey{"basekit.metainfo.backward.recv"};

BackwardStore* store(const convoy::Context& ctx, const convoy::ContextKey<StorePtr>& key) {
  const StorePtr* s = ctx.Value(key);
  return s ? s->get() : nullptr;
}

convoy::Context withStore(const convoy::Context& ctx, const convoy::ContextKey<StorePtr>& key) {
  if (store(ctx, key)) return ctx;
  return convoy::WithValue(ctx, key, std::make_shared<BackwardStore>());
}

}  // namespace

convoy::Context WithBackwardValues(const convoy::Context& ctx) { return withStore(ctx, kRecvStoreKey); }

std::pair<std::string, bool> RecvBackwardValue(const convoy::Context& ctx, std::string_view key) {
  BackwardStore* s = store(ctx, kRecvStoreKey);
  if (!s) return {"", false};
  return s->get(key);
}

bool SetBackwardValue(const convoy::Context& ctx, std::string_view key, std::string_view value) {
  BackwardStore* s = store(ctx, kRecvStoreKey);
  if (!s) return false;
  s->set(key, value);
  return true;
}

bool SetBackwardValuesFromMap(const convoy::Context& ctx, const Map& m) {
  if (m.empty()) return false;
  BackwardStore* s = store(ctx, kRecvStoreKey);
  if (!s) return false;
  s->setMap(m);
  return true;
}

convoy::Context WithBackwardValuesToSend(const convoy::Context& ctx) { return withStore(ctx, kSendStoreKey); }

bool SendBackwardValue(const convoy::Context& ctx, std::string_view key, std::string_view value) {
  BackwardStore* s = store(ctx, kSendStoreKey);
  if (!s) return false;
  s->set(key, value);
  return true;
}

std::optional<Map> AllBackwardValuesToSend(const convoy::Context& ctx) {
  BackwardStore* s = store(ctx, kSendStoreKey);
  if (!s) return std::nullopt;
  return s->getAll();
}

}  // namespace basekit::metainfo
