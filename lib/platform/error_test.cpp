#include "lib/platform/error.h"

#include <gtest/gtest.h>

namespace convoy {
namespace {

const Error ErrSentinel = Error::New("sentinel");

struct CodeDetail : ErrorDetail {
  explicit CodeDetail(int c) : code(c) {}
  int code;
};

Result<int> parsePositive(int v) {
  if (v <= 0) return Unexpected(Wrap(ErrSentinel, "parse"));
  return v;
}

Result<int> doubled(int v) {
  CONVOY_ASSIGN_OR_RETURN(int n, parsePositive(v));
  return n * 2;
}

Error check(int v) {
  CONVOY_TRY(parsePositive(v));
  return {};
}

TEST(ErrorTest, IdentityThroughThreeLevelsOfWrapping) {
  Error inner = Wrap(ErrSentinel, "level1");
  Error mid = Wrap(inner, "level2");
  Error outer = Error::Make("level3: " + mid.Text(), mid);
  EXPECT_EQ(outer.Text(), "level3: level2: level1: sentinel");
  EXPECT_TRUE(Is(outer, ErrSentinel));
  EXPECT_TRUE(Is(outer, inner));
  EXPECT_FALSE(Is(outer, Error::New("sentinel")));  // same text, other identity
  EXPECT_EQ(RootCause(outer), ErrSentinel);
  EXPECT_TRUE(Is(Error(), Error()));
  EXPECT_FALSE(Is(Error(), ErrSentinel));
}

TEST(ErrorTest, AsFindsDetailAndWrapKeepsKind) {
  Error base = Error::WithKind("bad type", "thrift.protocol", 4)
                   .WithDetail(std::make_shared<CodeDetail>(4));
  Error wrapped = Wrap(Wrap(Wrap(base, "a"), "b"), "c");
  EXPECT_EQ(wrapped.Kind(), "thrift.protocol");
  EXPECT_EQ(wrapped.Code(), 4);
  const CodeDetail* d = As<CodeDetail>(wrapped);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->code, 4);
  EXPECT_EQ(As<CodeDetail>(Error::New("x")), nullptr);
  EXPECT_TRUE(Is(wrapped, base));
}

TEST(ErrorTest, MacrosKeepHappyPathFlat) {
  EXPECT_EQ(doubled(4).value(), 8);
  auto r = doubled(-1);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrSentinel));
  EXPECT_TRUE(check(1).ok());
  EXPECT_EQ(check(0).Text(), "parse: sentinel");
  EXPECT_TRUE(Wrap(Error(), "x").ok());
}

TEST(ErrorTest, StackIsCapturedOnRequest) {
  Error e = Error::New("boom").WithStack();
  EXPECT_FALSE(e.Stack().empty());
  EXPECT_TRUE(Error::New("quiet").Stack().empty());
}

}  // namespace
}  // namespace convoy
