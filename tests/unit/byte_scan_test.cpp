#include <string>

#include <gtest/gtest.h>

#include "results/byte_scan.hpp"

namespace quenvale {
namespace {

bool csv_special(unsigned char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }
bool json_special(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Every byte value at every place of the first two words and the tail, among
// plain bytes that sit next to each special range (0x20, 0x7f, 0x80, 0xff).
TEST(ByteScan, FindsTheFirstSpecialByteWhereverItIs) {
  const std::string filler =
      "a \x7f\x80\xff"
      "b!#";
  for (int value = 0; value < 256; ++value) {
    const auto c = static_cast<unsigned char>(value);
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text;
      while (text.size() < 19) text += filler;
      text.resize(19);
      text[at] = static_cast<char>(c);
      EXPECT_EQ(find_csv_special(text), csv_special(c) ? at : text.size()) << value << " at " << at;
      EXPECT_EQ(find_json_special(text), json_special(c) ? at : text.size())
          << value << " at " << at;
    }
  }
  EXPECT_EQ(find_csv_special(""), 0u);
  EXPECT_EQ(find_json_special(std::string("x\"y\\")), 1u);
  EXPECT_EQ(find_csv_special(std::string("abcdefgh\nabcdefg,")), 8u);
}

}  // namespace
}  // namespace quenvale
