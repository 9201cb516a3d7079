#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"

#include <gtest/gtest.h>

namespace brisk::perrors {
namespace {

TEST(ProtocolErrors, ConstructorsKeepOrMakeTheKind) {
  EXPECT_FALSE(NewProtocolError({}));
  EXPECT_FALSE(NewProtocolErrorWithErrMsg({}, "x"));

  convoy::Error plain = convoy::Error::New("boom");
  convoy::Error p = NewProtocolError(plain);
  EXPECT_TRUE(IsProtocolError(p));
  EXPECT_EQ(TypeId(p), UnknownProtocolError);
  EXPECT_EQ(p.Text(), "boom");
  EXPECT_TRUE(convoy::Is(p, plain));

  convoy::Error already = NewProtocolErrorWithType(InvalidData, "short");
  EXPECT_EQ(NewProtocolError(already), already);
  convoy::Error kept = NewProtocolErrorWithErrMsg(already, "other text");
  EXPECT_EQ(kept, already);
  EXPECT_EQ(kept.Text(), "short");

  convoy::Error withMsg = NewProtocolErrorWithErrMsg(plain, "decode failed");
  EXPECT_EQ(withMsg.Text(), "decode failed");
  EXPECT_TRUE(convoy::Is(withMsg, plain));
  EXPECT_EQ(TypeId(NewProtocolErrorWithMsg("m")), UnknownProtocolError);
  EXPECT_EQ(InvalidDataLength().Text(), "Invalid data length");
  EXPECT_EQ(TypeId(InvalidDataLength()), InvalidData);
}

TEST(ProtocolErrors, PrependKeepsFamilyAndTypeThroughLayers) {
  convoy::Error inner = NewThriftProtocolException(DepthLimit, "depth limit exceeded");
  convoy::Error outer = Prepend("*m.B read field 1 'x' error: ", Prepend("*m.A read field 2 'y' error: ", inner));
  EXPECT_EQ(outer.Text(), "*m.B read field 1 'x' error: *m.A read field 2 'y' error: depth limit exceeded");
  EXPECT_TRUE(IsThriftProtocolException(outer));
  EXPECT_FALSE(IsProtocolError(outer));
  EXPECT_EQ(TypeId(outer), DepthLimit);
  EXPECT_TRUE(convoy::Is(outer, inner));

  convoy::Error plain = Prepend("ctx: ", convoy::Error::New("x"));
  EXPECT_EQ(plain.Text(), "ctx: x");
  EXPECT_EQ(TypeId(plain), -1);
  EXPECT_FALSE(Prepend("ctx: ", {}));
}

}  // namespace
}  // namespace brisk::perrors
