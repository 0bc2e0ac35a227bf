/*
 * Checks, byte for byte, the text lines and CSV rows made from checksum records, and the errors
 * and leftover files when an output can't be written. A table of records with hand-written
 * expected bytes feeds helpers that repeat it to a chosen length. The tests push such records
 * through an in-memory CSV writer, a call that writes two finished outputs at once, and a writer
 * that takes one record at a time, then compare what comes back. Rows sit in a buffer, so a flush
 * or close comes before the final comparison. The failure tests rely on the text output being
 * handled before the CSV one.
 */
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
using testing::error_messages;
using testing::read_file;
using testing::ScopedTempDir;
using testing::write_file;

// Also paired with the SHA-256 and BLAKE3 labels below, so these tests expect the hash to be
// carried as plain text, with no check that it suits the algorithm.
const std::string MD5 = "d41d8cd98f00b204e9800998ecf8427e";

// Records that each touch one rule of the two layouts, with their text line
// and CSV row written out byte by byte.
struct Fixture {
  TempRecordOwned record;
  std::string text_line, csv_row;
};
// Must stay below MD5: both are built at start-up in the order they are defined, and the records
// copy that string. Comma, quote, CR and LF each force quotes in the CSV row, while spaces,
// accents, backslash and tab do not. The last entry has a short hash and an empty path, which
// leaves a trailing space in the text line and a bare trailing comma in the row.
const std::vector<Fixture> FIXTURES = {
    {{MD5, "MD5", "pasta nova/a.txt"},
     "d41d8cd98f00b204e9800998ecf8427e MD5 pasta nova/a.txt\n",
     "d41d8cd98f00b204e9800998ecf8427e,MD5,pasta nova/a.txt\n"},
    {{MD5, "SHA-256", "a,b.txt"},
     "d41d8cd98f00b204e9800998ecf8427e SHA-256 a,b.txt\n",
     "d41d8cd98f00b204e9800998ecf8427e,SHA-256,\"a,b.txt\"\n"},
    {{MD5, "MD5", "diz \"oi\".txt"},
     "d41d8cd98f00b204e9800998ecf8427e MD5 diz \"oi\".txt\n",
     "d41d8cd98f00b204e9800998ecf8427e,MD5,\"diz \"\"oi\"\".txt\"\n"},
    {{MD5, "SHA-256", "cr\r.txt"},
     "d41d8cd98f00b204e9800998ecf8427e SHA-256 cr\r.txt\n",
     "d41d8cd98f00b204e9800998ecf8427e,SHA-256,\"cr\r.txt\"\n"},
    {{MD5, "MD5", "lf\n.txt"},
     "d41d8cd98f00b204e9800998ecf8427e MD5 lf\n.txt\n",
     "d41d8cd98f00b204e9800998ecf8427e,MD5,\"lf\n.txt\"\n"},
    {{MD5, "SHA-256", "ação/relatório é.txt"},
     "d41d8cd98f00b204e9800998ecf8427e SHA-256 ação/relatório é.txt\n",
     "d41d8cd98f00b204e9800998ecf8427e,SHA-256,ação/relatório é.txt\n"},
    {{MD5, "MD5", "barra\\tab\t.txt"},
     "d41d8cd98f00b204e9800998ecf8427e MD5 barra\\tab\t.txt\n",
     "d41d8cd98f00b204e9800998ecf8427e,MD5,barra\\tab\t.txt\n"},
    {{"ff", "BLAKE3", ""}, "ff BLAKE3 \n", "ff,BLAKE3,\n"},
};

// `count` records, the fixtures over and over, and the bytes they make.
std::vector<TempRecordOwned> sample_records(std::size_t count) {
  std::vector<TempRecordOwned> records;
  // The index wraps round the eight fixtures, so 600 records are 75 full rounds and 300 are 37
  // rounds plus the first four. The two expected_ helpers must wrap the same way, or line n would
  // no longer belong to record n.
  for (std::size_t i = 0; i < count; ++i) records.push_back(FIXTURES[i % FIXTURES.size()].record);
  return records;
}
std::string expected_text(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += FIXTURES[i % FIXTURES.size()].text_line;
  return text;
}
std::string expected_csv(std::size_t count) {
  std::string csv;
  for (std::size_t i = 0; i < count; ++i) csv += FIXTURES[i % FIXTURES.size()].csv_row;
  return csv;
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
    // A fresh writer for each case keeps earlier rows out of memory_content, so the comparison
    // sees exactly one row.
    CsvRowWriter writer = CsvRowWriter::to_memory(0);
    ASSERT_TRUE(writer.write_row(MD5, "MD5", c.display));
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(writer.memory_content(), MD5 + ",MD5," + c.csv_field + "\n") << c.display;
  }
  // The quoting rule covers the hash and algorithm fields too, not just the path. A field that is
  // a single quote becomes four: one opens, two stand for the quote itself, one closes.
  CsvRowWriter writer = CsvRowWriter::to_memory(0);
  ASSERT_TRUE(writer.write_row("a,b", "\"", "c"));
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(writer.memory_content(), "\"a,b\",\"\"\"\",c\n");
}

TEST(CsvRowWriter, RowsReachTheSinkWhenTheBufferFillsOrOnFlush) {
  CsvRowWriter writer = CsvRowWriter::to_memory(0);
  const std::string row_display(100, 'x');
  const std::string row = MD5 + ",MD5," + row_display + "\n";
  std::string expected;
  ASSERT_TRUE(writer.write_row(MD5, "MD5", row_display));
  expected += row;
  // Holds only while one row, 32 + 5 + 100 + 1 = 138 bytes, is smaller than the buffer.
  EXPECT_EQ(writer.memory_content(), "");
  // Stops at the first row that brings the total to BUFFER_SIZE or beyond, so it may overshoot by
  // up to 137 bytes. The check after the loop has no flush before it: the row that crosses the
  // limit must arrive whole, together with all rows before it.
  while (expected.size() < BufferedSink::BUFFER_SIZE) {
    ASSERT_TRUE(writer.write_row(MD5, "MD5", row_display));
    expected += row;
  }
  EXPECT_EQ(writer.memory_content(), expected);
  ASSERT_TRUE(writer.write_row(MD5, "MD5", "last"));
  expected += MD5 + ",MD5,last\n";
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(writer.memory_content(), expected);
}

// A memory writer's rows outgrow its first piece of memory many times over,
// and one row is larger than any piece before it.
TEST(CsvRowWriter, MemoryKeepsEveryRowAcrossItsPieces) {
  CsvRowWriter writer = CsvRowWriter::to_memory(1000);
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    // This row's trailing comma forces quoting, so the 300001-byte path also goes through the
    // quoted route.
    const bool long_one = i == 777;
    const std::string display =
        long_one ? std::string(300000, 'g') + "," : "pasta/" + std::to_string(i);
    ASSERT_TRUE(writer.write_row(MD5, "MD5", display));
    expected += MD5 + ",MD5," + (long_one ? "\"" + display + "\"" : display) + "\n";
  }
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(writer.memory_content(), expected);
  // Guards the test itself: with a single piece, the file comparison below would not show that
  // pieces are joined in order.
  EXPECT_GT(writer.memory_pieces().size(), 1u);

  ScopedTempDir dir;
  const auto pieces = writer.memory_pieces();
  ASSERT_TRUE(write_whole_outputs(dir / "c.txt", pieces, dir / "c.csv", pieces));
  EXPECT_EQ(read_file(dir / "c.txt"), expected);
  EXPECT_EQ(read_file(dir / "c.csv"), expected);
}

// Both procedures give the same bytes, line n and row n record n; a long path
// and many records cross the write buffers.
TEST(ChecksumWriters, WholeAndRecordByRecordGiveTheSameFiles) {
  ScopedTempDir dir;
  auto records = sample_records(600);
  // Needs both quoting and doubling: the path's final quote is doubled and then the field is
  // closed, hence three quotes at the end of the expected row.
  records.push_back({MD5, "BLAKE3", std::string(20000, 'p') + ",\"long\""});
  const std::string text =
      expected_text(600) + MD5 + " BLAKE3 " + std::string(20000, 'p') + ",\"long\"\n";
  const std::string csv =
      expected_csv(600) + MD5 + ",BLAKE3,\"" + std::string(20000, 'p') + ",\"\"long\"\"\"\n";

  // The old 100000 bytes outnumber the new ones, about 48000 for the text and 49000 for the CSV,
  // so a file that was overwritten but not truncated would show a tail of 'o'. Each procedure gets
  // one existing file and one that it must create.
  write_file(dir / "whole.txt", std::string(100000, 'o'));  // replaced, not appended to
  ASSERT_TRUE(write_whole_outputs(dir / "whole.txt", text, dir / "whole.csv", csv));

  write_file(dir / "rows.csv", std::string(100000, 'o'));
  auto writer = ChecksumFileWriter::open(dir / "rows.txt", dir / "rows.csv");
  ASSERT_TRUE(writer);
  for (const auto& record : records)
    ASSERT_TRUE(writer->write_record(record.hash, record.algorithm, record.file_display));
  ASSERT_TRUE(writer->close());

  for (const char* stem : {"whole", "rows"}) {
    EXPECT_EQ(read_file(dir / (std::string(stem) + ".txt")), text) << stem;
    EXPECT_EQ(read_file(dir / (std::string(stem) + ".csv")), csv) << stem;
  }
}

// A directory in the way fails creation for any user, root included.
TEST(ChecksumWriters, EachFailureNamesItsFileAndLeavesWhatItShould) {
  ScopedTempDir dir;
  const fs::path text = dir / "c.txt", csv = dir / "c.csv";
  const std::string is_directory = testing::os_text("Is a directory (os error 21)", 5);

  // With the text path blocked, both calls must give up before touching the CSV path, which is why
  // it must not exist afterwards. The messages run from the outer context, which differs between
  // the two calls, to the system's reason.
  fs::create_directory(text);
  auto whole = write_whole_outputs(text, "t\n", csv, "c\n");
  ASSERT_FALSE(whole);
  EXPECT_EQ(error_messages(whole.error()),
            (std::vector<std::string>{"Falha ao escrever " + text.string(), is_directory}));
  EXPECT_FALSE(fs::exists(csv));
  auto opened = ChecksumFileWriter::open(text, csv);
  ASSERT_FALSE(opened);
  EXPECT_EQ(error_messages(opened.error()),
            (std::vector<std::string>{"Falha ao criar " + text.string(), is_directory}));
  EXPECT_FALSE(fs::exists(csv));

  // Now the text file succeeds and only the CSV fails. The first call leaves the finished text
  // behind; open then truncates that same file before it reaches the CSV, so the order of the two
  // calls is what gives the final empty-file check its meaning.
  fs::remove(text);
  fs::create_directory(csv);
  whole = write_whole_outputs(text, "t\n", csv, "c\n");
  ASSERT_FALSE(whole);
  EXPECT_EQ(error_messages(whole.error()),
            (std::vector<std::string>{"Falha ao escrever " + csv.string(), is_directory}));
  EXPECT_EQ(read_file(text), "t\n");
  opened = ChecksumFileWriter::open(text, csv);
  ASSERT_FALSE(opened);
  EXPECT_EQ(error_messages(opened.error()),
            (std::vector<std::string>{"Falha ao criar " + csv.string(), is_directory}));
  EXPECT_TRUE(fs::is_regular_file(text));
  EXPECT_EQ(read_file(text), "");
}

// Root bypasses permission bits, so the refusals expected here would not happen for it.
TEST(ChecksumWriters, ReadOnlyOutputDirectoryAsUser) {
  QUENVALE_SKIP_AS_ROOT();
  ScopedTempDir dir;
  const fs::path out = dir / "saida";
  fs::create_directory(out);
  // Read and execute still let the test look up names and list the directory for the is_empty
  // check; only creating entries is refused.
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path text = out / "c.txt", csv = out / "c.csv";
  const std::string denied = "Permission denied (os error 13)";

  auto whole = write_whole_outputs(text, "t\n", csv, "c\n");
  ASSERT_FALSE(whole);
  EXPECT_EQ(error_messages(whole.error()),
            (std::vector<std::string>{"Falha ao escrever " + text.string(), denied}));
  auto opened = ChecksumFileWriter::open(text, csv);
  ASSERT_FALSE(opened);
  EXPECT_EQ(error_messages(opened.error()),
            (std::vector<std::string>{"Falha ao criar " + text.string(), denied}));
  EXPECT_TRUE(fs::is_empty(out));

  // Only the CSV name is refused: the text file is written, or left empty.
  fs::permissions(out, fs::perms::owner_all);
  write_file(csv, "old");
  // The directory is writable again, so the refusal comes from the existing file's own mode.
  // Replacing the CSV by renaming a new file over it would succeed here, so these checks also fix
  // that it is opened in place, and that a refused open leaves "old" intact.
  fs::permissions(csv, fs::perms::owner_read);
  whole = write_whole_outputs(text, "t\n", csv, "c\n");
  ASSERT_FALSE(whole);
  EXPECT_EQ(error_messages(whole.error()),
            (std::vector<std::string>{"Falha ao escrever " + csv.string(), denied}));
  EXPECT_EQ(read_file(text), "t\n");
  EXPECT_EQ(read_file(csv), "old");
  opened = ChecksumFileWriter::open(text, csv);
  ASSERT_FALSE(opened);
  EXPECT_EQ(error_messages(opened.error()),
            (std::vector<std::string>{"Falha ao criar " + csv.string(), denied}));
  EXPECT_EQ(read_file(text), "");
}

// Whole files onto a full disk: the write after the create fails, and the
// error names the file it was for.
TEST(ChecksumWriters, WholeFilesOntoAFullDiskNameTheFileThatFailed) {
  const auto full = testing::full_device();
  if (!full) GTEST_SKIP() << "no full device here";
  ScopedTempDir dir;
  const std::vector<std::string> failure = {"Falha ao escrever " + full->string(),
                                            testing::disk_full_text()};
  // The device opens without error, so the failure comes from writing the text, and the CSV must
  // still not have been created by then.
  auto whole = write_whole_outputs(*full, "t\n", dir / "c.csv", "c\n");
  ASSERT_FALSE(whole);
  EXPECT_EQ(error_messages(whole.error()), failure);
  EXPECT_FALSE(fs::exists(dir / "c.csv"));
  whole = write_whole_outputs(dir / "c.txt", "t\n", *full, "c\n");
  ASSERT_FALSE(whole);
  EXPECT_EQ(error_messages(whole.error()), failure);
  EXPECT_EQ(read_file(dir / "c.txt"), "t\n");
}

// A device that accepts opens but refuses every write stands in for a full disk.
// Many rows overflow the CSV buffer, so a row's write fails; a few fail only at
// the final flush, or at the close that flushes them.
TEST(ChecksumWriters, WriteFailureKeepsEveryTextLineWrittenBefore) {
  const auto full = testing::full_device();
  if (!full) GTEST_SKIP() << "no full device here";
  enum class End { AtARow, AtTheFlush, AtTheClose };
  struct Case {
    std::size_t records;
    // 300 records make 14492 bytes of CSV, which must be more than the buffer holds for a row to
    // fail; three make only 159. A larger buffer would need a larger count.
    End end;
  } cases[] = {{300, End::AtARow}, {3, End::AtTheFlush}, {3, End::AtTheClose}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    ScopedTempDir dir;
    const auto records = sample_records(c.records);
    auto writer = ChecksumFileWriter::open(dir / "c.txt", *full);
    ASSERT_TRUE(writer);
    // Counts the records accepted, so it is also the index of the one that failed. If record 200
    // fails, 201 text lines are expected; with all three accepted, min(4, 3) gives three.
    std::size_t written = 0;
    Status status;
    for (const auto& record : records) {
      status = writer->write_record(record.hash, record.algorithm, record.file_display);
      if (!status) break;
      ++written;
    }
    EXPECT_EQ(written < records.size(), c.end == End::AtARow);
    if (status && c.end == End::AtTheFlush) status = writer->flush();
    // Runs after a failure too, so the text file is closed before it is read. Its result counts
    // only if nothing failed earlier, which keeps the first error as the one checked.
    Status closed = writer->close();
    if (status) status = closed;
    ASSERT_FALSE(status);
    // Just the system's reason is expected, without the file-naming message that open and
    // write_whole_outputs put in front.
    EXPECT_EQ(error_messages(status.error()),
              (std::vector<std::string>{testing::disk_full_text()}));
    // The record whose row failed had its line written first; after a failed
    // final flush, every line is there.
    EXPECT_EQ(read_file(dir / "c.txt"), expected_text(std::min(written + 1, records.size())));
  }
}

}  // namespace
}  // namespace quenvale
