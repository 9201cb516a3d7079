#include "common/handler.h"

#include <gtest/gtest.h>


namespace convoy::common {
namespace {

struct EchoReq {
  std::string Name;
  int64_t Count = 0;
  void FormatFields(auto& f) const { f("Name", Name)("Count", Count); }
};
void from_json(const nlohmann::json& j, EchoReq& r) {
  r.Name = j.value("Name", "");
  r.Count = j.value("Count", int64_t{0});
}
void to_json(nlohmann::json& j, const EchoReq& r) { j = {{"Name", r.Name}, {"Count", r.Count}}; }

class Echo : public Handler {
 public:
  explicit Echo(std::string action) : action_(std::move(action)) {}
  std::string Action() const override { return action_; }
  RecordFactory ReqType() const override { return NewRecord<JsonRecord<EchoReq>>; }
  HandleResult Handle(const std::string&, int64_t account, Record& request) override {
    auto& req = static_cast<JsonRecord<EchoReq>&>(request).Value;
    if (req.Name.empty()) return {nullptr, NewParameterLackErr("Name")};
    return {std::make_shared<JsonRecord<EchoReq>>(EchoReq{req.Name, account}), std::nullopt};
  }

 private:
  std::string action_;
};

TEST(HandlerRegistryTest, LaterRegistrationReplacesAndRecordsRoundTrip) {
  HandlerRegistry reg;
  auto first = std::make_shared<Echo>("Echo");
  auto second = std::make_shared<Echo>("Echo");
  reg.Register(first);
  reg.Register(std::make_shared<Echo>("Ping"));
  reg.Register(second);
  reg.Register(nullptr);
  EXPECT_EQ(reg.Find("Echo"), second);
  EXPECT_EQ(reg.Find("echo"), nullptr);
  EXPECT_EQ(reg.Actions(), (std::vector<std::string>{"Echo", "Ping"}));

  std::shared_ptr<Handler> h = reg.Find("Echo");
  RecordPtr req = h->ReqType()();
  ASSERT_FALSE(req->FromJSON(R"({"Name":"a","Count":3})"));
  EXPECT_EQ(req->String(), "{Name:a Count:3}");
  HandleResult r = h->Handle("req-1", 42, *req);
  ASSERT_FALSE(r.Err.has_value());
  EXPECT_EQ(r.Response->ToJSON().value(), R"({"Count":42,"Name":"a"})");

  RecordPtr bad = h->ReqType()();
  EXPECT_TRUE(bad->FromJSON("{not json"));
  RecordPtr empty = h->ReqType()();
  ASSERT_FALSE(empty->FromJSON("{}"));
  r = h->Handle("req-2", 42, *empty);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->Message, "Parameter Name can't be empty.");
}

}  // namespace
}  // namespace convoy::common
