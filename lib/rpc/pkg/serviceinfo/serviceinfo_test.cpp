#include <gtest/gtest.h>

#include "lib/rpc/pkg/serviceinfo/option_once.h"
#include "lib/rpc/pkg/serviceinfo/protocol.h"
#include "lib/rpc/pkg/serviceinfo/registry.h"
#include "lib/rpc/pkg/serviceinfo/service_info.h"

namespace brisk::serviceinfo {
namespace {

std::shared_ptr<const MethodInfo> method(int tag) {
  return NewMethodInfo(nullptr, [tag] { return std::any(tag); }, nullptr, tag == 0);
}

int tagOf(const std::shared_ptr<const MethodInfo>& m) { return m ? std::any_cast<int>(m->NewArgs()) : -1; }

TEST(ServiceInfo, MethodLookup) {
  struct Case {
    const char* name;
    std::string service;
    bool withGeneric;
    bool withGenericCall;
    std::string method;
    int want;  // the method's tag, -1 for none
  } cases[] = {
      {"plain hit", "MonitorService", false, true, "Get", 1},
      {"plain miss", "MonitorService", false, true, "Nope", -1},
      {"generic function wins", "$GenericService", true, true, "Anything", 9},
      {"generic call entry for any name", "$GenericService", false, true, "Anything", 2},
      {"generic without entry", "$GenericService", false, false, "Anything", -1},
      {"case differs: plain lookup", "$genericService", false, true, "$GenericCall", 2},
      {"one character differs: plain lookup", "$GenericServicf", false, true, "Anything", -1},
  };
  for (const auto& c : cases) {
    ServiceInfo info;
    info.ServiceName = c.service;
    info.Methods["Get"] = method(1);
    if (c.withGenericCall) info.Methods["$GenericCall"] = method(2);
    if (c.withGeneric) info.GenericMethod = [](std::string_view) { return method(9); };
    EXPECT_EQ(tagOf(info.MethodInfo(c.method)), c.want) << c.name;
  }
  EXPECT_TRUE(method(0)->OneWay());
  EXPECT_FALSE(method(0)->NewResult().has_value());
}

TEST(ServiceInfo, PackageName) {
  ServiceInfo info;
  EXPECT_EQ(info.GetPackageName(), "");
  info.Extra["PackageName"] = 42;
  EXPECT_EQ(info.GetPackageName(), "");
  info.Extra["PackageName"] = std::string("monitor");
  EXPECT_EQ(info.GetPackageName(), "monitor");
  info.PackageName = "own";
  EXPECT_EQ(info.GetPackageName(), "own");
}

TEST(Names, ProtocolAndCodec) {
  struct Case {
    uint32_t value;
    const char* want;
  } cases[] = {{0, "PurePayload"}, {2, "PlvHeader"}, {4, "Framed"}, {6, "PlvHeaderFramed"}, {8, "HTTP"},
               {16, "GRPC"},       {1, "Unknown"},   {10, "Unknown"}, {12, "Unknown"},      {18, "Unknown"}};
  for (auto c : cases) EXPECT_EQ(ProtocolString(static_cast<Protocol>(c.value)), c.want) << c.value;
  EXPECT_EQ(PayloadCodecString(PayloadCodec::Thrift), "Thrift");
  EXPECT_EQ(PayloadCodecString(PayloadCodec::Protobuf), "Protobuf");
  EXPECT_DEATH(PayloadCodecString(static_cast<PayloadCodec>(2)), "unknown payload type");
}

// An option that guards itself, as the client's destination option does.
void WithDestService(OptionOnce* once) { OnceOrPanic(once); }
void WithErrorHandler(OptionOnce* once) { OnceOrPanic(once); }

TEST(OptionOnce, SecondApplicationStops) {
  OptionOnce clientA, clientB;
  WithDestService(&clientA);
  WithErrorHandler(&clientA);
  WithDestService(&clientB);  // another client: fine
  OnceOrPanic(nullptr);
  EXPECT_EQ(clientA.OptMap.size(), 2u);
  EXPECT_DEATH(WithDestService(&clientA),
               "Option brisk::serviceinfo::\\{anonymous\\}::WithDestService has already been set");
}

TEST(Probes, RegisterAndWrap) {
  struct Recorder : DiagnosisService {
    std::map<std::string, ProbeFunc> probes;
    void RegisterProbeFunc(const ProbeName& n, ProbeFunc f) override { probes[n] = std::move(f); }
  } rec;
  RegisterProbeFunc(&rec, "options", WrapAsProbeFunc(std::string("opts")));
  RegisterProbeFunc(nullptr, "ignored", WrapAsProbeFunc(1));
  ASSERT_EQ(rec.probes.count("options"), 1u);
  EXPECT_EQ(std::any_cast<std::string>(rec.probes["options"]()), "opts");
  NoopRegistry reg;
  EXPECT_FALSE(reg.Register({}));
}

}  // namespace
}  // namespace brisk::serviceinfo
