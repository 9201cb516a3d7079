// Build-time helper: takes the descriptor set that protoc writes for
// proto.proto, keeps its one file descriptor, gzips it and writes it as a
// C++ array for the messages' `Descriptor` and the schema registration.
//
//   descriptor_embed <descriptor set> <output .cpp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "descriptor_embed: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: descriptor_embed <descriptor set> <output .cpp>");
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> set((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && !in.good()) return fail("cannot read the descriptor set");

  // The set holds exactly one field 1 (the file): its key, length, payload.
  if (set.empty() || set[0] != 0x0A) return fail("not a descriptor set of one file");
  size_t p = 1;
  uint64_t len = 0;
  for (int shift = 0; p < set.size() && shift < 64; shift += 7) {
    uint8_t b = set[p++];
    len |= uint64_t(b & 0x7F) << shift;
    if (b < 0x80) break;
  }
  if (len != set.size() - p) return fail("not a descriptor set of one file");

  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return fail("deflateInit2");
  std::vector<uint8_t> gz(deflateBound(&z, uLong(len)) + 64);
  z.next_in = set.data() + p;
  z.avail_in = uInt(len);
  z.next_out = gz.data();
  z.avail_out = uInt(gz.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) return fail("deflate");
  gz.resize(z.total_out);
  deflateEnd(&z);

  std::string out =
      "// Made at build time from proto.proto: its gzip-compressed file descriptor.\n"
      "#include <cstddef>\n#include <cstdint>\n\nnamespace qgate::pb::internal {\n\n"
      "extern const uint8_t kFileDescriptorGz[];\nextern const size_t kFileDescriptorGzSize;\n\n"
      "const uint8_t kFileDescriptorGz[] = {";
  for (size_t i = 0; i < gz.size(); ++i) {
    if (i % 16 == 0) out += "\n   ";
    char hex[8];
    std::snprintf(hex, sizeof hex, " 0x%02x,", gz[i]);
    out += hex;
  }
  out += "\n};\nconst size_t kFileDescriptorGzSize = sizeof(kFileDescriptorGz);\n\n}  // namespace qgate::pb::internal\n";
  std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
  o << out;
  if (!o) return fail("cannot write the output");
  return 0;
}
