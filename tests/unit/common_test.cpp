#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include "common/error.hpp"
#include "common/packed_strings.hpp"
#include "common/text.hpp"
#include "platform/paths.hpp"
#include "platform/system_error.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

TEST(Error, RendersChainOutermostFirst) {
  Error error = platform::system_error(ENOENT)
                    .context("Não foi possível abrir o arquivo.")
                    .context("Falha ao calcular hash de: a/b.txt");
  EXPECT_EQ(error.render(),
            "Falha ao calcular hash de: a/b.txt: Não foi possível abrir o arquivo.: " +
                testing::os_text("No such file or directory (os error 2)", 2));
  EXPECT_EQ(error.message(), "Falha ao calcular hash de: a/b.txt");
  EXPECT_EQ(Error("só").render(), "só");
}

TEST(ErrorReport, IsTheChainOnALineOfItsOwnAfterAnEmptyLine) {
  EXPECT_EQ(error_report(Error("causa").context("contexto")), "\nERRO: contexto: causa\n");
}

TEST(Text, LossyUtf8ReplacesEachMaximalSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"ação", "ação"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\xE2\x82", "\uFFFD"},                  // truncated sequence: one subpart
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong: each byte
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

// What ICU's full lower-casing gives, without the ASCII fast path.
std::string icu_lower(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &status);
  std::string out(text.size() * 3 + 4, '\0');
  const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()),
                                         text.data(), static_cast<int32_t>(text.size()), &status);
  ucasemap_close(map);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(Text, LowerCaseFastPathForAsciiAgreesWithIcu) {
  std::string every_ascii;
  for (int c = 1; c < 0x80; ++c) every_ascii.push_back(static_cast<char>(c));
  const std::string cases[] = {
      every_ascii,
      "README.TXT",
      "File10_Z",
      "a",
      "",
      // Not ASCII, so not the fast path: the results must still be ICU's.
      "ÁGUA",
      "ΟΔΟΣ",
      "\u0130stanbul",
      "Straße.TXT",
      "ǅemal",
  };
  for (const std::string& text : cases) EXPECT_EQ(to_lower(text), icu_lower(text)) << text;
  EXPECT_TRUE(is_ascii(every_ascii));
  EXPECT_FALSE(is_ascii("caf\u00E9"));
  EXPECT_FALSE(is_ascii("\x80"));
}

// Entries of any length, empty ones too, come back whole, each followed by the
// NUL that lets the system take it without a copy.
TEST(PackedStrings, KeepsEveryEntryWholeAndTerminated) {
  platform::PackedPaths list;
  const std::vector<platform::NativeString> entries = {
      testing::native("a"), {}, testing::native("dir/b.txt"), {}, testing::native("ç")};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i % 2 == 0) {
      list.push_back(entries[i]);
    } else {
      list.begin_entry().append(entries[i]);
      list.end_entry();
    }
  }
  ASSERT_EQ(list.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(platform::NativeString(list[i]), entries[i]) << i;
    EXPECT_EQ(list.path(i).c_str()[entries[i].size()], platform::NativeChar{}) << i;
  }
}

// The run's list grows while workers read what was handed to them: entries
// keep their place and text however far the list grows, across blocks of the
// index and chunks of text, and a reader never sees a torn entry.
TEST(PathList, EntriesStayWholeAndInPlaceWhileTheListGrows) {
  const auto name = [](std::size_t i) {
    return testing::native("dir/" + std::string(i % 300, 'x') + std::to_string(i));
  };
  constexpr std::size_t COUNT = 20'000;
  platform::PathList list;
  std::atomic<std::size_t> published{0};
  std::thread reader([&] {
    for (std::size_t seen = 0; seen < COUNT;) {
      const std::size_t ready = published.load(std::memory_order_acquire);
      for (; seen < ready; ++seen) {
        const platform::PathView path = list.path(seen);
        ASSERT_EQ(platform::NativeString(path.native()), name(seen));
        ASSERT_EQ(path.c_str()[path.native().size()], platform::NativeChar{});
      }
    }
  });
  list.push_back(name(0));
  const platform::NativeChar* first = list.path(0).c_str();
  published.store(1, std::memory_order_release);
  for (std::size_t i = 1; i < COUNT; ++i) {
    list.push_back(name(i));
    published.store(i + 1, std::memory_order_release);
  }
  reader.join();
  EXPECT_EQ(list.size(), COUNT);
  EXPECT_EQ(list.path(0).c_str(), first);
  list.push_back({});
  EXPECT_EQ(list[COUNT], platform::NativeView());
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
