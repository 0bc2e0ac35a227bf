#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

TEST(Error, RendersChainOutermostFirst) {
  Error error = Error::from_os(ENOENT).context("Não foi possível abrir o arquivo.").context(
      "Falha ao calcular hash de: a/b.txt");
  EXPECT_EQ(error.render(),
            "Falha ao calcular hash de: a/b.txt: Não foi possível abrir o arquivo.: " +
                testing::os_text("No such file or directory (os error 2)", 2));
  EXPECT_EQ(error.message(), "Falha ao calcular hash de: a/b.txt");
  EXPECT_EQ(Error("só").render(), "só");
}

TEST(Text, LossyUtf8ReplacesEachMaximalSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"ação", "ação"},
      {"a\xFF" "b", "a\uFFFD" "b"},
      {"\xE2\x82", "\uFFFD"},               // truncated sequence: one subpart
      {"\xC0\xAF", "\uFFFD\uFFFD"},         // overlong: each byte
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"}, // surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t2\r\n"), "2");
  EXPECT_EQ(trim_white_space("\u00A0\u3000a b\u2029"), "a b");
  EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx");  // zero width space is not White_Space
  EXPECT_EQ(trim_white_space(" \t "), "");
}

TEST(Text, LowerCaseIsTheFullMapping) {
  EXPECT_EQ(to_lower("NÃO"), "não");
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(to_lower("\u0130"), "i\u0307");
  EXPECT_EQ(to_lower("File10.TXT"), "file10.txt");
}

}  // namespace
}  // namespace quenvale
