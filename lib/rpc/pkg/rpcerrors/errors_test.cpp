#include "lib/rpc/pkg/rpcerrors/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "lib/platform/format.h"
#include "lib/rpc/pkg/rpcerrors/biz_status.h"
#include "lib/rpc/pkg/rpcerrors/err_chain.h"

namespace brisk::rpcerrors {
namespace {

TEST(DetailedError, Texts) {
  convoy::Error cause = convoy::Error::New("c");
  struct Case {
    convoy::Error err;
    std::string want;
  } cases[] = {
      {WithCause(ErrRpcTimeout, {}), "rpc timeout"},
      {WithCause(ErrRpcTimeout, cause), "rpc timeout: c"},
      {WithCauseAndExtraMsg(ErrRpcTimeout, cause, "r"), "rpc timeout[r]: c"},
      {WithCauseAndExtraMsg(ErrRpcTimeout, {}, "r"), "rpc timeout[r]"},
      {WithCauseAndStack(ErrPanic, cause, "frame1\nframe2"), "panic: c"},
      {WithExtraMsg(WithCause(ErrRetryError, cause), "retried 2"), "retry error[retried 2]: c"},
      {ErrOperationNotSupported, "internal exception: operation not supported"},
      {ErrToManyConnections, "request over limit: to many connections"},
      {ErrServiceCircuitbreak, "forbidden by circuitbreaker: service circuitbreak"},
      {ErrNoInstanceAvailable, "service discovery error: no instance available"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.Text(), c.want);
  EXPECT_EQ(Stack(WithCauseAndStack(ErrPanic, cause, "frame1\nframe2")), "frame1\nframe2");
  EXPECT_EQ(ErrorType(ErrToManyConnections), ErrRequestOverLimit);
  EXPECT_EQ(ErrorType(ErrPanic), ErrPanic);
  EXPECT_FALSE(ErrorType(cause));
}

TEST(DetailedError, Format) {
  convoy::Error inner = WithCauseAndExtraMsg(ErrGetConnectionError, convoy::Error::New("refused"), "x");
  convoy::Error outer = WithCause(ErrRetryError, inner);
  EXPECT_EQ(Format(outer, 'v', true), "retry error: get connection error[x]: refused");
  EXPECT_EQ(Format(outer, 'v'), outer.Text());
  EXPECT_EQ(Format(outer, 's'), outer.Text());
  EXPECT_EQ(Format(outer, 'q'), outer.Text());
  EXPECT_EQ(Format(outer, 'd'), "");
}

TEST(DetailedError, Matching) {
  convoy::Error timeout = WithCause(ErrRpcTimeout, convoy::Error::New("slow"));
  convoy::Error nested = WithCause(ErrRetryError, WithCause(ErrGetConnectionError, timeout));
  struct Case {
    const char* name;
    convoy::Error err, target;
    bool want;
  } cases[] = {
      {"detailed matches its basic", timeout, ErrRpcTimeout, true},
      {"through a plain wrapper", convoy::Wrap(timeout, "call"), ErrRpcTimeout, true},
      {"through nested causes", nested, ErrRpcTimeout, true},
      {"nested matches each basic", nested, ErrGetConnectionError, true},
      {"nested matches its own basic", nested, ErrRetryError, true},
      {"fixed matches itself", convoy::Wrap(ErrNoDestAddress, "dial"), ErrNoDestAddress, true},
      {"fixed matches its basic", ErrNoDestAddress, ErrInternalException, true},
      {"twin detailed errors differ", WithCause(ErrInternalException, convoy::Error::New("no dest address")),
       ErrNoDestAddress, false},
      {"business timeout is no rpc timeout", ErrTimeoutByBusiness, ErrRpcTimeout, false},
      {"business cancel is no rpc timeout", WithCause(ErrCanceledByBusiness, {}), ErrRpcTimeout, false},
      {"text is not identity", convoy::Error::New("rpc timeout"), ErrRpcTimeout, false},
  };
  for (const auto& c : cases) EXPECT_EQ(rpcerrors::Is(c.err, c.target), c.want) << c.name;
}

TEST(DetailedError, TimeoutQueriesAndClassifiers) {
  convoy::Error sysTimeout = SyscallError("read", ETIMEDOUT);
  convoy::Error connTimeout = WithCause(ErrGetConnectionError, sysTimeout);
  EXPECT_TRUE(Timeout(connTimeout));
  EXPECT_FALSE(IsTimeoutError(connTimeout));  // no checker: only ErrRpcTimeout counts
  EXPECT_FALSE(Timeout(WithCause(ErrGetConnectionError, SyscallError("read", ECONNREFUSED))));
  EXPECT_FALSE(Timeout(WithCause(ErrGetConnectionError, convoy::Wrap(sysTimeout, "dial"))));
  EXPECT_TRUE(Timeout(ErrRpcTimeout));
  EXPECT_FALSE(Timeout(ErrTimeoutByBusiness));
  EXPECT_FALSE(Timeout(ErrCanceledByBusiness));
  EXPECT_TRUE(IsTimeoutError(convoy::Wrap(WithCause(ErrRpcTimeout, {}), "x")));

  SetTimeoutChecker([](const convoy::Error& e) { return e.Text() == "custom"; });
  EXPECT_TRUE(IsTimeoutError(convoy::Error::New("custom")));
  EXPECT_FALSE(IsTimeoutError(ErrRpcTimeout));  // the checker's answer alone
  SetTimeoutChecker(nullptr);

  convoy::Error detailed = WithCause(ErrRpcTimeout, {});
  EXPECT_TRUE(IsBriskError(detailed));
  EXPECT_TRUE(IsBriskError(ErrPanic));
  EXPECT_FALSE(IsBriskError(convoy::Wrap(detailed, "wrapped")));
  EXPECT_FALSE(IsBriskError(convoy::Error::New("plain")));
}

TEST(BizStatusError, MessagesExtrasAndLookup) {
  auto b = NewBizStatusError(1001, "a");
  b->AppendBizMessage("b");
  b->AppendBizMessage("");
  EXPECT_EQ(b->BizMessage(), "a b");
  auto empty = NewBizStatusError(1, "");
  empty->AppendBizMessage("b");
  EXPECT_EQ(empty->BizMessage(), " b");
  EXPECT_FALSE(b->BizExtra().has_value());
  b->SetBizExtra("k", "v");
  EXPECT_EQ(b->BizExtra()->at("k"), "v");
  EXPECT_EQ(b->Error(), "biz error: code=1001, msg=a b");

  convoy::Error err = AsError(b);
  EXPECT_EQ(err.Text(), "biz error: code=1001, msg=a b");
  // Found as the cause of a detailed error, and through wrapping.
  auto [found, ok] = FromBizStatusError(convoy::Wrap(WithCause(ErrBizError, err), "handler"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(found.get(), b.get());
  EXPECT_FALSE(FromBizStatusError(convoy::Error()).second);
  EXPECT_FALSE(FromBizStatusError(convoy::Error::New("x")).second);
  // A plain business error carries no RPC status.
  EXPECT_FALSE(status::FromError(err).second);
}

TEST(BizStatusError, GRPCVariantKeepsItsStatus) {
  auto iface = NewGRPCBizStatusErrorWithExtra(7, "m", {{"k", "v"}});
  auto* g = dynamic_cast<GRPCBizStatusError*>(iface.get());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Error(), "biz error: code=7, msg=m");
  status::Status first = g->GRPCStatus();
  EXPECT_EQ(first.Code(), status::Code::Internal);
  EXPECT_EQ(first.Message(), "m");
  g->AppendBizMessage("later");
  EXPECT_EQ(g->GRPCStatus().Message(), "m");  // the kept status
  g->SetGRPCStatus(status::New(status::Code::NotFound, "nf"));
  auto [st, ok] = status::FromError(convoy::Wrap(AsError(iface), "x"));
  EXPECT_TRUE(ok);
  EXPECT_EQ(st.Code(), status::Code::NotFound);
}

TEST(ErrChain, Texts) {
  ErrChain none;
  EXPECT_FALSE(none.HasError());
  EXPECT_EQ(none.Error(), "");
  EXPECT_FALSE(none.ToError());

  ErrChain one;
  one.Append(convoy::Error::New("a"));
  EXPECT_TRUE(one.HasError());
  EXPECT_EQ(one.Error(), "a");

  ErrChain two;
  two.Append(convoy::Error::New("a"));
  two.Append(ErrRpcTimeout);
  EXPECT_EQ(two.Error(), "a | rpc timeout");
  two.UseSeparator(", ");
  EXPECT_EQ(two.Error(), "a, rpc timeout");
  convoy::Error joined = two.ToError();
  EXPECT_EQ(joined.Text(), "a, rpc timeout");
  EXPECT_FALSE(rpcerrors::Is(joined, ErrRpcTimeout));  // the chain wraps none of its errors
  ASSERT_NE(convoy::As<ErrChainDetail>(joined), nullptr);
  EXPECT_EQ(convoy::As<ErrChainDetail>(joined)->errs.size(), 2u);
}

}  // namespace
}  // namespace brisk::rpcerrors
