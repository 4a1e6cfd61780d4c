/*
 * Checks the length header placed in front of each payload. The header stores the length least
 * significant byte first, and EncodeFrame writes that header and then the payload bytes into one
 * buffer.
 */
#include "src/agent/frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrelon::agent {
namespace {

// Encodes into a local buffer and copies it out, so the tests can compare plain strings.
std::string HeaderBytes(uint32_t length) {
  char header[kFrameHeaderSize];
  EncodeFrameHeader(length, header);
  return std::string(header, kFrameHeaderSize);
}

TEST(FrameHeaderTest, LeastSignificantByteFirst) {
  struct Case {
    uint32_t length;
    std::string bytes;
  } cases[] = {
      {0, std::string("\x00\x00\x00\x00", 4)},          {0x82, std::string("\x82\x00\x00\x00", 4)},
      {0xFF, std::string("\xff\x00\x00\x00", 4)},       {0x100, std::string("\x00\x01\x00\x00", 4)},
      {0x01020304, std::string("\x04\x03\x02\x01", 4)}, {0x80000000u, std::string("\x00\x00\x00\x80", 4)},
      {0xFFFFFFFFu, std::string("\xff\xff\xff\xff", 4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HeaderBytes(c.length), c.bytes) << c.length;
    EXPECT_EQ(DecodeFrameHeader(c.bytes.data()), c.length) << c.length;
  }
}

// Every power of two and its neighbours, so that each byte of the header
// and each carry between bytes takes part.
TEST(FrameHeaderTest, RoundTripsOverPowersOfTwoAndTheirNeighbours) {
  // uint64_t keeps 1 << 31 plus one from overflowing. At bit 0, power - 1 repeats 0, which is
  // harmless.
  std::vector<uint32_t> lengths = {0, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (int bit = 0; bit < 32; ++bit) {
    uint64_t power = uint64_t{1} << bit;
    for (uint64_t value : {power - 1, power, power + 1}) lengths.push_back(static_cast<uint32_t>(value));
  }
  for (uint32_t length : lengths) {
    EXPECT_EQ(DecodeFrameHeader(HeaderBytes(length).data()), length) << length;
  }
}

// 255 and 256 cross from one header byte into two. 70000 is above 65535, so it needs the third
// byte.
TEST(EncodeFrameTest, HeaderThenPayloadInOneBuffer) {
  const std::string payloads[] = {
      "",
      "ok",
      std::string("a\0b\xff", 4),  // the payload is bytes, not a C string
      std::string(130, 'q'),
      std::string(255, 'x'),
      std::string(256, 'y'),
      std::string(70000, 'z'),
  };
  for (const std::string& payload : payloads) {
    std::string frame = EncodeFrame(payload);
    ASSERT_EQ(frame.size(), kFrameHeaderSize + payload.size());
    // The header must hold the payload length, not the length of the whole frame.
    EXPECT_EQ(DecodeFrameHeader(frame.data()), payload.size());
    EXPECT_EQ(frame.substr(kFrameHeaderSize), payload);
  }
}

}  // namespace
}  // namespace kestrelon::agent
