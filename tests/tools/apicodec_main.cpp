// apicodec: converts one generated message between its forms, for tests.
//
//   echo '{"BucketName":"abc"}' | apicodec --type server.ObjectEndpoint --from json --to fast
//   -> 0b0005000000036162630800060000000000
//
// Forms: json (the API's JSON text), fast and plain (Thrift binary through
// the fast and the plain codec, as lower-case hex), text (the printed form,
// output only). The input is read from stdin; on failure the error text
// alone goes to stderr and the exit status is 1.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "convoy/errcode/errcode.h"
#include "convoy/monitor/monitor.h"
#include "convoy/server/server.h"
#include "mgr/framework/framework.h"
#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "lib/rpc/pkg/protocol/bthrift/struct_codec.h"

namespace bt = ::brisk::bthrift;

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

const bt::MessageTypeEntry* findType(const std::string& name) {
  for (auto types : {server::MessageTypes(), monitor::MessageTypes(), convoy::apierr::MessageTypes(),
                     framework::MessageTypes()})
    for (const auto& t : types)
      if (t.name == name) return &t;
  return nullptr;
}

bool unhex(std::string_view s, std::vector<uint8_t>& out) {
  auto val = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::string digits;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') digits += c;
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    int h = val(digits[i]), l = val(digits[i + 1]);
    if (h < 0 || l < 0) return false;
    out.push_back(uint8_t(h * 16 + l));
  }
  return true;
}

std::string hex(const std::vector<uint8_t>& b) {
  static const char* k = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out += k[c >> 4];
    out += k[c & 15];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string type, from, to;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--type") type = argv[i + 1];
    else if (a == "--from") from = argv[i + 1];
    else if (a == "--to") to = argv[i + 1];
    else return fail("unknown option " + a);
  }
  if (type.empty() || (from != "json" && from != "fast" && from != "plain") ||
      (to != "json" && to != "fast" && to != "plain" && to != "text"))
    return fail("usage: apicodec --type <family>.<Message> --from json|fast|plain --to json|fast|plain|text");
  const bt::MessageTypeEntry* t = findType(type);
  if (t == nullptr) return fail("unknown type " + type);
  const bt::StructDesc& d = t->desc();
  std::shared_ptr<void> msg = t->make();

  std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (from == "json") {
    if (auto e = bt::StructUnmarshalJSON(d, msg.get(), in)) return fail(e.Text());
  } else {
    std::vector<uint8_t> bytes;
    if (!unhex(in, bytes)) return fail("input is not hexadecimal");
    if (from == "fast") {
      convoy::Error err;
      bt::StructFastRead(d, msg.get(), bytes, bt::kMaxReadDepth, err);
      if (err) return fail(err.Text());
    } else {
      bt::MemoryProtocol p(std::move(bytes));
      if (auto e = bt::StructRead(d, msg.get(), p, bt::kMaxReadDepth)) return fail(e.Text());
    }
  }

  std::string out;
  if (to == "json") {
    out = bt::StructMarshalJSON(d, msg.get());
  } else if (to == "text") {
    out = bt::StructString(d, msg.get());
  } else if (to == "fast") {
    std::vector<uint8_t> b(size_t(bt::StructLength(d, msg.get())));
    bt::StructFastWrite(d, msg.get(), b.data(), nullptr);
    out = hex(b);
  } else {
    bt::MemoryProtocol p;
    if (auto e = bt::StructWrite(d, msg.get(), p)) return fail(e.Text());
    out = hex(p.Bytes());
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
