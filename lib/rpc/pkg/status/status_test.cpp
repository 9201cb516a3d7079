#include "lib/rpc/pkg/status/status.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/rpc/pkg/utils/error_match.h"

namespace brisk::status {
namespace {

// A detail message with one text field (field 1), like a wrapped string.
class TextValue final : public Message {
 public:
  explicit TextValue(std::string v = "") : value(std::move(v)) {}
  std::string FullName() const override { return "test.TextValue"; }
  convoy::Result<std::string> Serialize() const override {
    std::string out;
    out += '\x0a';
    out += static_cast<char>(value.size());
    return out + value;
  }
  convoy::Error Parse(std::string_view wire) override {
    if (wire.size() < 2 || wire[0] != '\x0a' || static_cast<size_t>(wire[1]) != wire.size() - 2) {
      return convoy::Error::New("bad TextValue");
    }
    value.assign(wire.substr(2));
    return {};
  }
  std::unique_ptr<Message> New() const override { return std::make_unique<TextValue>(); }
  std::string value;
};

TEST(StatusError, TextAndCodeZero) {
  EXPECT_FALSE(Err(Code::OK, "anything"));
  EXPECT_FALSE(Status().Err());
  convoy::Error e = Err(Code::NotFound, "x");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), "rpc error: code = 5 desc = x");
  EXPECT_EQ(Errorf(Code::Unavailable, "connection %s", "refused").Text(),
            "rpc error: code = 14 desc = connection refused");
}

TEST(StatusError, FromErrorAndMatching) {
  auto [none, okNone] = FromError(convoy::Error());
  EXPECT_TRUE(okNone);
  EXPECT_EQ(none.Code(), Code::OK);
  EXPECT_EQ(none.Message(), "");

  auto [plain, okPlain] = FromError(convoy::Error::New("boom"));
  EXPECT_FALSE(okPlain);
  EXPECT_EQ(plain.Code(), Code::Unknown);
  EXPECT_EQ(plain.Message(), "boom");

  convoy::Error se = Err(Code::PermissionDenied, "no");
  auto [wrapped, okWrapped] = FromError(convoy::Wrap(se, "calling"));
  EXPECT_TRUE(okWrapped);
  EXPECT_EQ(wrapped.Code(), Code::PermissionDenied);
  EXPECT_EQ(wrapped.Message(), "no");
  EXPECT_EQ(Convert(se).Message(), "no");

  EXPECT_TRUE(utils::ErrorIs(Err(Code::Internal, "m"), Err(Code::Internal, "m")));
  EXPECT_TRUE(utils::ErrorIs(convoy::Wrap(Err(Code::Internal, "m"), "ctx"), Err(Code::Internal, "m")));
  EXPECT_FALSE(utils::ErrorIs(Err(Code::Internal, "m"), Err(Code::Internal, "n")));
  EXPECT_FALSE(utils::ErrorIs(Err(Code::Internal, "m"), convoy::Error::New("m")));
}

TEST(Status, AppendMessageAndCopies) {
  Status s = New(Code::Aborted, "a");
  s.AppendMessage("b").AppendMessage("");
  EXPECT_EQ(s.Message(), "a b");
  Status missing;
  missing.AppendMessage("x");
  EXPECT_TRUE(missing.Missing());
  // The error keeps its own copy: later changes to the status do not reach it.
  convoy::Error e = s.Err();
  s.AppendMessage("c");
  EXPECT_EQ(Convert(e).Message(), "a b");
  EXPECT_FALSE(Status().Proto().has_value());
}

TEST(Status, Details) {
  RegisterMessageType(std::make_unique<TextValue>());
  Status base = New(Code::InvalidArgument, "bad");
  TextValue d1("one");
  auto withDetails = base.WithDetails({&d1});
  ASSERT_TRUE(withDetails.has_value());
  EXPECT_TRUE(base.Details().empty());
  auto details = withDetails->Details();
  ASSERT_EQ(details.size(), 1u);
  auto* m = std::get_if<std::shared_ptr<Message>>(&details[0]);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(static_cast<TextValue&>(**m).value, "one");
  EXPECT_EQ(withDetails->Proto()->details[0].type_url, "type.googleapis.com/test.TextValue");

  auto ok = New(Code::OK, "").WithDetails({&d1});
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().Text(), "no error details for status with code OK");

  // An unknown detail type stands as an error in its place.
  StatusProto p{3, "m", {Any{"type.googleapis.com/x.Unknown", "zz"}, withDetails->Proto()->details[0]}};
  auto mixed = FromProto(p).Details();
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<convoy::Error>(mixed[0]));
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<Message>>(mixed[1]));

  // Details take part in matching.
  EXPECT_FALSE(utils::ErrorIs(withDetails->Err(), base.Err()));
  EXPECT_TRUE(utils::ErrorIs(withDetails->Err(), FromProto(*withDetails->Proto()).Err()));
}

TEST(Code, UnmarshalJSON) {
  struct Case {
    std::string in;
    bool ok;
    Code want;
    std::string err;
  } cases[] = {
      {"13", true, Code::Internal, ""},
      {"0", true, Code::OK, ""},
      {"16", true, Code::Unauthenticated, ""},
      {"\"INTERNAL\"", true, Code::Internal, ""},
      {"\"CANCELLED\"", true, Code::Canceled, ""},
      {"null", true, Code::DataLoss, ""},  // unchanged from the starting value
      {"17", false, {}, "invalid code: '\\x11'"},
      {"65", false, {}, "invalid code: 'A'"},
      {"\"internal\"", false, {}, "invalid code: \"\\\"internal\\\"\""},
      {"\" INTERNAL\"", false, {}, "invalid code: \"\\\" INTERNAL\\\"\""},
      {"-1", false, {}, "invalid code: \"-1\""},
      {"4294967296", false, {}, "invalid code: \"4294967296\""},
  };
  for (const auto& c : cases) {
    Code code = Code::DataLoss;
    convoy::Error err = UnmarshalJSON(&code, c.in);
    if (c.ok) {
      EXPECT_FALSE(err) << c.in << ": " << err.Text();
      EXPECT_EQ(code, c.want) << c.in;
    } else {
      ASSERT_TRUE(err) << c.in;
      EXPECT_EQ(err.Text(), c.err) << c.in;
      EXPECT_EQ(code, Code::DataLoss) << c.in;
    }
  }
  EXPECT_EQ(UnmarshalJSON(nullptr, "1").Text(), "nil receiver passed to UnmarshalJSON");
  EXPECT_FALSE(UnmarshalJSON(nullptr, "null"));
  EXPECT_EQ(CodeString(Code::Unavailable), "Unavailable");
  EXPECT_EQ(CodeString(static_cast<Code>(20)), "Code(20)");
}

#ifdef CONVOY_PROTOC
// protoc is the independent encoder: our bytes must equal its bytes.
std::string protocEncode(const std::string& text) {
  // The text goes through a file in a private directory; protoc runs from an
  // argument vector, never through a shell.
  char dirTmpl[] = "/tmp/convoy-status-XXXXXX";
  const char* dir = ::mkdtemp(dirTmpl);
  EXPECT_NE(dir, nullptr);
  if (dir == nullptr) return {};
  std::string in = std::string(dir) + "/status_in.txt";
  FILE* f = std::fopen(in.c_str(), "wb");
  EXPECT_NE(f, nullptr) << in;
  if (f == nullptr) return {};
  EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
  std::fclose(f);

  int inFd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  int pipeFds[2];
  EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inFd, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  std::string includeDir = STATUS_TESTDATA;
  std::string protoFile = includeDir + "/status.proto";
  std::vector<std::string> args = {CONVOY_PROTOC, "--encode=google.rpc.Status", "-I", includeDir, protoFile};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, CONVOY_PROTOC, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  ::close(inFd);
  EXPECT_EQ(rc, 0) << "cannot start " << CONVOY_PROTOC;
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::filesystem::remove_all(dir);
  return out;
}

TEST(StatusProto, MatchesProtoc) {
  struct Case {
    StatusProto proto;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{5, "x", {}}, "code: 5 message: \"x\""},
      {{-3, "", {}}, "code: -3"},
      {{14, std::string(200, 'm'), {}}, "code: 14 message: \"" + std::string(200, 'm') + "\""},
      {{3, "bad", {Any{"type.googleapis.com/a.B", std::string("\x01\x02", 2)}, Any{"", ""}}},
       "code: 3 message: \"bad\" details { type_url: \"type.googleapis.com/a.B\" value: \"\\001\\002\" } details {}"},
  };
  for (const auto& c : cases) {
    std::string ours = EncodeStatus(c.proto);
    EXPECT_EQ(ours, protocEncode(c.text)) << c.text;
    auto back = DecodeStatus(ours);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, c.proto) << c.text;
  }
}
#endif

TEST(StatusProto, DecodeRefusesTruncatedInput) {
  std::string wire = EncodeStatus({3, "message", {Any{"t", "v"}}});
  for (size_t cut = 1; cut < wire.size(); ++cut) {
    auto got = DecodeStatus(std::string_view(wire).substr(0, cut));
    // A cut on a field boundary is a shorter valid status; any other is an error.
    if (got.has_value()) {
      EXPECT_NE(*got, (StatusProto{3, "message", {Any{"t", "v"}}}));
    }
  }
  EXPECT_FALSE(DecodeStatus("\x12\xff\xff\xff\xff\x0f").has_value());  // length past the end
}

}  // namespace
}  // namespace brisk::status
