// The quota messages against an independent protobuf implementation: the
// same proto.proto compiled by protoc into libprotobuf's generated code
// (test-only, never linked into the programs). Random messages of all 34
// kinds must read and write the same bytes on both sides.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>

#include <random>
#include <string>
#include <vector>

#include "lib/qgate/pb/messages.h"
#include "lib/qgate/pb/registry.h"
#include "peer/proto.pb.h"
#include "tests/qgate_interop/pb_samples.h"

namespace convoy::tests {
namespace {

namespace gp = google::protobuf;
namespace ours = qgate::pb;
using Bytes = std::vector<uint8_t>;

constexpr int kRunsPerMessage = 300;

std::string asString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The peer message holding the same values as our record.
void toPeer(const ours::MessageDesc& d, const void* rec, gp::Message* out) {
  const gp::Descriptor* desc = out->GetDescriptor();
  const gp::Reflection* refl = out->GetReflection();
  const char* base = static_cast<const char*>(rec);
  for (const ours::FieldDesc& f : d.fields) {
    const gp::FieldDescriptor* pf = desc->FindFieldByNumber(f.number);
    ASSERT_NE(pf, nullptr) << d.name << "." << f.member;
    const void* slot = base + f.offset;
    switch (f.kind) {
      case ours::Kind::kText: refl->SetString(out, pf, *static_cast<const std::string*>(slot)); break;
      case ours::Kind::kU64: refl->SetUInt64(out, pf, *static_cast<const uint64_t*>(slot)); break;
      case ours::Kind::kI64: refl->SetInt64(out, pf, *static_cast<const int64_t*>(slot)); break;
      case ours::Kind::kI32: refl->SetInt32(out, pf, *static_cast<const int32_t*>(slot)); break;
      case ours::Kind::kU32: refl->SetUInt32(out, pf, *static_cast<const uint32_t*>(slot)); break;
      case ours::Kind::kEnum: refl->SetEnumValue(out, pf, *static_cast<const int32_t*>(slot)); break;
      case ours::Kind::kBool: refl->SetBool(out, pf, *static_cast<const bool*>(slot)); break;
      case ours::Kind::kMessage:
        if (const void* sub = f.sub->ops.get(slot)) toPeer(*f.sub, sub, refl->MutableMessage(out, pf));
        break;
      case ours::Kind::kList:
        for (size_t i = 0; i < f.sub->ops.count(slot); ++i) toPeer(*f.sub, f.sub->ops.at(slot, i), refl->AddMessage(out, pf));
        break;
    }
  }
  const auto& unknown = *reinterpret_cast<const Bytes*>(base + d.unknownOffset);
  if (!unknown.empty()) {
    gp::UnknownFieldSet* u = refl->MutableUnknownFields(out);
    ASSERT_TRUE(u->ParseFromArray(unknown.data(), int(unknown.size()))) << d.name;
  }
}

// Size equals the bytes written for the record and every record below it.
void checkSizes(const ours::MessageDesc& d, const void* rec, void*) {
  auto b = ours::internal::marshal(d, rec);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(ours::internal::sizeOf(d, rec), int64_t(b->size())) << d.name;
}

template <typename M, typename P>
void roundTrips(std::mt19937_64& r) {
  SCOPED_TRACE(M::Desc().name);
  for (int run = 0; run < kRunsPerMessage; ++run) {
    auto m = RandomPb<M>(r);
    auto bytes = m->Marshal();
    ASSERT_TRUE(bytes.has_value());
    ForEachRecord(M::Desc(), m.get(), checkSizes, nullptr);

    // The peer reads our bytes into the message we meant and writes them back unchanged.
    P parsed;
    ASSERT_TRUE(parsed.ParseFromString(asString(*bytes))) << m->String();
    P built;
    toPeer(M::Desc(), m.get(), &built);
    EXPECT_TRUE(gp::util::MessageDifferencer::Equals(parsed, built)) << m->String();
    EXPECT_EQ(parsed.SerializeAsString(), asString(*bytes)) << m->String();
    EXPECT_EQ(int64_t(built.ByteSizeLong()), m->Size());

    // We read the peer's bytes into an equal record.
    std::string theirs = built.SerializeAsString();
    M back;
    ASSERT_FALSE(back.Unmarshal(Bytes(theirs.begin(), theirs.end()))) << m->String();
    EXPECT_TRUE(ours::Equal(m.get(), &back)) << m->String() << " | " << back.String();

    // Dropping unknown fields agrees at every depth.
    m->XXX_DiscardUnknown();
    parsed.DiscardUnknownFields();
    EXPECT_EQ(asString(*m->Marshal()), parsed.SerializeAsString()) << m->String();
  }
}

TEST(PbOracle, SchemaAgreesWithProtoc) {
  const gp::FileDescriptor* file = ::pb::QuotaInfo::descriptor()->file();
  EXPECT_EQ(file->name(), "proto.proto");
  EXPECT_EQ(file->package(), "pb");
  auto all = ours::SchemaMessages();
  ASSERT_EQ(file->message_type_count(), int(all.size()));
  for (int i = 0; i < file->message_type_count(); ++i) {
    const gp::Descriptor* pd = file->message_type(i);
    const ours::MessageDesc& d = *all[size_t(i)];
    SCOPED_TRACE(pd->name());
    EXPECT_EQ(pd->name(), d.name);
    ASSERT_EQ(pd->field_count(), int(d.fields.size()));
    for (int k = 0; k < pd->field_count(); ++k) {
      const gp::FieldDescriptor* pf = pd->field(k);
      const ours::FieldDesc& f = d.fields[size_t(k)];
      EXPECT_EQ(pf->number(), f.number);
      EXPECT_EQ(pf->name(), f.schemaName);
      EXPECT_EQ(pf->json_name(), f.schemaName);
      EXPECT_EQ(int(f.tag), pf->number() << 3 | (pf->type() == gp::FieldDescriptor::TYPE_STRING ||
                                                          pf->type() == gp::FieldDescriptor::TYPE_MESSAGE
                                                      ? 2
                                                      : 0));
      ours::Kind want{};
      switch (pf->type()) {
        case gp::FieldDescriptor::TYPE_STRING: want = ours::Kind::kText; break;
        case gp::FieldDescriptor::TYPE_UINT64: want = ours::Kind::kU64; break;
        case gp::FieldDescriptor::TYPE_INT64: want = ours::Kind::kI64; break;
        case gp::FieldDescriptor::TYPE_INT32: want = ours::Kind::kI32; break;
        case gp::FieldDescriptor::TYPE_UINT32: want = ours::Kind::kU32; break;
        case gp::FieldDescriptor::TYPE_ENUM: want = ours::Kind::kEnum; break;
        case gp::FieldDescriptor::TYPE_BOOL: want = ours::Kind::kBool; break;
        case gp::FieldDescriptor::TYPE_MESSAGE: want = pf->is_repeated() ? ours::Kind::kList : ours::Kind::kMessage; break;
        default: ADD_FAILURE() << "unexpected type of " << pf->name();
      }
      EXPECT_EQ(f.kind, want) << pf->name();
      if (pf->type() == gp::FieldDescriptor::TYPE_MESSAGE) {
        EXPECT_EQ(pf->message_type()->name(), f.sub->name);
      }
      if (pf->type() == gp::FieldDescriptor::TYPE_ENUM) {
        EXPECT_EQ(pf->enum_type()->name(), f.enumTable->name);
      }
    }
  }
  const ours::EnumTable* enums[] = {&ours::kAcquireStatusTable, &ours::kQuotaTypeTable, &ours::kPacingTable,
                                    &ours::kPriorityTable, &ours::kFlagTypeTable};
  ASSERT_EQ(file->enum_type_count(), 5);
  for (int i = 0; i < 5; ++i) {
    const gp::EnumDescriptor* pe = file->enum_type(i);
    EXPECT_EQ(pe->name(), enums[i]->name);
    ASSERT_EQ(pe->value_count(), int(enums[i]->values.size()));
    for (int k = 0; k < pe->value_count(); ++k) {
      EXPECT_EQ(pe->value(k)->number(), enums[i]->values[size_t(k)].value);
      EXPECT_EQ(pe->value(k)->name(), enums[i]->values[size_t(k)].name);
    }
  }
  ASSERT_EQ(file->service_count(), 2);
  EXPECT_EQ(file->service(0)->full_name(), "pb.QgateV2");
  EXPECT_EQ(file->service(1)->full_name(), "pb.Quotas");
  EXPECT_EQ(file->service(0)->FindMethodByName("Acquire")->input_type()->name(), "AcquireRequest");
}

TEST(PbOracle, RandomMessagesAgreeBothWays) {
  std::mt19937_64 r(20261217);
#define QGATE_PB_ROUND_TRIP(Name) roundTrips<ours::Name, ::pb::Name>(r);
  QGATE_PB_MESSAGES(QGATE_PB_ROUND_TRIP)
#undef QGATE_PB_ROUND_TRIP
}

// The byte vectors of the protocol, read by the peer as the values they stand for.
TEST(PbOracle, PeerReadsTheFixedLayouts) {
  ::pb::AcquireRequest req;
  ASSERT_TRUE(req.ParseFromString(std::string("\x0A\x03" "abc\x18\x01\x20\x04\x28\x01\x60\x01", 13)));
  EXPECT_EQ(req.key(), "abc");
  EXPECT_EQ(req.acquire(), 1u);
  EXPECT_EQ(req.quotatype(), ::pb::PutRate);
  EXPECT_EQ(req.priority(), ::pb::Level1);
  EXPECT_EQ(req.pacing(), ::pb::Forbid);

  ours::AcquireResponse prop;
  prop.Prop = -1;
  prop.Status = ours::AcquireStatus(-5);
  ::pb::AcquireResponse peer;
  ASSERT_TRUE(peer.ParseFromString(asString(*prop.Marshal())));
  EXPECT_EQ(peer.prop(), -1);
  EXPECT_EQ(int(peer.status()), -5);
}

}  // namespace
}  // namespace convoy::tests
