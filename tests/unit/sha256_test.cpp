/*
 * Compares SHA-256 digests with known values, both through the one-call sha256_of and through a
 * Sha256 object fed in pieces. The object goes through begin, update and finish for each input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/sha256.h"

namespace zds {
namespace {

// A missing digest becomes text that is not hexadecimal, so the comparison fails readably.
std::string hex(const std::optional<Sha256Digest>& digest) {
  if (!digest) return "(failed)";
  static const char* const DIGITS = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : *digest) {
    text.push_back(DIGITS[byte >> 4]);
    text.push_back(DIGITS[byte & 15]);
  }
  return text;
}

TEST(Sha256, MatchesThePublishedTestVectors) {
  EXPECT_EQ(hex(sha256_of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room for the padding and length in one 64-byte block, so a second
  // block is needed.
  EXPECT_EQ(hex(sha256_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, OneHasherReusedAcrossInputsFedInChunks) {
  // A million 'a's in 64 KiB chunks and a ragged last one, after an unfinished earlier input.
  Sha256 hasher;
  ASSERT_TRUE(hasher.begin());
  ASSERT_TRUE(hasher.update("left unfinished", 15));
  const std::string chunk(65'536, 'a');
  // Starting again drops the 15 bytes above; otherwise they would change the digest.
  ASSERT_TRUE(hasher.begin());
  std::size_t left = 1'000'000;
  // Fifteen full chunks make 983,040 bytes, and the last piece has 16,960.
  while (left > 0) {
    const std::size_t count = std::min(left, chunk.size());
    ASSERT_TRUE(hasher.update(chunk.data(), count));
    left -= count;
  }
  EXPECT_EQ(hex(hasher.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_FALSE(hasher.finish());  // finished: nothing until the next begin
  ASSERT_TRUE(hasher.begin());
  ASSERT_TRUE(hasher.update("abc", 3));
  EXPECT_EQ(hex(hasher.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace zds
