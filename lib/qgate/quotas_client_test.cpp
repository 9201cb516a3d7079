#include "lib/qgate/quotas_client.h"

#include <gtest/gtest.h>

#include "lib/qgate/conn/status.h"

namespace qgate {
namespace {

TEST(WrapError, NamesTheAnsweringNode) {
  EXPECT_FALSE(WrapError(convoy::Error(), "10.1.2.3:9000"));

  convoy::Error nf = conn::StatusError(conn::kNotFound, "no quota");
  convoy::Error w = WrapError(nf, "10.1.2.3:9000");
  EXPECT_EQ(conn::CodeOf(w), conn::kNotFound);
  EXPECT_EQ(w.Text(), "rpc error: code = NotFound desc = rpc error: code = NotFound desc = no quota remote=10.1.2.3:9000");

  // An error without a status counts as Unknown.
  convoy::Error plain = convoy::Error::New("boom");
  EXPECT_EQ(WrapError(plain, "10.1.2.3:9000").Text(), "rpc error: code = Unknown desc = boom remote=10.1.2.3:9000");

  // No node picked: the error comes back as it was.
  EXPECT_EQ(WrapError(nf, ""), nf);
}

}  // namespace
}  // namespace qgate
