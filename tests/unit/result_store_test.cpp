#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "results/json_lines.hpp"
#include "results/result_store.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

namespace fs = std::filesystem;
using testing::error_messages;
using testing::read_file;
using testing::ScopedTempDir;
using testing::write_file;

const std::string FALL_BACK =
    "Não foi possível utilizar o diretório de arquivos temporários. Será utilizada a memória RAM.\n";

struct Record {
  std::string hash, algorithm, display;
};

std::vector<Record> run_records(std::size_t count) {
  const std::string displays[] = {
      "pasta nova/a.txt", "a,b.txt",  "diz \"oi\".txt", "barra\\tab\t.txt",
      "cr\r\nlf.txt",     "ação/é ✓", "\x01\x1f\x7f",   "",
  };
  std::vector<Record> records;
  for (std::size_t i = 0; i < count; ++i) {
    records.push_back({std::string(64, "0123456789abcdef"[i % 16]), i % 3 ? "SHA-256" : "BLAKE3",
                       displays[i % std::size(displays)] + std::to_string(i)});
  }
  records.push_back({"ff", "MD5", std::string(20000, 'x') + "\"longo\""});
  return records;
}

// The two layouts, written here from their rules rather than by the code
// under test: the text line as it is, CSV fields quoted only when they hold a
// comma, a quotation mark, CR or LF, quotation marks doubled.
std::string text_of(const std::vector<Record>& records) {
  std::string text;
  for (const auto& r : records) text += r.hash + " " + r.algorithm + " " + r.display + "\n";
  return text;
}

std::string csv_field(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string csv_of(const std::vector<Record>& records) {
  std::string csv;
  for (const auto& r : records) {
    csv += csv_field(r.hash) + "," + csv_field(r.algorithm) + "," + csv_field(r.display) + "\n";
  }
  return csv;
}

Status add_all(ResultStore& store, const std::vector<Record>& records) {
  for (const auto& r : records) {
    if (auto added = store.add_record(r.hash, r.algorithm, r.display); !added) return added;
  }
  return {};
}

class Stores : public ::testing::Test {
 protected:
  fs::path temp_dir() const { return dir_ / "tmp"; }
  fs::path temp_file() const { return temp_dir() / TEMP_FILE_NAME; }
  fs::path out_dir() const { return dir_ / "saida"; }

  void SetUp() override {
    fs::create_directory(temp_dir());
    fs::create_directory(out_dir());
  }

  ScopedTempDir dir_;
};

TEST_F(Stores, TemporaryFileGivesTheSameFilesAsMemoryAndIsDeleted) {
  const auto records = run_records(3000);
  const std::string expected_text = text_of(records), expected_csv = csv_of(records);

  std::ostringstream out;
  ResultStore memory = create_store(StoreKind::Ram, out, temp_dir());
  EXPECT_FALSE(memory.uses_temp_file());
  ASSERT_TRUE(add_all(memory, records));
  ASSERT_TRUE(memory.finish(out_dir() / "m.txt", out_dir() / "m.csv"));

  ResultStore temp = create_store(StoreKind::Temp, out, temp_dir());
  ASSERT_TRUE(temp.uses_temp_file());
  // Windows has no mode bits: the user's own temporary directory keeps it private.
  if (!testing::ON_WINDOWS) {
    EXPECT_EQ(fs::status(temp_file()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
  }
  ASSERT_TRUE(add_all(temp, records));
  ASSERT_TRUE(temp.finish(out_dir() / "t.txt", out_dir() / "t.csv"));
  EXPECT_EQ(out.str(), "");

  EXPECT_EQ(read_file(out_dir() / "m.txt"), expected_text);
  EXPECT_EQ(read_file(out_dir() / "m.csv"), expected_csv);
  EXPECT_EQ(read_file(out_dir() / "t.txt"), expected_text);
  EXPECT_EQ(read_file(out_dir() / "t.csv"), expected_csv);
  EXPECT_FALSE(fs::exists(temp_file()));

  auto again = temp.add_record("h", "MD5", "f");
  ASSERT_FALSE(again);
  EXPECT_EQ(error_messages(again.error()),
            (std::vector<std::string>{"Arquivo temporário JSON não está disponível."}));
}

TEST_F(Stores, TemporaryFileHoldsJsonLinesAndStaysWhenNotFinished) {
  write_file(temp_file(), std::string(50000, '#'));  // left by an earlier run
  std::ostringstream out;
  {
    ResultStore temp = create_store(StoreKind::Temp, out, temp_dir());
    ASSERT_TRUE(temp.uses_temp_file());
    ASSERT_TRUE(temp.add_record("h1", "MD5", "a\"b"));
    ASSERT_TRUE(temp.add_record("h2", "SHA-1", "c\\d"));
  }
  EXPECT_EQ(read_file(temp_file()),
            "{\"hash\":\"h1\",\"algorithm\":\"MD5\",\"file_display\":\"a\\\"b\"}\n"
            "{\"hash\":\"h2\",\"algorithm\":\"SHA-1\",\"file_display\":\"c\\\\d\"}\n");
}

// A directory in the way of an output file fails for root too.
TEST_F(Stores, FailedFinishReportsItsFileAndKeepsTheTemporaryFile) {
  const auto records = run_records(50);
  const fs::path text = out_dir() / "c.txt", csv = out_dir() / "c.csv";
  fs::create_directory(text);
  const std::string is_directory = testing::os_text("Is a directory (os error 21)", 5);
  std::ostringstream out;

  ResultStore memory = create_store(StoreKind::Ram, out, temp_dir());
  ASSERT_TRUE(add_all(memory, records));
  auto finished = memory.finish(text, csv);
  ASSERT_FALSE(finished);
  EXPECT_EQ(error_messages(finished.error()),
            (std::vector<std::string>{"Falha ao escrever " + text.string(), is_directory}));
  EXPECT_FALSE(fs::exists(csv));

  ResultStore temp = create_store(StoreKind::Temp, out, temp_dir());
  ASSERT_TRUE(add_all(temp, records));
  finished = temp.finish(text, csv);
  ASSERT_FALSE(finished);
  EXPECT_EQ(error_messages(finished.error()),
            (std::vector<std::string>{"Falha ao criar " + text.string(), is_directory}));
  EXPECT_FALSE(fs::exists(csv));

  // Every record is still in the temporary file, readable as written.
  auto file = platform::File::open_read(temp_file());
  ASSERT_TRUE(file);
  std::size_t count = 0;
  ASSERT_TRUE(read_temp_records(*file, [&](const TempRecordOwned& record) -> Status {
    EXPECT_EQ(record.file_display, records[count].display);
    ++count;
    return {};
  }));
  EXPECT_EQ(count, records.size());
}

// A write the system took into its cache can still be lost on its way to the
// device (a network share, a drive pulled out), and only a sync says so, or
// the close (a network share's last writes): every file a store writes is
// synced and closed before the run may say it is done, and a failure of any
// one of them, however the others fare, ends the run as the write error it is.
// The temporary store, the records' only other copy, stays until both files
// are complete.
TEST_F(Stores, AWriteLostOnTheWayToTheDeviceFailsTheFinish) {
  const auto records = run_records(50);
  const fs::path text = out_dir() / "c.txt", csv = out_dir() / "c.csv";
  const int lost = testing::ON_WINDOWS ? 1117 : 5;  // ERROR_IO_DEVICE, EIO
  const std::string lost_text = platform::system_error(lost).message();
  struct RestorePlans {
    ~RestorePlans() {
      platform::fail_syncs_after(-1, 0);
      platform::fail_closes_after(-1, 0);
    }
  } restore;
  enum class Call { Sync, Close };
  constexpr int EVERY_LATER = -1;
  struct Case {
    StoreKind kind;
    Call call;
    int successes;  // calls of that kind before the first that fails
    int failures;
    std::vector<std::string> messages;
  } cases[] = {
      {StoreKind::Ram,
       Call::Sync,
       0,
       EVERY_LATER,
       {"Falha ao escrever " + text.string(), lost_text}},
      {StoreKind::Ram,
       Call::Sync,
       1,
       EVERY_LATER,
       {"Falha ao escrever " + csv.string(), lost_text}},
      {StoreKind::Ram, Call::Sync, 0, 1, {"Falha ao escrever " + text.string(), lost_text}},
      {StoreKind::Ram, Call::Close, 0, 1, {"Falha ao escrever " + text.string(), lost_text}},
      {StoreKind::Ram, Call::Close, 1, 1, {"Falha ao escrever " + csv.string(), lost_text}},
      // The store, before its records are read back; the text file; the CSV file.
      {StoreKind::Temp, Call::Sync, 0, EVERY_LATER, {lost_text}},
      {StoreKind::Temp, Call::Sync, 1, EVERY_LATER, {lost_text}},
      {StoreKind::Temp, Call::Sync, 2, EVERY_LATER, {lost_text}},
      {StoreKind::Temp, Call::Sync, 0, 1, {lost_text}},
      {StoreKind::Temp, Call::Sync, 1, 1, {lost_text}},
      {StoreKind::Temp, Call::Close, 0, 1, {lost_text}},
      {StoreKind::Temp, Call::Close, 1, 1, {lost_text}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.kind == StoreKind::Temp ? "temp " : "ram ")
                                      << (c.call == Call::Sync ? "sync " : "close ") << c.successes
                                      << " then " << c.failures);
    std::ostringstream out;
    ResultStore store = create_store(c.kind, out, temp_dir());
    ASSERT_EQ(store.uses_temp_file(), c.kind == StoreKind::Temp);
    ASSERT_TRUE(add_all(store, records));
    (c.call == Call::Sync ? platform::fail_syncs_after : platform::fail_closes_after)(
        c.successes, lost, c.failures);
    auto finished = store.finish(text, csv);
    platform::fail_syncs_after(-1, 0);
    platform::fail_closes_after(-1, 0);
    ASSERT_FALSE(finished);
    EXPECT_EQ(error_messages(finished.error()), c.messages);
    EXPECT_EQ(fs::exists(temp_file()), c.kind == StoreKind::Temp);
  }
}

// An interruption while `finish` writes deletes both checksum files (the
// end-to-end suite interrupts a real run there); once it has returned, the
// files are the run's to report, whole or as far as a failure let them get,
// and an interruption leaves them. The store goes either way.
TEST(StoreInterruptions, TheChecksumFilesStayOnceTheFinishHasReturned) {
  const testing::InterruptionTestDir dir;
  const auto records = run_records(50);
  const int lost = testing::ON_WINDOWS ? 1117 : 5;  // ERROR_IO_DEVICE, EIO
  struct Case {
    const char* name;
    StoreKind kind;
    int syncs_before_the_loss;  // below zero: none lost
    bool csv_left;
  } cases[] = {
      {"ram", StoreKind::Ram, -1, true},
      {"temp", StoreKind::Temp, -1, true},
      {"ram-lost-text", StoreKind::Ram, 0, false},
      {"temp-lost-text", StoreKind::Temp, 1, true},  // after the store's own sync
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / c.name, temp = out / "tmp";
    const fs::path text = out / "c.txt", csv = out / "c.csv";
    fs::create_directories(temp);
    EXPECT_EXIT(
        {
          std::ostringstream said;
          ResultStore store = create_store(c.kind, said, temp);
          if (!add_all(store, records)) std::_Exit(2);
          platform::fail_syncs_after(c.syncs_before_the_loss, lost);
          if (store.finish(text, csv).has_value() != (c.syncs_before_the_loss < 0)) std::_Exit(3);
          testing::interrupt_as_ctrl_c();
        },
        testing::ended_as_by_ctrl_c, "");
    EXPECT_EQ(read_file(text), text_of(records));
    EXPECT_EQ(fs::exists(csv), c.csv_left);
    EXPECT_FALSE(fs::exists(temp / TEMP_FILE_NAME));
  }
}

TEST_F(Stores, ReadOnlyOutputDirectoryAsUser) {
  QUENVALE_SKIP_AS_ROOT();
  const auto records = run_records(10);
  fs::permissions(out_dir(), fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path text = out_dir() / "c.txt", csv = out_dir() / "c.csv";
  const std::string denied = "Permission denied (os error 13)";
  std::ostringstream out;

  ResultStore memory = create_store(StoreKind::Ram, out, temp_dir());
  ASSERT_TRUE(add_all(memory, records));
  auto finished = memory.finish(text, csv);
  ASSERT_FALSE(finished);
  EXPECT_EQ(error_messages(finished.error()),
            (std::vector<std::string>{"Falha ao escrever " + text.string(), denied}));

  ResultStore temp = create_store(StoreKind::Temp, out, temp_dir());
  ASSERT_TRUE(temp.uses_temp_file());
  ASSERT_TRUE(add_all(temp, records));
  finished = temp.finish(text, csv);
  ASSERT_FALSE(finished);
  EXPECT_EQ(error_messages(finished.error()),
            (std::vector<std::string>{"Falha ao criar " + text.string(), denied}));
  EXPECT_TRUE(fs::is_empty(out_dir()));
  EXPECT_TRUE(fs::exists(temp_file()));
}

TEST_F(Stores, UnusableTemporaryDirectoryFallsBackToMemory) {
  const auto records = run_records(20);
  const std::string expected_text = text_of(records);
  fs::create_directory(temp_file());  // not a regular file
  // The query for the temporary directory can fail (Windows: a TMP too long):
  // the bare name must not then be created in the working directory.
  const testing::ScopedWorkingDirectory working_directory(out_dir());

  for (const fs::path& temp_directory : {dir_ / "missing", temp_dir(), fs::path()}) {
    std::ostringstream out;
    ResultStore store = create_store(StoreKind::Temp, out, temp_directory);
    EXPECT_EQ(out.str(), FALL_BACK) << temp_directory;
    EXPECT_FALSE(store.uses_temp_file());
    ASSERT_TRUE(add_all(store, records));
    ASSERT_TRUE(store.finish(out_dir() / "c.txt", out_dir() / "c.csv"));
    EXPECT_EQ(read_file(out_dir() / "c.txt"), expected_text);
    EXPECT_FALSE(fs::exists(out_dir() / std::string(TEMP_FILE_NAME)));
  }
  EXPECT_TRUE(fs::is_directory(temp_file()));
}

TEST_F(Stores, ReadOnlyTemporaryDirectoryFallsBackAsUser) {
  QUENVALE_SKIP_AS_ROOT();
  fs::permissions(temp_dir(), fs::perms::owner_read | fs::perms::owner_exec);
  std::ostringstream out;
  ResultStore store = create_store(StoreKind::Temp, out, temp_dir());
  EXPECT_EQ(out.str(), FALL_BACK);
  EXPECT_FALSE(store.uses_temp_file());
}

// A link planted at the fixed name would have the store empty a file of the
// user's and fill it with records: a symbolic link leads to it, a hard link
// shares its contents.
class PlantedLinks : public Stores {
 protected:
  void expect_left_alone(bool hard) {
    const fs::path victim = dir_ / "victim.txt";
    write_file(victim, "precious");
    if (hard) {
      fs::create_hard_link(victim, temp_file());
    } else {
      ASSERT_TRUE(testing::make_link(victim, temp_file()));
    }
    std::ostringstream out;
    ResultStore store = create_store(StoreKind::Temp, out, temp_dir());
    EXPECT_EQ(out.str(), FALL_BACK);
    EXPECT_FALSE(store.uses_temp_file());
    ASSERT_TRUE(store.add_record("h", "MD5", "f"));
    ASSERT_TRUE(store.finish(out_dir() / "c.txt", out_dir() / "c.csv"));
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_TRUE(hard ? read_file(temp_file()) == "precious" : fs::is_symlink(temp_file()));
  }
};

TEST_F(PlantedLinks, HardLinkIsNeitherFollowedNorTouched) { expect_left_alone(true); }

TEST_F(PlantedLinks, SymbolicLinkIsNeitherFollowedNorTouched) {
  QUENVALE_SKIP_WITHOUT_LINKS();
  expect_left_alone(false);
}

TEST_F(Stores, SecondRunAtTheSameTimeFallsBackAndLeavesTheFirstIntact) {
  const auto first_records = run_records(100);
  std::ostringstream out;
  ResultStore first = create_store(StoreKind::Temp, out, temp_dir());
  ASSERT_TRUE(first.uses_temp_file());
  ASSERT_TRUE(add_all(first, first_records));

  ResultStore second = create_store(StoreKind::Temp, out, temp_dir());
  EXPECT_EQ(out.str(), FALL_BACK);
  EXPECT_FALSE(second.uses_temp_file());
  ASSERT_TRUE(second.add_record("h", "MD5", "second"));
  ASSERT_TRUE(second.finish(out_dir() / "2.txt", out_dir() / "2.csv"));

  ASSERT_TRUE(first.finish(out_dir() / "1.txt", out_dir() / "1.csv"));
  EXPECT_EQ(read_file(out_dir() / "1.txt"), text_of(first_records));
  EXPECT_EQ(read_file(out_dir() / "2.txt"), "h MD5 second\n");

  // Once the first run is done the name is free again.
  ResultStore third = create_store(StoreKind::Temp, out, temp_dir());
  EXPECT_TRUE(third.uses_temp_file());
}

// A full disk under a checksum file: the error of the file that could not be
// written; the temporary store keeps every record.
TEST_F(Stores, FullDiskFailsTheFinishAndKeepsTheRecords) {
  const auto full = testing::full_device();
  if (!full) GTEST_SKIP() << "no full device here";
  const auto records = run_records(50);
  const std::vector<std::string> whole_failure = {"Falha ao escrever " + full->string(),
                                                  testing::disk_full_text()};
  std::ostringstream out;

  ResultStore text_full = create_store(StoreKind::Ram, out, temp_dir());
  ASSERT_TRUE(add_all(text_full, records));
  auto finished = text_full.finish(*full, out_dir() / "m.csv");
  ASSERT_FALSE(finished);
  EXPECT_EQ(error_messages(finished.error()), whole_failure);
  EXPECT_FALSE(fs::exists(out_dir() / "m.csv"));

  ResultStore csv_full = create_store(StoreKind::Ram, out, temp_dir());
  ASSERT_TRUE(add_all(csv_full, records));
  finished = csv_full.finish(out_dir() / "m.txt", *full);
  ASSERT_FALSE(finished);
  EXPECT_EQ(error_messages(finished.error()), whole_failure);
  EXPECT_EQ(read_file(out_dir() / "m.txt"), text_of(records));

  ResultStore temp = create_store(StoreKind::Temp, out, temp_dir());
  ASSERT_TRUE(temp.uses_temp_file());
  ASSERT_TRUE(add_all(temp, records));
  finished = temp.finish(out_dir() / "t.txt", *full);
  ASSERT_FALSE(finished);
  EXPECT_EQ(error_messages(finished.error()),
            (std::vector<std::string>{testing::disk_full_text()}));
  EXPECT_EQ(read_file(temp_file()).size(), [&] {
    std::string lines;
    for (const auto& r : records) append_json_record(lines, r.hash, r.algorithm, r.display);
    return lines.size();
  }());
}

#ifndef _WIN32

// A limit on the size of the files the process writes, for as long as it
// lives: writes past it fail as on a full disk (with the signal the system
// sends then ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_signal_)(int) = nullptr;
};

// A record that the temporary file refuses is the run's error at once.
TEST_F(Stores, RefusedRecordWriteIsAnError) {
  std::ostringstream out;
  ResultStore temp = create_store(StoreKind::Temp, out, temp_dir());
  ASSERT_TRUE(temp.uses_temp_file());
  const auto records = run_records(5000);
  Status added;
  std::size_t accepted = 0;
  {
    const FileSizeLimit limit(64 << 10);
    for (const auto& r : records) {
      added = temp.add_record(r.hash, r.algorithm, r.display);
      if (!added) break;
      ++accepted;
    }
  }
  ASSERT_FALSE(added);
  EXPECT_EQ(error_messages(added.error()),
            (std::vector<std::string>{"File too large (os error 27)"}));
  EXPECT_LT(accepted, records.size());
}

// A stored line that no longer reads as a record ends the finish with that
// error; the temporary file stays, and the checksum files are as far as they
// got (here, empty).
TEST_F(Stores, BrokenReadBackFailsTheFinishAndKeepsTheTemporaryFile) {
  std::ostringstream out;
  ResultStore temp = create_store(StoreKind::Temp, out, temp_dir());
  ASSERT_TRUE(temp.uses_temp_file());
  // Enough that the first lines are in the file, past the store's buffer.
  ASSERT_TRUE(add_all(temp, run_records(200)));
  {
    const int fd = ::open(temp_file().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "X", 1, 0), 1);
    ::close(fd);
  }
  auto finished = temp.finish(out_dir() / "t.txt", out_dir() / "t.csv");
  ASSERT_FALSE(finished);
  EXPECT_EQ(error_messages(finished.error()).front(),
            "Registro JSON temporário inválido na linha 1.");
  EXPECT_TRUE(fs::exists(temp_file()));
  EXPECT_EQ(read_file(out_dir() / "t.txt"), "");
  EXPECT_EQ(read_file(out_dir() / "t.csv"), "");
}

#endif

}  // namespace
}  // namespace quenvale
