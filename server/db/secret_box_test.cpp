// Sealing of credential columns: round trips, legacy plain values, and
// values that were changed or sealed under another key.
#include "server/db/secret_box.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace convoy::server::db {
namespace {

SecretBox box(unsigned char fill) {
  std::array<unsigned char, SecretBox::kKeySize> k{};
  k.fill(fill);
  return SecretBox(k);
}

TEST(SecretBox, SealsAndOpens) {
  auto b = box(1);
  for (std::string plain : {std::string("sk-123"), std::string(1000, 'x'), std::string("\0\xff", 2)}) {
    auto sealed = b.Seal(plain);
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(SecretBox::IsSealed(*sealed));
    EXPECT_EQ(sealed->find(plain), std::string::npos);
    EXPECT_NE(*sealed, *b.Seal(plain));  // a fresh nonce each time
    EXPECT_EQ(*b.Open(*sealed), plain);
  }
  EXPECT_EQ(*b.Seal(""), "");
  EXPECT_EQ(*b.Open("plain value from before"), "plain value from before");
}

TEST(SecretBox, RefusesChangedOrForeignValues) {
  auto sealed = *box(1).Seal("secret");
  EXPECT_FALSE(box(2).Open(sealed));
  std::string changed = sealed;
  changed[10] = changed[10] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(box(1).Open(changed));
  EXPECT_FALSE(box(1).Open("enc1:not-base64!"));
  EXPECT_FALSE(box(1).Open("enc1:AAAA"));
}

TEST(SecretBox, KeyFileIsPrivateAndStable) {
  auto dir = std::filesystem::temp_directory_path() / ("secret-box-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "store.key").string();
  auto a = SecretBox::FromKeyFile(path);
  ASSERT_TRUE(a) << a.error().Text();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  auto b = SecretBox::FromKeyFile(path);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b->Open(*a->Seal("k")), "k");
  std::filesystem::resize_file(path, 5);
  EXPECT_FALSE(SecretBox::FromKeyFile(path));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace convoy::server::db
