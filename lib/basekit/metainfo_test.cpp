#include "lib/basekit/metainfo.h"

#include <gtest/gtest.h>

#include <thread>

namespace basekit::metainfo {
namespace {

using convoy::Background;
using convoy::Context;

// A setter that changes nothing returns the given context: the nearest layer
// still holds the very same probe value.
const convoy::ContextKey<int> kProbe{"probe"};

std::vector<std::pair<std::string, std::string>> persistentList(const Context& ctx) {
  std::vector<std::pair<std::string, std::string>> out;
  RangePersistentValues(ctx, [&](const std::string& k, const std::string& v) {
    out.emplace_back(k, v);
    return true;
  });
  return out;
}

TEST(Metainfo, SettersReturnTheSameContextWhenNothingChanges) {
  Context base = convoy::WithValue(Background(), kProbe, 1);
  const int* probe = base.Value(kProbe);
  Context c1 = WithValue(base, "A", "1");
  using Setter = Context (*)(const Context&);
  for (Setter f : {+[](const Context& c) { return WithValue(c, "", "v"); },
                 +[](const Context& c) { return WithValue(c, "k", ""); },
                 +[](const Context& c) { return WithPersistentValue(c, "", "v"); },
                 +[](const Context& c) { return WithPersistentValue(c, "k", ""); },
                 +[](const Context& c) { return TransferForward(c); },
                 +[](const Context& c) { return SetMetaInfoFromMap(c, {}); },
                 +[](const Context& c) { return SetMetaInfoFromMap(c, {{"OTHER", "x"}}); },
                 +[](const Context& c) { return WithBackwardValues(WithBackwardValues(c)); }}) {
    Context got = f(base);
    EXPECT_FALSE(HasMetaInfo(got));
    EXPECT_EQ(got.Value(kProbe), probe);
  }
  // Setting an equal value returns the same context (nothing allocated).
  Context p1 = WithPersistentValue(c1, "P", "x");
  Context tagged = convoy::WithValue(p1, kProbe, 2);
  EXPECT_EQ(WithPersistentValue(tagged, "P", "x").Value(kProbe), tagged.Value(kProbe));
  EXPECT_EQ(WithValue(tagged, "A", "1").Value(kProbe), tagged.Value(kProbe));
  EXPECT_NE(WithValue(tagged, "A", "2").Value(kProbe), nullptr);
}

TEST(Metainfo, ReplacingKeepsPositionAndStaleKeysMoveToTransient) {
  Context ctx = WithPersistentValue(Background(), "a", "1");
  ctx = WithPersistentValue(ctx, "b", "2");
  ctx = WithPersistentValue(ctx, "a", "3");
  EXPECT_EQ(persistentList(ctx), (std::vector<std::pair<std::string, std::string>>{{"a", "3"}, {"b", "2"}}));
  EXPECT_EQ(CountPersistentValues(ctx), 2);
  EXPECT_EQ(GetPersistentValue(ctx, "b"), std::make_pair(std::string("2"), true));
  EXPECT_EQ(GetPersistentValue(ctx, "zz"), std::make_pair(std::string(), false));

  // Transient T1, T2 -> forward -> stale T1, T2; setting T1 again moves it back.
  ctx = WithValue(ctx, "T1", "x");
  ctx = WithValue(ctx, "T2", "y");
  Context fwd = TransferForward(ctx);
  EXPECT_EQ(GetAllValues(fwd), (Map{{"T1", "x"}, {"T2", "y"}}));
  Context moved = WithValue(fwd, "T1", "z");
  EXPECT_EQ(GetAllValues(moved), (Map{{"T1", "z"}, {"T2", "y"}}));
  // After a second forward only T1 (the one transient value) survives as stale.
  EXPECT_EQ(GetAllValues(TransferForward(moved)), (Map{{"T1", "z"}}));
  EXPECT_EQ(GetAllValues(TransferForward(TransferForward(moved))), std::nullopt);
  EXPECT_EQ(persistentList(TransferForward(moved)), persistentList(ctx));

  // Only persistent values: GetAllValues gives nothing, HasMetaInfo is still true.
  Context ponly = WithPersistentValue(Background(), "p", "1");
  EXPECT_EQ(GetAllValues(ponly), std::nullopt);
  EXPECT_TRUE(HasMetaInfo(ponly));
  EXPECT_FALSE(HasMetaInfo(Background()));
  EXPECT_EQ(GetAllPersistentValues(Background()), std::nullopt);
}

TEST(Metainfo, WithPersistentValues) {
  EXPECT_DEATH(WithPersistentValues(Background(), {"a", "b", "c"}), "len\\(kvs\\) must be even");
  Context ctx = WithPersistentValue(Background(), "a", "1");
  Context same = WithPersistentValues(ctx, {"k", ""});  // pair skipped, new layer anyway
  EXPECT_EQ(persistentList(same), persistentList(ctx));
  Context many = WithPersistentValues(ctx, {"a", "2", "b", "3", "", "x", "b", "4"});
  EXPECT_EQ(persistentList(many), (std::vector<std::pair<std::string, std::string>>{{"a", "2"}, {"b", "4"}}));
  EXPECT_EQ(persistentList(ctx), (std::vector<std::pair<std::string, std::string>>{{"a", "1"}}));
}

TEST(Metainfo, TransportMapRoundTrip) {
  Context ctx = WithValue(Background(), "TRACE", "t");
  ctx = WithPersistentValue(ctx, "TENANT", "x");
  Context received = SetMetaInfoFromMap(Background(), {{"RPC_TRANSIT_UPSTREAM_OLD", "s"}});
  ctx = WithValue(WithPersistentValue(received, "TENANT", "x"), "TRACE", "t");

  Map out{{"RPC_PERSIST_TENANT", "stale-entry"}};
  SaveMetaInfoToMap(ctx, &out);
  SaveMetaInfoToMap(ctx, nullptr);
  EXPECT_EQ(out, (Map{{"RPC_TRANSIT_TRACE", "t"}, {"RPC_PERSIST_TENANT", "x"}}));  // stale OLD not sent

  struct Case {
    Map in;
    std::optional<Map> transientAndStale;
    std::optional<Map> persistent;
  } cases[] = {
      {{{"RPC_TRANSIT_", "v"}, {"RPC_PERSIST_", "v"}, {"RPC_TRANSIT_UPSTREAM_", "v"}}, std::nullopt, std::nullopt},
      {{{"RPC_TRANSIT_UPSTREAM_X", "v"}}, Map{{"X", "v"}}, std::nullopt},
      {{{"RPC_TRANSIT_A", "1"}, {"RPC_PERSIST_B", "2"}, {"RPC_TRANSIT_C", ""}, {"other", "3"}},
       Map{{"A", "1"}},
       Map{{"B", "2"}}},
  };
  for (const auto& c : cases) {
    Context got = SetMetaInfoFromMap(Background(), c.in);
    EXPECT_EQ(GetAllValues(got), c.transientAndStale);
    EXPECT_EQ(GetAllPersistentValues(got), c.persistent);
  }
  // UPSTREAM_X is stale, not transient: forwarding drops it.
  EXPECT_EQ(GetAllValues(TransferForward(SetMetaInfoFromMap(Background(), {{"RPC_TRANSIT_UPSTREAM_X", "v"}}))),
            std::nullopt);

  // Merging: received values override the same kind and key; others stay.
  Context base = WithPersistentValue(WithValue(Background(), "A", "old"), "P", "keep");
  Context merged = SetMetaInfoFromMap(base, {{"RPC_TRANSIT_A", "new"}, {"RPC_TRANSIT_B", "b"}});
  EXPECT_EQ(GetAllValues(merged), (Map{{"A", "new"}, {"B", "b"}}));
  EXPECT_EQ(GetAllPersistentValues(merged), (Map{{"P", "keep"}}));
  // A map with nothing usable still rebuilds the values into a new layer.
  Context rebuilt = SetMetaInfoFromMap(base, {{"unrelated", "1"}});
  EXPECT_EQ(GetAllValues(rebuilt), GetAllValues(base));
  EXPECT_EQ(GetAllPersistentValues(rebuilt), GetAllPersistentValues(base));
}

TEST(Metainfo, HTTPHeaders) {
  EXPECT_EQ(HTTPHeaderToCGIVariable("trace-id"), "TRACE_ID");
  EXPECT_EQ(CGIVariableToHTTPHeader("TRACE_ID"), "trace-id");

  HTTPHeader in;
  in.fields["Rpc-Transit-Trace-Id"] = {"abc"};
  in.fields["rpc-transit-"] = {"ignored"};
  in.fields["rpc-persist-tenant"] = {"t1", "t2"};
  in.fields["rpc-transit-empty"] = {""};
  in.fields["rpc-transit-novalues"] = {};
  in.fields["content-type"] = {"x"};
  Context ctx = FromHTTPHeader(Background(), &in);
  EXPECT_EQ(GetAllValues(ctx), (Map{{"TRACE_ID", "abc"}}));
  EXPECT_EQ(GetAllPersistentValues(ctx), (Map{{"TENANT", "t1"}}));
  EXPECT_FALSE(HasMetaInfo(FromHTTPHeader(Background(), nullptr)));

  // Stale values go out as headers too; invalid names and values are skipped.
  Context out = SetMetaInfoFromMap(Background(), {{"RPC_TRANSIT_UPSTREAM_UP", "u"}});
  out = WithValue(out, "TRACE_ID", "abc");
  out = WithValue(out, "bad key", "v");
  out = WithValue(out, "CTRL", "a\nb");
  out = WithValue(out, "TAB", "a\tb");
  out = WithPersistentValue(out, "TENANT", "t1");
  HTTPHeader h;
  ToHTTPHeader(out, &h);
  ToHTTPHeader(out, nullptr);
  EXPECT_EQ(h.fields, (std::unordered_map<std::string, std::vector<std::string>>{
                          {"rpc-transit-trace-id", {"abc"}},
                          {"rpc-transit-up", {"u"}},
                          {"rpc-transit-tab", {"a\tb"}},
                          {"rpc-persist-tenant", {"t1"}}}));
  // And they come back under their original upper-case keys.
  EXPECT_EQ(GetAllValues(FromHTTPHeader(Background(), &h)),
            (Map{{"TRACE_ID", "abc"}, {"UP", "u"}, {"TAB", "a\tb"}}));
}

TEST(Metainfo, BackwardStores) {
  Context none = Background();
  EXPECT_FALSE(SetBackwardValue(none, "k", "v"));
  EXPECT_FALSE(SendBackwardValue(none, "k", "v"));
  EXPECT_EQ(RecvBackwardValue(none, "k"), std::make_pair(std::string(), false));
  EXPECT_EQ(AllBackwardValuesToSend(none), std::nullopt);

  Context server = WithBackwardValuesToSend(Background());
  EXPECT_EQ(AllBackwardValuesToSend(server), std::nullopt);  // empty store
  Context handler = WithValue(server, "X", "y");             // derived later, same store
  std::thread t([&] { EXPECT_TRUE(SendBackwardValue(handler, "cost", "12")); });
  t.join();
  EXPECT_TRUE(SendBackwardValue(handler, "", ""));  // stored unchanged, empty too
  EXPECT_EQ(AllBackwardValuesToSend(server), (Map{{"cost", "12"}, {"", ""}}));

  Context client = WithBackwardValues(Background());
  EXPECT_FALSE(SetBackwardValuesFromMap(client, {}));
  EXPECT_TRUE(SetBackwardValuesFromMap(client, {{"cost", "12"}}));
  EXPECT_TRUE(SetBackwardValue(client, "k", "v"));
  EXPECT_EQ(RecvBackwardValue(client, "cost"), std::make_pair(std::string("12"), true));
  EXPECT_EQ(RecvBackwardValue(WithBackwardValues(client), "k"), std::make_pair(std::string("v"), true));
}

}  // namespace
}  // namespace basekit::metainfo
