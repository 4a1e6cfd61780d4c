/*
 * Checks both MD5 entry points, Md5OfBytes on memory and Md5OfFile on a path, against known
 * digests. It also covers a file larger than one read block, a symbolic link, and the error text
 * for paths that cannot be read. Every file is created inside a TempDir, and the digests are
 * compared as lowercase hex strings.
 */
#include "src/support/md5.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace kestrelon::support {
namespace {

// One input paired with its expected digest as lowercase hex.
struct Vector {
  const char* input;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Vector kRfc1321Vectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Test, Rfc1321VectorsFromBytes) {
  for (const Vector& v : kRfc1321Vectors) {
    Result<std::string> digest = Md5OfBytes(v.input);
    ASSERT_TRUE(digest.ok()) << digest.error().text();
    EXPECT_EQ(digest.value(), v.digest) << v.input;
  }
}

// Each vector is written to the same path, replacing the previous content, so each round hashes
// only that vector. The empty input therefore checks an empty file.
TEST(Md5Test, Rfc1321VectorsFromFiles) {
  testing::TempDir dir;
  for (const Vector& v : kRfc1321Vectors) {
    std::string path = dir.Join("vector");
    testing::WriteFile(path, v.input);
    Result<std::string> digest = Md5OfFile(path);
    ASSERT_TRUE(digest.ok()) << digest.error().text();
    EXPECT_EQ(digest.value(), v.digest) << v.input;
  }
}

TEST(Md5Test, FileLargerThanOneReadBlock) {
  // Three full MiB and a partial block, so the digest spans several reads.
  std::string content(3 * 1024 * 1024 + 123, '\0');
  // The bytes come from a formula over the index, so the file needs no fixture and differs from
  // block to block. The modulus 251 keeps each value below 251.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / 1000) % 251);
  testing::TempDir dir;
  std::string path = dir.Join("big.bin");
  testing::WriteFile(path, content);
  Result<std::string> digest = Md5OfFile(path);
  ASSERT_TRUE(digest.ok()) << digest.error().text();
  EXPECT_EQ(digest.value(), "55fe0a94a8a19e8b0b0ef4fc19060e4a");
  // Hashing the same content in memory shows that the multi-read file path and the byte path give
  // the same digest.
  EXPECT_EQ(digest.value(), Md5OfBytes(content).value());
}

// Md5OfFile follows the link, so the digest is that of the target's three bytes, the same as the
// abc vector.
TEST(Md5Test, LinkIsReadThrough) {
  testing::TempDir dir;
  testing::WriteFile(dir.Join("target"), "abc");
  ASSERT_EQ(::symlink(dir.Join("target").c_str(), dir.Join("link").c_str()), 0);
  Result<std::string> digest = Md5OfFile(dir.Join("link"));
  ASSERT_TRUE(digest.ok()) << digest.error().text();
  EXPECT_EQ(digest.value(), "900150983cd24fb0d6963f7d28e17f72");
}

// Errors read as "<operation> <path>: <reason>". A missing path fails at open and counts as
// IsNotExist. A directory opens but fails at read. A dangling link fails at open and names the
// link's own path.
TEST(Md5Test, ReadFailures) {
  testing::TempDir dir;
  std::string missing = dir.Join("missing");
  Result<std::string> absent = Md5OfFile(missing);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().text(), "open " + missing + ": no such file or directory");
  EXPECT_TRUE(absent.error().IsNotExist());

  testing::MakeDirs(dir.Join("sub"));
  Result<std::string> directory = Md5OfFile(dir.Join("sub"));
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().text(), "read " + dir.Join("sub") + ": is a directory");

  ASSERT_EQ(::symlink(missing.c_str(), dir.Join("dangling").c_str()), 0);
  Result<std::string> dangling = Md5OfFile(dir.Join("dangling"));
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error().text(), "open " + dir.Join("dangling") + ": no such file or directory");
}

}  // namespace
}  // namespace kestrelon::support
