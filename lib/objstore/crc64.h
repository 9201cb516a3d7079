// CRC-64/XZ (ECMA-182 polynomial, reflected; init and final XOR all ones):
// the checksum the object store reports for whole objects and parts.
//
//   auto crc = objstore::NewCRC(objstore::ECMATable(), 0);
//   crc->Write(data);                 // any number of times
//   uint64_t v = crc->Sum64();        // always the finished value
//   uint64_t whole = objstore::CRC64Combine(crcA, crcB, lenB);
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace objstore {

// Reflected form of the ECMA-182 polynomial.
inline constexpr uint64_t kECMAPoly = 0xC96C5795D7870F42ULL;

// How a table computes, fastest first: the ISA-L kernels (CRC-64/XZ only, in
// builds that have the library; it picks the widest carry-less multiply the
// CPU offers), our own carry-less-multiply folds, and the portable
// slicing-by-8 that works everywhere.
enum class Crc64Path { kIsal, kClmul, kSlicing };

// Lookup tables of one reflected polynomial: the classic 256-entry table in
// slice 0 and seven more for processing eight bytes per step.
class Crc64Table {
 public:
  // The fastest path available here; `allowClmul` = false keeps to the
  // portable path (tests compare the two).
  explicit Crc64Table(uint64_t poly, bool allowClmul = true);
  // `preferred` when this build, CPU and polynomial allow it, else the next
  // slower path that does.
  Crc64Table(uint64_t poly, Crc64Path preferred);
  // The path updates take.
  Crc64Path Path() const { return path_; }
  // Whether updates use our carry-less multiplication on this CPU.
  bool UsesClmul() const { return path_ == Crc64Path::kClmul; }
  // The path's name for benchmark labels: "isa-l", "clmul" or "slicing-by-8".
  const char* PathName() const;
  uint64_t Poly() const { return poly_; }
  // The 256-entry byte table (one lookup per byte).
  const std::array<uint64_t, 256>& Bytes() const { return slices_[0]; }
  // Continues a finished CRC `crc` over `data`.
  uint64_t Update(uint64_t crc, const void* data, size_t n) const;

 private:
  uint64_t poly_;
  std::array<std::array<uint64_t, 256>, 8> slices_;
  Crc64Path path_ = Crc64Path::kSlicing;
  std::array<uint64_t, 8> foldKeys_{};  // its folding constants
};

// The table of CRC-64/XZ, built once.
const Crc64Table& ECMATable();

// A 64-bit checksum object.
class Hash64 {
 public:
  virtual ~Hash64() = default;
  // Adds bytes; always takes all of them.
  virtual size_t Write(std::span<const uint8_t> data) = 0;
  size_t Write(std::string_view data) {
    return Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  }
  // `b` followed by the value, most significant byte first.
  virtual std::string Sum(std::string b) const = 0;
  virtual uint64_t Sum64() const = 0;
  virtual void Reset() = 0;
  virtual int Size() const = 0;
  virtual int BlockSize() const = 0;
};

// The CRC-64 checksum object. Its value is always the finished CRC, so a start
// value v continues the CRC of earlier data whose CRC is v.
class digest final : public Hash64 {
 public:
  digest(const Crc64Table& tab, uint64_t init) : tab_(&tab), crc_(init) {}
  using Hash64::Write;
  size_t Write(std::span<const uint8_t> data) override {
    crc_ = tab_->Update(crc_, data.data(), data.size());
    return data.size();
  }
  std::string Sum(std::string b) const override;
  uint64_t Sum64() const override { return crc_; }
  // Back to the CRC of no data (0), whatever the start value was.
  void Reset() override { crc_ = 0; }
  int Size() const override { return 8; }
  int BlockSize() const override { return 1; }

 private:
  const Crc64Table* tab_;
  uint64_t crc_;
};

std::unique_ptr<digest> NewCRC(const Crc64Table& tab, uint64_t init);

// The CRC of A followed by B, given crc1 = CRC(A), crc2 = CRC(B), len2 = len(B).
uint64_t CRC64Combine(uint64_t crc1, uint64_t crc2, uint64_t len2);

}  // namespace objstore
