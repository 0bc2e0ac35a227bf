#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "results/json_lines.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

namespace fs = std::filesystem;
using testing::error_messages;
using testing::ScopedTempDir;
using testing::write_file;

const std::string MD5 = "d41d8cd98f00b204e9800998ecf8427e";

std::string record_line(std::string_view display) {
  std::string line;
  append_json_record(line, MD5, "MD5", display);
  return line;
}

TEST(JsonLines, RecordIsOneCompactObjectInFieldOrder) {
  EXPECT_EQ(
      record_line("relatorio.txt"),
      "{\"hash\":\"" + MD5 + "\",\"algorithm\":\"MD5\",\"file_display\":\"relatorio.txt\"}\n");
}

TEST(JsonLines, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\b", "\\b"},
      {"\t", "\\t"},
      {"\n", "\\n"},
      {"\f", "\\f"},
      {"\r", "\\r"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x01", "\\u0001"},
      {"\x0b", "\\u000b"},
      {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"},
      {"/", "/"},
      {"ação é ✓ \xF0\x9F\x98\x80", "ação é ✓ \xF0\x9F\x98\x80"},
      {"a\\b\"c\x1e"
       "d",
       "a\\\\b\\\"c\\u001ed"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string_body(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonLines, HostileDisplayPathsRoundTrip) {
  std::string every_control;
  for (char c = 1; c < 0x20; ++c) every_control.push_back(c);
  const std::string displays[] = {
      "pasta nova/a.txt",           "diz \"oi\"\\x\t.txt", "a,b\r\n.txt",      every_control,
      std::string(1, '\0') + "nul", "ação/\x7f/✓",         "{\"hash\":\"x\"}", "",
  };
  for (const auto& display : displays) {
    std::string line = record_line(display);
    ASSERT_EQ(line.back(), '\n');
    line.pop_back();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    TempRecordOwned record;
    ASSERT_TRUE(parse_temp_record(line, record)) << line;
    EXPECT_EQ(record, (TempRecordOwned{MD5, "MD5", display}));
  }
}

TEST(JsonLines, AcceptsAnyMemberOrderWhiteSpaceAndUnknownMembers) {
  const std::string lines[] = {
      R"({"file_display":"f","algorithm":"MD5","hash":"h"})",
      " \t{ \"hash\" : \"h\" ,\r\"algorithm\":\"MD5\",\"file_display\":\"f\" } \t\r",
      R"({"size":12,"hash":"h","x":{"hash":1,"a":[1,{"b":null}]},"algorithm":"MD5","file_display":"f","t":true})",
  };
  for (const auto& line : lines) {
    TempRecordOwned record;
    ASSERT_TRUE(parse_temp_record(line, record)) << line;
    EXPECT_EQ(record, (TempRecordOwned{"h", "MD5", "f"})) << line;
  }
}

TEST(JsonLines, FaultsAreDescribedWithTheirColumn) {
  struct Case {
    std::string line, description;  // description "" : only the position form is checked
  } cases[] = {
      {R"({"hash":"h","file_display":"f"})", "missing field `algorithm` at line 1 column 31"},
      {R"({"algorithm":"a","file_display":"f"})", "missing field `hash` at line 1 column 36"},
      {R"({"hash":"h","hash":"h","algorithm":"a","file_display":"f"})",
       "duplicate field `hash` at line 1 column 18"},
      {R"({"hash":12,"algorithm":"a","file_display":"f"})",
       "invalid type: number, expected a string at line 1 column 10"},
      {R"({"hash":"h","algorithm":null,"file_display":"f"})",
       "invalid type: null, expected a string at line 1 column 28"},
      {R"({"hash":"h","algorithm":"a","file_display":["f"]})",
       "invalid type: array, expected a string at line 1 column 44"},
      {R"(["h","a","f"])", "invalid type: array, expected an object at line 1 column 1"},
      {R"("h")", "invalid type: string, expected an object at line 1 column 3"},
      {R"({"hash":"h","algorithm":"a","file_display":"f"} x)", ""},
      {R"({"hash":"h","algorithm":"a","file_display":"f"}{})", ""},
      {R"({"hash":"h","algorithm":"a","file_display":"f")", ""},
      {R"({"hash":"h","algorithm":"a","file_display":"f\q"})", ""},
      {"{\"hash\":\"h\",\"algorithm\":\"a\",\"file_display\":\"tab\there\"}", ""},
      {R"({hash:"h"})", ""},
  };
  for (const auto& c : cases) {
    TempRecordOwned record;
    const Status parsed = parse_temp_record(c.line, record);
    ASSERT_FALSE(parsed) << c.line;
    const std::vector<std::string> messages = error_messages(parsed.error());
    ASSERT_EQ(messages.size(), 1u);
    if (!c.description.empty()) {
      EXPECT_EQ(messages[0], c.description) << c.line;
    } else {
      EXPECT_TRUE(messages[0].find(" at line 1 column ") != std::string::npos) << messages[0];
      EXPECT_EQ(messages[0].find("json.exception"), std::string::npos) << messages[0];
    }
  }
}

class ReadBack : public ::testing::Test {
 protected:
  // Reads `content` back, collecting records until the first error.
  Status read(const std::string& content) {
    write_file(dir_ / "records.json", content);
    auto file = platform::File::open_read(dir_ / "records.json");
    EXPECT_TRUE(file);
    return read_temp_records(*file, [this](const TempRecordOwned& record) -> Status {
      records_.push_back(record);
      return {};
    });
  }

  ScopedTempDir dir_;
  std::vector<TempRecordOwned> records_;
};

TEST_F(ReadBack, BlankLinesAreSkippedButCounted) {
  const Status status =
      read(record_line("a") + record_line("b") + " \t\r\n" + "{\"hash\":\n" + record_line("never"));
  ASSERT_FALSE(status);
  const auto messages = error_messages(status.error());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Registro JSON temporário inválido na linha 4.");
  EXPECT_TRUE(messages[1].ends_with(" at line 1 column 9")) << messages[1];
  EXPECT_EQ(records_, (std::vector<TempRecordOwned>{{MD5, "MD5", "a"}, {MD5, "MD5", "b"}}));
}

TEST_F(ReadBack, CrLfAndAMissingLastLineFeedAreAccepted) {
  std::string last = record_line("c");
  last.pop_back();
  std::string crlf = record_line("a");
  crlf.pop_back();
  crlf += "\r\n";
  ASSERT_TRUE(read(crlf + "\n\n" + record_line("b") + last));
  EXPECT_EQ(records_, (std::vector<TempRecordOwned>{
                          {MD5, "MD5", "a"}, {MD5, "MD5", "b"}, {MD5, "MD5", "c"}}));
}

TEST_F(ReadBack, LinesLongerThanTheReadBufferAndManyRecords) {
  std::string content;
  std::vector<TempRecordOwned> expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string display = i % 1000 == 7 ? std::string(3 * TEMP_READ_BUFFER_SIZE, 'L') + "\"\\"
                                              : "pasta/arquivo_" + std::to_string(i) + ".txt";
    content += record_line(display);
    expected.push_back({MD5, "MD5", display});
  }
  ASSERT_TRUE(read(content));
  EXPECT_EQ(records_, expected);
}

// The read-back takes the writer's own lines by a shorter way; every line,
// in that shape or nearly, must come out as the general reader reads it alone.
TEST_F(ReadBack, EveryLineReadsAsTheGeneralReaderReadsIt) {
  const std::string prefix = "{\"hash\":\"" + MD5 + "\",\"algorithm\":\"MD5\",\"file_display\":\"";
  const std::string lines[] = {
      record_line("a").substr(0, record_line("a").size() - 1),
      prefix + "\"}",
      prefix + "ação/relatório é ✓ \x7f 'x' a,b\"}",
      "{\"hash\":\"\",\"algorithm\":\"\",\"file_display\":\"\"}",
      prefix + "a\\\"b\\\\c\\u0041\"}",  // escapes
      prefix + "tab\tcru\"}",            // a raw control character
      prefix + "a\"} ",                  // white space after
      prefix + "a\"}x",                  // something after
      prefix + "a\",\"size\":\"1\"}",    // a member more
      prefix + "a\"",                    // no brace
      prefix + "a",                      // no closing quote
      "{\"algorithm\":\"MD5\",\"hash\":\"" + MD5 + "\",\"file_display\":\"a\"}",   // other order
      "{ \"hash\":\"" + MD5 + "\",\"algorithm\":\"MD5\",\"file_display\":\"a\"}",  // spaced
      "{\"hash\":\"" + MD5 + "\",\"algorithm\":\"MD5\"}",                          // one missing
      "{\"hash\":\"" + MD5 + "\",\"hash\":\"MD5\",\"file_display\":\"a\"}",        // one twice
      "{\"hash\":1,\"algorithm\":\"MD5\",\"file_display\":\"a\"}",
  };
  for (const std::string& line : lines) {
    TempRecordOwned alone;
    const Status expected = parse_temp_record(line, alone);
    records_.clear();
    const Status status = read(line + "\n");
    ASSERT_EQ(status.has_value(), expected.has_value()) << line;
    if (expected) {
      EXPECT_EQ(records_, std::vector<TempRecordOwned>{alone}) << line;
    } else {
      std::vector<std::string> messages = error_messages(expected.error());
      messages.insert(messages.begin(), "Registro JSON temporário inválido na linha 1.");
      EXPECT_EQ(error_messages(status.error()), messages) << line;
    }
  }
}

TEST_F(ReadBack, InvalidUtf8IsAReadErrorWithoutLineContext) {
  const Status status = read(record_line("a") + record_line("bad\xC3(") + record_line("c"));
  ASSERT_FALSE(status);
  EXPECT_EQ(error_messages(status.error()),
            (std::vector<std::string>{"stream did not contain valid UTF-8"}));
  EXPECT_EQ(records_.size(), 1u);
}

TEST_F(ReadBack, AnErrorOfTheConsumerStopsTheRead) {
  write_file(dir_ / "records.json", record_line("a") + record_line("b"));
  auto file = platform::File::open_read(dir_ / "records.json");
  ASSERT_TRUE(file);
  int calls = 0;
  const Status status = read_temp_records(*file, [&](const TempRecordOwned&) -> Status {
    ++calls;
    return fail("stop");
  });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "stop");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quenvale
