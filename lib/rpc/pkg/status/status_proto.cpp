#include "lib/rpc/pkg/status/status_proto.h"

#include <map>
#include <mutex>

#include "lib/platform/format.h"

namespace brisk::status {
namespace {

constexpr std::string_view kTypeURLPrefix = "type.googleapis.com/";

void putVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

void putBytes(std::string& out, uint32_t field, std::string_view b) {
  putVarint(out, (field << 3) | 2);
  putVarint(out, b.size());
  out.append(b);
}

std::string encodeAny(const Any& a) {
  std::string out;
  if (!a.type_url.empty()) putBytes(out, 1, a.type_url);
  if (!a.value.empty()) putBytes(out, 2, a.value);
  return out;
}

// A cursor over wire bytes; every length is checked against what remains.
struct Reader {
  std::string_view in;
  size_t pos = 0;

  bool done() const { return pos >= in.size(); }

  convoy::Result<uint64_t> varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos >= in.size()) return convoy::Unexpected(convoy::Error::New("proto: unexpected end of varint"));
      auto b = static_cast<uint8_t>(in[pos++]);
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return v;
    }
    return convoy::Unexpected(convoy::Error::New("proto: varint overflow"));
  }

  convoy::Result<std::string_view> bytes() {
    CONVOY_ASSIGN_OR_RETURN(uint64_t n, varint());
    if (n > in.size() - pos) return convoy::Unexpected(convoy::Error::New("proto: length past end of input"));
    auto b = in.substr(pos, n);
    pos += n;
    return b;
  }

  convoy::Error skip(uint32_t wireType) {
    switch (wireType) {
      case 0: {
        auto v = varint();
        return v ? convoy::Error() : v.error();
      }
      case 1:
      case 5: {
        size_t n = wireType == 1 ? 8 : 4;
        if (n > in.size() - pos) return convoy::Error::New("proto: fixed field past end of input");
        pos += n;
        return {};
      }
      case 2: {
        auto b = bytes();
        return b ? convoy::Error() : b.error();
      }
      default: return convoy::Errorf("proto: unsupported wire type %d", wireType);
    }
  }
};

convoy::Result<Any> decodeAny(std::string_view wire) {
  Reader r{wire};
  Any a;
  while (!r.done()) {
    CONVOY_ASSIGN_OR_RETURN(uint64_t tag, r.varint());
    auto field = static_cast<uint32_t>(tag >> 3);
    auto wt = static_cast<uint32_t>(tag & 7);
    if ((field == 1 || field == 2) && wt == 2) {
      CONVOY_ASSIGN_OR_RETURN(std::string_view b, r.bytes());
      (field == 1 ? a.type_url : a.value).assign(b);
    } else {
      CONVOY_TRY(r.skip(wt));
    }
  }
  return a;
}

std::mutex registryMu;
std::map<std::string, std::unique_ptr<Message>, std::less<>>& registry() {
  static std::map<std::string, std::unique_ptr<Message>, std::less<>> types;
  return types;
}

}  // namespace

std::string EncodeStatus(const StatusProto& s) {
  std::string out;
  if (s.code != 0) {
    putVarint(out, (1 << 3) | 0);
    putVarint(out, static_cast<uint64_t>(static_cast<int64_t>(s.code)));  // negative: ten bytes
  }
  if (!s.message.empty()) putBytes(out, 2, s.message);
  for (const auto& d : s.details) putBytes(out, 3, encodeAny(d));
  return out;
}

convoy::Result<StatusProto> DecodeStatus(std::string_view wire) {
  Reader r{wire};
  StatusProto s;
  while (!r.done()) {
    CONVOY_ASSIGN_OR_RETURN(uint64_t tag, r.varint());
    auto field = static_cast<uint32_t>(tag >> 3);
    auto wt = static_cast<uint32_t>(tag & 7);
    if (field == 1 && wt == 0) {
      CONVOY_ASSIGN_OR_RETURN(uint64_t v, r.varint());
      s.code = static_cast<int32_t>(static_cast<uint32_t>(v));
    } else if (field == 2 && wt == 2) {
      CONVOY_ASSIGN_OR_RETURN(std::string_view b, r.bytes());
      s.message.assign(b);
    } else if (field == 3 && wt == 2) {
      CONVOY_ASSIGN_OR_RETURN(std::string_view b, r.bytes());
      CONVOY_ASSIGN_OR_RETURN(Any a, decodeAny(b));
      s.details.push_back(std::move(a));
    } else {
      CONVOY_TRY(r.skip(wt));
    }
  }
  return s;
}

void RegisterMessageType(std::unique_ptr<Message> prototype) {
  if (!prototype) return;
  std::lock_guard lock(registryMu);
  auto name = prototype->FullName();
  registry()[name] = std::move(prototype);
}

convoy::Result<Any> PackAny(const Message& m) {
  CONVOY_ASSIGN_OR_RETURN(std::string value, m.Serialize());
  return Any{std::string(kTypeURLPrefix) + m.FullName(), std::move(value)};
}

convoy::Result<std::unique_ptr<Message>> UnpackAny(const Any& any) {
  std::string_view name = any.type_url;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  std::unique_ptr<Message> m;
  {
    std::lock_guard lock(registryMu);
    auto it = registry().find(name);
    if (it == registry().end()) return convoy::Unexpected(convoy::Errorf("proto: not found: %s", std::string(name)));
    m = it->second->New();
  }
  CONVOY_TRY(m->Parse(any.value));
  return m;
}

}  // namespace brisk::status
