#include "daemon/json_rows.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>

// Whatever bytes a text column holds, the daemon's reply must stay JSON
// that a reader accepts: checked on random byte strings against simdjson.

namespace kestrelon::dbd {
namespace {

// The string that a JSON reader gets back from AppendJsonString's output,
// or nullopt when the output is not a valid JSON string.
std::optional<std::string> ReadBack(const std::string& json) {
  simdjson::dom::parser parser;
  simdjson::dom::element element;
  if (parser.parse(json).get(element) != simdjson::SUCCESS) return std::nullopt;
  std::string_view text;
  if (element.get(text) != simdjson::SUCCESS) return std::nullopt;
  return std::string(text);
}

TEST(JsonRowsTest, RandomBytesAlwaysGiveAValidJsonString) {
  std::mt19937 random(20261215);
  // Bytes drawn mostly from the interesting ranges: controls, quotes,
  // backslashes, ASCII and the lead and continuation bytes of UTF-8.
  const std::string alphabet = std::string("\x00\x01\x1f\"\\/aZ \x7f", 10) +
                               "\x80\x8f\x90\x9f\xa0\xbf\xc0\xc1\xc2\xdf\xe0\xe1\xed\xef\xf0\xf4\xf5\xff";
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<size_t> length(0, 12);
  int valid_inputs = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    for (size_t n = length(random); n > 0; --n) bytes += alphabet[pick(random)];
    std::string json;
    AppendJsonString(json, bytes);
    std::optional<std::string> back = ReadBack(json);
    ASSERT_TRUE(back.has_value()) << "not valid JSON: " << json;
    if (simdjson::validate_utf8(bytes.data(), bytes.size())) {
      ++valid_inputs;
      ASSERT_EQ(*back, bytes) << "valid UTF-8 must come back unchanged: " << json;
    }
  }
  EXPECT_GT(valid_inputs, 1000);  // the valid path was exercised too
}

TEST(JsonRowsTest, InvalidBytesBecomeReplacementCharacters) {
  std::string json;
  AppendJsonString(json, std::string("a\xe2\x82" "b\xf0\x9f\x98\x80", 8));
  EXPECT_EQ(json, "\"a\\ufffd\\ufffdb\xf0\x9f\x98\x80\"");
  EXPECT_EQ(ReadBack(json), "a\xef\xbf\xbd\xef\xbf\xbd" "b\xf0\x9f\x98\x80");
}

TEST(JsonRowsTest, RealsReadBackExactlyAndLookLikeReals) {
  std::mt19937_64 random(42);
  for (int round = 0; round < 5000; ++round) {
    uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (round % 2 == 0) value = static_cast<double>(static_cast<int64_t>(bits % 2000001) - 1000000);
    std::string json;
    AppendJsonReal(json, value);
    if (!std::isfinite(value)) {
      EXPECT_EQ(json, "null");
      continue;
    }
    ASSERT_NE(json.find_first_of(".e"), std::string::npos) << json;
    simdjson::dom::parser parser;
    double back = 0;
    ASSERT_EQ(parser.parse(json).get(back), simdjson::SUCCESS) << json;
    ASSERT_EQ(back, value) << json;
  }
}

}  // namespace
}  // namespace kestrelon::dbd
