#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrelon::agent {

// A frame on the database socket: a 4-byte length, least significant byte
// first, then that many bytes of payload. The header does not count itself.
inline constexpr size_t kFrameHeaderSize = 4;

// Header and payload in one buffer, so that a request goes out in one write.
// The payload must fit in 32 bits.
std::string EncodeFrame(std::string_view payload);

void EncodeFrameHeader(uint32_t length, char out[kFrameHeaderSize]);
uint32_t DecodeFrameHeader(const char header[kFrameHeaderSize]);

}  // namespace kestrelon::agent
