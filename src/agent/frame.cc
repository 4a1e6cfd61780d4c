/*
 * Writes and reads the 4-byte frame header, least significant byte first, so a length of 300
 * becomes 2C 01 00 00. EncodeFrame puts that header and the payload into one buffer.
 */
#include "src/agent/frame.h"

namespace kestrelon::agent {

void EncodeFrameHeader(uint32_t length, char out[kFrameHeaderSize]) {
  for (size_t i = 0; i < kFrameHeaderSize; ++i) out[i] = static_cast<char>((length >> (8 * i)) & 0xff);
}

uint32_t DecodeFrameHeader(const char header[kFrameHeaderSize]) {
  uint32_t length = 0;
  for (size_t i = 0; i < kFrameHeaderSize; ++i) {
    // The unsigned char cast keeps a byte such as 0xff at 255 instead of sign-extending it.
    length |= static_cast<uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
  }
  return length;
}

std::string EncodeFrame(std::string_view payload) {
  std::string frame(kFrameHeaderSize + payload.size(), '\0');
  EncodeFrameHeader(static_cast<uint32_t>(payload.size()), frame.data());
  frame.replace(kFrameHeaderSize, payload.size(), payload);
  return frame;
}

}  // namespace kestrelon::agent
