#include "lib/rpc/ext/berrors/berrors.h"

#include <gtest/gtest.h>

#include "lib/rpc/pkg/remote/trans_error.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"

namespace brisk::ext::berrors {
namespace {

namespace re = brisk::rpcerrors;

TEST(BerrorsTest, CodeTable) {
  auto wrappedRetry = re::WithCause(re::ErrRpcTimeout, re::WithCause(re::ErrRetryError, convoy::Error::New("x")));
  auto trans = remote::NewTransErrorWithMsg(1204, "slow");
  struct Case {
    convoy::Error err;
    int code;
    bool known;
  };
  std::vector<Case> cases = {
      {ErrUserCircuitbreak, 122, true},
      {ErrRejectLoadbotRequest, 120, true},
      {ErrForbiddenByDegradation, 104, true},
      {re::ErrServiceCircuitbreak, 101, true},
      {re::ErrInstanceCircuitbreak, 102, true},
      {re::ErrServiceDiscoveryError, 113, true},
      {re::ErrGetConnectionError, 112, true},
      {re::ErrRpcTimeout, 103, true},
      {re::ErrCanceledByBusiness, 123, true},
      {re::ErrTimeoutByBusiness, 124, true},
      {re::ErrRequestForbidden, 115, true},
      {re::ErrRemoteOrNetworkError, 119, true},
      {re::ErrNoMoreInstancesToRetry, 108, true},
      {re::ErrRequestTooFrequent, 121, true},
      {re::ErrRetryError, 110, true},
      {re::ErrToManyConnections, -1, false},
      {re::ErrRequestOverLimit, -1, false},
      {re::ErrForbiddenByCircuitbreaker, -1, false},
      {re::WithCause(re::ErrRpcTimeout, convoy::Error::New("any")), 103, true},
      {re::WithCause(re::ErrRequestForbidden, convoy::Error::New("new cause")), 115, true},
      {wrappedRetry, 110, true},
      {re::WithCause(re::ErrRemoteOrNetworkError, trans), 1204, true},
      {re::WithCause(re::ErrRemoteOrNetworkError, convoy::Error::New("eof")), 119, true},
      {convoy::Error::New("plain"), -1, false},
      {convoy::Error(), -1, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    auto [code, known] = GetErrorCode(cases[i].err);
    EXPECT_EQ(code, cases[i].code) << i << " " << cases[i].err.Text();
    EXPECT_EQ(known, cases[i].known) << i;
  }
  EXPECT_TRUE(isTimeoutError(trans));
  EXPECT_TRUE(isTimeoutError(re::WithCause(re::ErrRemoteOrNetworkError, trans)));
  EXPECT_FALSE(isTimeoutError(re::ErrCanceledByBusiness));
  EXPECT_TRUE(isTimeoutError(re::WithCause(re::ErrRpcTimeout, convoy::Error::New("t"))));
}

}  // namespace
}  // namespace brisk::ext::berrors
