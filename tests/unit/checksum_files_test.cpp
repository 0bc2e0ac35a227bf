#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "results/checksum_files.hpp"
#include "results/result_record.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::error_messages;
using testing::ScopedTempDir;
using testing::write_file;

const std::string MD5 = "d41d8cd98f00b204e9800998ecf8427e";

// Display paths that each touch one rule of the two layouts.
const std::vector<std::string> HOSTILE_DISPLAYS = {
    "pasta nova/a.txt", "a,b.txt", "diz \"oi\".txt", "cr\r.txt", "lf\n.txt",
    "ação/relatório é.txt", "barra\\tab\t.txt", "",
};

std::vector<TempRecordOwned> sample_records(std::size_t count) {
  std::vector<TempRecordOwned> records;
  for (std::size_t i = 0; i < count; ++i) {
    records.push_back({MD5, i % 2 ? "SHA-256" : "MD5",
                       HOSTILE_DISPLAYS[i % HOSTILE_DISPLAYS.size()] + std::to_string(i)});
  }
  return records;
}

std::string expected_text(const std::vector<TempRecordOwned>& records) {
  std::string text;
  for (const auto& r : records) text += text_line(r.hash, r.algorithm, r.file_display);
  return text;
}

std::string expected_csv(const std::vector<TempRecordOwned>& records) {
  std::string csv;
  for (const auto& r : records) append_csv_row(csv, r.hash, r.algorithm, r.file_display);
  return csv;
}

TEST(OutputPaths, StampBothNamesWithTheLocalTime) {
  const OutputPaths paths = output_paths(fs::path("saida") / "run", testing::march_third_2025());
  EXPECT_EQ(paths.text_path, fs::path("saida/run/checksum_20250303_090507.txt"));
  EXPECT_EQ(paths.csv_path, fs::path("saida/run/checksum_20250303_090507.csv"));
}

TEST(ChecksumLayout, TextUnchangedAndCsvQuotedOnlyWhenNeeded) {
  struct Case {
    std::string display, csv_field;
  } cases[] = {
      {"pasta nova/a.txt", "pasta nova/a.txt"},
      {"a,b.txt", "\"a,b.txt\""},
      {"diz \"oi\".txt", "\"diz \"\"oi\"\".txt\""},
      {"\"", "\"\"\"\""},
      {"cr\r.txt", "\"cr\r.txt\""},
      {"lf\n.txt", "\"lf\n.txt\""},
      {"ação/relatório é.txt", "ação/relatório é.txt"},
      {"barra\\tab\t;'.txt", "barra\\tab\t;'.txt"},
      {" lead and trail ", " lead and trail "},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_line(MD5, "MD5", c.display), MD5 + " MD5 " + c.display + "\n") << c.display;
    CsvRowWriter writer = CsvRowWriter::to_memory(0);
    ASSERT_TRUE(writer.write_row(MD5, "MD5", c.display));
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(writer.memory_content(), MD5 + ",MD5," + c.csv_field + "\n") << c.display;
  }
  CsvRowWriter writer = CsvRowWriter::to_memory(0);
  ASSERT_TRUE(writer.write_row("a,b", "\"", "c"));
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(writer.memory_content(), "\"a,b\",\"\"\"\",c\n");
}

TEST(CsvRowWriter, RowsReachTheSinkWhenTheBufferFillsOrOnFlush) {
  CsvRowWriter writer = CsvRowWriter::to_memory(0);
  const std::string row_display(100, 'x');
  std::string expected;
  ASSERT_TRUE(writer.write_row(MD5, "MD5", row_display));
  append_csv_row(expected, MD5, "MD5", row_display);
  EXPECT_EQ(writer.memory_content(), "");
  while (expected.size() < BufferedSink::BUFFER_SIZE) {
    ASSERT_TRUE(writer.write_row(MD5, "MD5", row_display));
    append_csv_row(expected, MD5, "MD5", row_display);
  }
  EXPECT_EQ(writer.memory_content(), expected);
  ASSERT_TRUE(writer.write_row(MD5, "MD5", "last"));
  append_csv_row(expected, MD5, "MD5", "last");
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(writer.memory_content(), expected);
}

// A memory writer's rows outgrow its first piece of memory many times over,
// and one row is larger than any piece before it.
TEST(CsvRowWriter, MemoryKeepsEveryRowAcrossItsPieces) {
  CsvRowWriter writer = CsvRowWriter::to_memory(1000);
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string display = i == 777 ? std::string(300000, 'g') + "," : "pasta/" + std::to_string(i);
    ASSERT_TRUE(writer.write_row(MD5, "MD5", display));
    append_csv_row(expected, MD5, "MD5", display);
  }
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(writer.memory_content(), expected);
  EXPECT_GT(writer.memory_pieces().size(), 1u);

  ScopedTempDir dir;
  const auto pieces = writer.memory_pieces();
  ASSERT_TRUE(write_whole_outputs(dir / "c.txt", pieces, dir / "c.csv", pieces));
  EXPECT_EQ(read_file(dir / "c.txt"), expected);
  EXPECT_EQ(read_file(dir / "c.csv"), expected);
}

// Both procedures give the same bytes; line n and row n are record n; long
// paths and many records cross the write buffers.
TEST(ChecksumWriters, WholeAndRecordByRecordGiveTheSameFiles) {
  ScopedTempDir dir;
  auto records = sample_records(600);
  records.push_back({MD5, "BLAKE3", std::string(20000, 'p') + ",\"long\""});
  const std::string text = expected_text(records);
  const std::string csv = expected_csv(records);

  write_file(dir / "whole.txt", std::string(100000, 'o'));  // replaced, not appended to
  ASSERT_TRUE(write_whole_outputs(dir / "whole.txt", text, dir / "whole.csv", csv));

  write_file(dir / "rows.csv", std::string(100000, 'o'));
  auto writer = ChecksumFileWriter::open(dir / "rows.txt", dir / "rows.csv");
  ASSERT_TRUE(writer);
  for (const auto& record : records) ASSERT_TRUE(writer->write_record(record.hash, record.algorithm, record.file_display));
  ASSERT_TRUE(writer->flush());
  writer->close();

  for (const char* stem : {"whole", "rows"}) {
    const std::string text_file = read_file(dir / (std::string(stem) + ".txt"));
    const std::string csv_file = read_file(dir / (std::string(stem) + ".csv"));
    EXPECT_EQ(text_file, text) << stem;
    EXPECT_EQ(csv_file, csv) << stem;
  }

  // Without the fields that hold line breaks, lines and rows pair up one to one.
  std::vector<TempRecordOwned> plain;
  for (const auto& r : records) {
    if (r.file_display.find_first_of("\r\n") == std::string::npos) plain.push_back(r);
  }
  const std::string plain_text = expected_text(plain);
  const std::string plain_csv = expected_csv(plain);
  EXPECT_EQ(plain_text.find('\r'), std::string::npos);
  EXPECT_EQ(plain_csv.find('\r'), std::string::npos);
  EXPECT_EQ(plain_text.back(), '\n');
  EXPECT_EQ(plain_csv.back(), '\n');
  std::size_t text_at = 0, csv_at = 0;
  for (const auto& r : plain) {
    const std::size_t text_end = plain_text.find('\n', text_at);
    const std::size_t csv_end = plain_csv.find('\n', csv_at);
    EXPECT_TRUE(plain_text.substr(text_at, text_end - text_at).ends_with(r.file_display));
    EXPECT_TRUE(plain_csv.substr(csv_at, csv_end - csv_at).starts_with(r.hash + "," + r.algorithm));
    text_at = text_end + 1;
    csv_at = csv_end + 1;
  }
  EXPECT_EQ(text_at, plain_text.size());
  EXPECT_EQ(csv_at, plain_csv.size());
}

// A directory in the way fails creation for any user, root included.
TEST(ChecksumWriters, EachFailureNamesItsFileAndLeavesWhatItShould) {
  ScopedTempDir dir;
  const fs::path text = dir / "c.txt", csv = dir / "c.csv";
  const std::string is_directory = testing::os_text("Is a directory (os error 21)", 5);

  fs::create_directory(text);
  auto whole = write_whole_outputs(text, "t\n", csv, "c\n");
  ASSERT_FALSE(whole);
  EXPECT_EQ(error_messages(whole.error()), (std::vector<std::string>{"Falha ao escrever " + text.string(), is_directory}));
  EXPECT_FALSE(fs::exists(csv));
  auto opened = ChecksumFileWriter::open(text, csv);
  ASSERT_FALSE(opened);
  EXPECT_EQ(error_messages(opened.error()), (std::vector<std::string>{"Falha ao criar " + text.string(), is_directory}));
  EXPECT_FALSE(fs::exists(csv));

  fs::remove(text);
  fs::create_directory(csv);
  whole = write_whole_outputs(text, "t\n", csv, "c\n");
  ASSERT_FALSE(whole);
  EXPECT_EQ(error_messages(whole.error()), (std::vector<std::string>{"Falha ao escrever " + csv.string(), is_directory}));
  EXPECT_EQ(read_file(text), "t\n");
  opened = ChecksumFileWriter::open(text, csv);
  ASSERT_FALSE(opened);
  EXPECT_EQ(error_messages(opened.error()), (std::vector<std::string>{"Falha ao criar " + csv.string(), is_directory}));
  EXPECT_TRUE(fs::is_regular_file(text));
  EXPECT_EQ(read_file(text), "");
}

TEST(ChecksumWriters, ReadOnlyOutputDirectoryAsUser) {
  QUENVALE_SKIP_AS_ROOT();
  ScopedTempDir dir;
  const fs::path out = dir / "saida";
  fs::create_directory(out);
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path text = out / "c.txt", csv = out / "c.csv";
  const std::string denied = "Permission denied (os error 13)";

  auto whole = write_whole_outputs(text, "t\n", csv, "c\n");
  ASSERT_FALSE(whole);
  EXPECT_EQ(error_messages(whole.error()), (std::vector<std::string>{"Falha ao escrever " + text.string(), denied}));
  auto opened = ChecksumFileWriter::open(text, csv);
  ASSERT_FALSE(opened);
  EXPECT_EQ(error_messages(opened.error()), (std::vector<std::string>{"Falha ao criar " + text.string(), denied}));
  EXPECT_TRUE(fs::is_empty(out));

  // Only the CSV name is refused: the text file is written, or left empty.
  fs::permissions(out, fs::perms::owner_all);
  write_file(csv, "old");
  fs::permissions(csv, fs::perms::owner_read);
  whole = write_whole_outputs(text, "t\n", csv, "c\n");
  ASSERT_FALSE(whole);
  EXPECT_EQ(error_messages(whole.error()), (std::vector<std::string>{"Falha ao escrever " + csv.string(), denied}));
  EXPECT_EQ(read_file(text), "t\n");
  EXPECT_EQ(read_file(csv), "old");
  opened = ChecksumFileWriter::open(text, csv);
  ASSERT_FALSE(opened);
  EXPECT_EQ(error_messages(opened.error()), (std::vector<std::string>{"Falha ao criar " + csv.string(), denied}));
  EXPECT_EQ(read_file(text), "");
}

// A device that accepts opens but refuses every write stands in for a full disk.
// Many rows overflow the CSV buffer, so a row's write fails; a few fail only at
// the final flush.
TEST(ChecksumWriters, WriteFailureKeepsEveryTextLineWrittenBefore) {
  const fs::path full = "/dev/full";
  if (!fs::exists(full)) GTEST_SKIP() << "no full device here";
  struct Case {
    std::size_t records;
    bool fails_at_the_final_flush;
  } cases[] = {{300, false}, {3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    ScopedTempDir dir;
    const auto records = sample_records(c.records);
    auto writer = ChecksumFileWriter::open(dir / "c.txt", full);
    ASSERT_TRUE(writer);
    std::size_t written = 0;
    Status status;
    for (const auto& record : records) {
      status = writer->write_record(record.hash, record.algorithm, record.file_display);
      if (!status) break;
      ++written;
    }
    EXPECT_EQ(written == records.size(), c.fails_at_the_final_flush);
    if (status) status = writer->flush();
    ASSERT_FALSE(status);
    EXPECT_EQ(error_messages(status.error()), (std::vector<std::string>{"No space left on device (os error 28)"}));
    writer->close();
    // The record whose row failed had its line written first; after a failed
    // final flush, every line is there.
    const std::size_t lines = std::min(written + 1, records.size());
    const std::vector<TempRecordOwned> kept(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(lines));
    EXPECT_EQ(read_file(dir / "c.txt"), expected_text(kept));
  }
}

}  // namespace
}  // namespace quenvale
