/*
 * Checks the encoding and hashing routines: Z85 against a known vector and its edge digits, and
 * SipHash 2-4 and 1-3 against reference outputs at 64 and 128 bits. It also checks that each run
 * of the shell draws a fresh Z85 bridge key. The fake layer records the key each run hands it, so
 * two runs can be compared.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fake_layer.h"
#include "startup.h"
#include "tray_panel.h"
#include "siphash.h"

namespace {

TEST(Z85, EncodesTheStandardsVector) {
  const std::vector<uint8_t> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(mq::z85_encode(bytes), "HelloWorld");
}

TEST(Z85, EdgeValuesUseFirstAndLastDigits) {
  // Four zero bytes map to five copies of the alphabet's first digit.
  EXPECT_EQ(mq::z85_encode(std::vector<uint8_t>{0, 0, 0, 0}), "00000");
  // 0xffffffff = 82*85^4 + 23*85^3 + 54*85^2 + 12*85 + 0
  EXPECT_EQ(mq::z85_encode(std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff}), "%nSc0");
}

TEST(BridgeKey, EachRunTakesAFresh20CharacterZ85Key) {
  static const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  // One layer serves both runs and keeps each run's key in order.
  mq::fake::FakeLayer layer;
  mq::run(layer, mq::system_os());
  mq::run(layer, mq::system_os());
  ASSERT_EQ(layer.keys.size(), 2u);
  EXPECT_NE(layer.keys[0], layer.keys[1]);
  for (const auto& key : layer.keys) {
    // Z85 gives five characters per four bytes, so 20 characters stand for 16 bytes.
    EXPECT_EQ(key.size(), 20u);
    // Every character must come from the 85-character alphabet above.
    EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
  }
}

// Reference outputs of SipHash with the key 00 01 .. 0f over the messages 00 01 .. (len-1).
constexpr uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;

std::string message(size_t len) {
  std::string m;
  // Byte i of the message is i, so a message of length len runs 00 .. len-1.
  for (size_t i = 0; i < len; ++i) m += char(i);
  return m;
}

TEST(SipHash, TwoFourMatchesReferenceVectorsAcrossBlockBoundaries) {
  const uint64_t expected[] = {0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a, 0x85676696d7fb7e2d,
                               0xcf2794e0277187b7, 0x18765564cd99a68d, 0xcbc9466e58fee3ce, 0xab0200f58b01d137,
                               0x93f5f5799a932462, 0x9e0082df0ba9e4b0, 0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7,
                               0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee, 0xa129ca6149be45e5};
  // Lengths 0 to 15 cover the empty message, a partial first block, exactly one 8-byte block at
  // length 8, and a partial second block.
  for (size_t len = 0; len < std::size(expected); ++len)
    EXPECT_EQ(mq::siphash24_64(k0, k1, message(len)), expected[len]) << "length " << len;
}

// Writes h1 then h2 as little-endian bytes, so the 128-bit result can be compared with a reference
// given as a byte string.
std::string le_bytes(mq::Hash128 h) {
  std::string out;
  for (uint64_t w : {h.h1, h.h2})
    for (int i = 0; i < 8; ++i) out += char((w >> (8 * i)) & 0xff);
  return out;
}

TEST(SipHash, WideOutputMatchesReferenceVectors) {
  const unsigned char two_four[16] = {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6,
                                      0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93};
  const unsigned char one_three[16] = {231, 126, 188, 178, 39, 136, 165, 190, 253, 98, 219, 106, 221, 48, 48, 1};
  // Both wide variants are checked on the empty message only.
  EXPECT_EQ(le_bytes(mq::siphash24_128(k0, k1, "")), std::string(reinterpret_cast<const char*>(two_four), 16));
  EXPECT_EQ(le_bytes(mq::siphash13_128(k0, k1, "")), std::string(reinterpret_cast<const char*>(one_three), 16));
}

}  // namespace
