#include "lib/rpc/pkg/acl/acl.h"

#include <gtest/gtest.h>

#include "lib/rpc/pkg/endpoint/endpoint.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"

namespace brisk::acl {
namespace {

using endpoint::Endpoint;
using endpoint::Middleware;

// A middleware that records its name on the way in and out.
Middleware tracing(std::vector<std::string>* log, std::string name) {
  return [=](Endpoint next) -> Endpoint {
    return [=](const convoy::Context& ctx, std::any req, std::any resp) {
      log->push_back(name + ">");
      convoy::Error err = next(ctx, req, resp);
      log->push_back("<" + name);
      return err;
    };
  };
}

TEST(Chain, OrderAndEmpty) {
  std::vector<std::string> log;
  Endpoint inner = [&](const convoy::Context&, std::any, std::any) {
    log.push_back("e");
    return convoy::Error();
  };
  EXPECT_FALSE(endpoint::Chain({tracing(&log, "m1"), tracing(&log, "m2"), tracing(&log, "m3")})(inner)(
      convoy::Background(), {}, {}));
  EXPECT_EQ(log, (std::vector<std::string>{"m1>", "m2>", "m3>", "e", "<m3", "<m2", "<m1"}));

  log.clear();
  endpoint::Chain({})(inner)(convoy::Background(), {}, {});
  EXPECT_EQ(log, std::vector<std::string>{"e"});
  log.clear();
  endpoint::Chain({tracing(&log, "only")})(inner)(convoy::Background(), {}, {});
  EXPECT_EQ(log, (std::vector<std::string>{"only>", "e", "<only"}));
}

TEST(ACLMiddleware, Refusals) {
  convoy::Error own = rpcerrors::WithCause(rpcerrors::ErrRequestForbidden, convoy::Error::New("blocked tenant"));
  int laterRules = 0;
  int reached = 0;
  RejectFunc pass = [](const convoy::Context&, const std::any&) { return convoy::Error(); };
  RejectFunc later = [&](const convoy::Context&, const std::any&) {
    ++laterRules;
    return convoy::Error();
  };
  struct Case {
    const char* name;
    std::vector<RejectFunc> rules;
    std::string wantText;  // "" = the call passes
    convoy::Error wantIdentity;
  } cases[] = {
      {"no rules", {}, "", {}},
      {"all pass", {pass, pass}, "", {}},
      {"plain refusal is wrapped",
       {pass, [](const convoy::Context&, const std::any&) { return convoy::Error::New("denied"); }, later},
       "request forbidden: denied",
       {}},
      {"forbidden refusal comes back unchanged",
       {[&](const convoy::Context&, const std::any&) { return own; }, later},
       "request forbidden: blocked tenant",
       own},
  };
  for (auto& c : cases) {
    laterRules = reached = 0;
    Endpoint next = [&](const convoy::Context&, std::any, std::any) {
      ++reached;
      return convoy::Error();
    };
    convoy::Error err = NewACLMiddleware(c.rules)(next)(convoy::Background(), std::any(1), {});
    if (c.wantText.empty()) {
      EXPECT_FALSE(err) << c.name;
      EXPECT_EQ(reached, 1) << c.name;
      continue;
    }
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Text(), c.wantText) << c.name;
    EXPECT_TRUE(rpcerrors::Is(err, rpcerrors::ErrRequestForbidden)) << c.name;
    if (c.wantIdentity) {
      EXPECT_EQ(err, c.wantIdentity) << c.name;
    }
    EXPECT_EQ(reached, 0) << c.name;
    EXPECT_EQ(laterRules, 0) << c.name;
  }
}

}  // namespace
}  // namespace brisk::acl
