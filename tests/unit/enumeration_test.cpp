#include <pthread.h>
#ifdef _WIN32
#include <windows.h>

#include "platform/windows_paths.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "input/enumeration.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system_error.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

using platform::path_text;
using platform::PathList;

namespace fs = std::filesystem;
using platform::NativeString;
using platform::Path;
using testing::native;
using testing::ScopedTempDir;
using testing::write_file;

// Paths of `root` joined with each relative name, as the walk forms them.
std::vector<Path> under(const Path& root, const std::vector<std::string>& names) {
  std::vector<Path> paths;
  for (const auto& name : names) paths.push_back(Path(testing::native_joined(root, name)));
  return paths;
}

void make_file_link(const Path& target, const Path& link) {
  ASSERT_TRUE(testing::make_link(target, link));
}
void make_dir_link(const Path& target, const Path& link) {
  ASSERT_TRUE(testing::make_link(target, link, true));
}

std::vector<Path> native_paths(const std::vector<std::string>& texts) {
  std::vector<Path> paths;
  for (const auto& text : texts) paths.push_back(Path(native(text)));
  return paths;
}

std::vector<Path> as_paths(const PathList& list) {
  std::vector<Path> paths;
  for (std::size_t i = 0; i < list.size(); ++i) paths.push_back(list.path(i).path());
  return paths;
}

PathList path_list(const std::vector<Path>& paths) {
  PathList list;
  for (const Path& path : paths) list.push_back(path.native());
  return list;
}

std::vector<Path> walk(const Path& directory) {
  PathList list;
  auto walked = walk_directory(directory, list);
  EXPECT_TRUE(walked.has_value()) << walked.error().render();
  return as_paths(list);
}

Result<std::vector<Path>> listed(InputMode mode, const Path& input) {
  auto list = list_input_files(mode, input);
  if (!list) return fail(std::move(list.error()));
  return as_paths(*list);
}

TEST(PathSortKey, IsTheFullLowerCaseOfTheLossyText) {
  struct Case {
    std::string path, key;
  } cases[] = {
      {"Dir/File10.TXT", "dir/file10.txt"},
      {"ÁGUA/Straße", "água/straße"},
      {"ΟΔΟΣ", "οδος"},  // capital sigma at the end of a word
      {"\u0130x", "i\u0307x"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_sort_key(native(c.path)), c.key) << c.path;
  EXPECT_EQ(path_sort_key(native("b") + testing::ill_formed_unit() + native(".txt")),
            "b\uFFFD.txt");
}

TEST(SortPaths, OrdersByKeyBytesAndKeepsTiesInPlace) {
  const Path ill_formed = native("d/b") + testing::ill_formed_unit();
  std::vector<Path> given = native_paths({"d/B.txt", "d/é", "d/a.txt", "d/file2.txt", "d/_z",
                                          "d/file10.txt", "", "d/C.txt", "d", "d/b"});
  given[6] = ill_formed;
  PathList paths = path_list(given);
  sort_paths(paths);
  // '_' (0x5F) sorts before lower-case letters but after upper-case ones, so
  // this order holds only when keys are lower-cased; U+FFFD and é come after
  // ASCII because keys compare as unsigned bytes.
  std::vector<Path> expected = native_paths({"d", "d/_z", "d/a.txt", "d/b", "d/B.txt", "",
                                             "d/C.txt", "d/file10.txt", "d/file2.txt", "d/é"});
  expected[5] = ill_formed;
  EXPECT_EQ(as_paths(paths), expected);

  // Every case variant of one name has the same key: a shuffled list of them
  // must come back unchanged, long enough that an unstable sort would show.
  std::vector<Path> variants;
  for (unsigned bits = 0; bits < 128; ++bits) {
    std::string name = "abcdefg";
    for (unsigned i = 0; i < name.size(); ++i) {
      if (bits & (1u << i)) name[i] = static_cast<char>(name[i] - 'a' + 'A');
    }
    variants.push_back(native("x/" + name));
  }
  std::vector<Path> shuffled;
  for (std::size_t i = 0; i < variants.size(); ++i) shuffled.push_back(variants[(i * 37) % 128]);
  PathList sorted = path_list(shuffled);
  sort_paths(sorted);
  EXPECT_EQ(as_paths(sorted), shuffled);
}

TEST(ListDirectoryFiles, SortsNamesOfOneLevel) {
  ScopedTempDir dir;
  for (const char* name :
       {"B.txt", "a.txt", "C.txt", "file2.txt", "file10.txt", "_x.txt", "z.txt", "é.txt"}) {
    write_file(dir.path() / native(name), name);
  }
  auto files = listed(InputMode::Directory, dir.path());
  ASSERT_TRUE(files) << files.error().render();
  EXPECT_EQ(*files, under(dir.path(), {"_x.txt", "a.txt", "B.txt", "C.txt", "file10.txt",
                                       "file2.txt", "z.txt", "é.txt"}));
}

// A name that is not UTF-8 sorts by its U+FFFD, and is kept unit for unit, so
// that it opens under it.
TEST(ListDirectoryFiles, IllFormedNameSortsByItsReplacementAndOpensAsItIs) {
  if (!testing::can_create_ill_formed_names()) {
    GTEST_SKIP() << "names that are not valid UTF-8 cannot be made here (Wine shows them "
                    "with U+FFFD)";
  }
  ScopedTempDir dir;
  for (const char* name : {"B.txt", "a.txt", "C.txt"}) write_file(dir.path() / native(name), name);
  const NativeString ill_formed = native("b") + testing::ill_formed_unit() + native(".txt");
  write_file(dir.path() / ill_formed, "ill-formed");
  auto files = listed(InputMode::Directory, dir.path());
  ASSERT_TRUE(files) << files.error().render();
  std::vector<Path> expected = under(dir.path(), {"a.txt", "B.txt", "C.txt"});
  expected.insert(expected.begin() + 2, dir.path() / ill_formed);
  ASSERT_EQ(*files, expected);
  EXPECT_EQ(testing::read_file((*files)[2]), "ill-formed");
}

TEST(ListDirectoryFiles, NamesEqualButForCaseKeepTheListingOrder) {
  ScopedTempDir dir;
  for (const char* name : {"readme", "README", "ReadMe", "rEADME", "a"}) write_file(dir / name, "");
  if (fs::directory_iterator(dir.path()) != fs::directory_iterator() &&
      std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()) < 5) {
    GTEST_SKIP() << "this file system ignores case: the names are one file";
  }
  // "a" first; the four that lower-case alike keep the order in which the
  // system lists them.
  std::vector<std::string> expected = {"a"};
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename() != "a") expected.push_back(entry.path().filename().string());
  }
  auto files = listed(InputMode::Directory, dir.path());
  ASSERT_TRUE(files) << files.error().render();
  EXPECT_EQ(*files, under(dir.path(), expected));
}

TEST(ListDirectoryFiles, KeepsFilesOnly) {
  ScopedTempDir dir;
  write_file(dir / ".hidden", "");
  write_file(dir / "real.txt", "");
  fs::create_directory(dir / "sub");
  write_file(dir / "sub" / "inner.txt", "");
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // opening it would block
#endif
  auto files = listed(InputMode::Directory, dir.path());
  ASSERT_TRUE(files) << files.error().render();
  EXPECT_EQ(*files, under(dir.path(), {".hidden", "real.txt"}));

  fs::create_directory(dir / "only_dirs");
  fs::create_directory(dir / "only_dirs" / "a");
  files = listed(InputMode::Directory, dir / "only_dirs");
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
}

// A link to a file is kept; one to a directory and links that lead nowhere (a
// missing target, a file taken for a directory, a loop) are left out.
TEST(ListDirectoryFiles, KeepsLinksToFilesOnly) {
  QUENVALE_SKIP_WITHOUT_LINKS();
  ScopedTempDir dir;
  write_file(dir / "real.txt", "");
  fs::create_directory(dir / "sub");
  make_file_link("real.txt", dir / "link.txt");
  make_dir_link("sub", dir / "link_dir");
  make_file_link("missing", dir / "broken");
  make_file_link("real.txt/x", dir / "not_a_dir");
  make_file_link("loop", dir / "loop");
  auto files = listed(InputMode::Directory, dir.path());
  ASSERT_TRUE(files) << files.error().render();
  EXPECT_EQ(*files, under(dir.path(), {"link.txt", "real.txt"}));
}

// The kind a listing reports of each entry of `directory`, from the entry's
// own type or by a look relative to the open directory, and the kind the look
// alone gives, as if the system had not told the type, as some file systems
// do not.
struct ReportedKinds {
  std::map<std::string, platform::FileKind> reported, looked_up;
};

ReportedKinds reported_kinds(const Path& directory) {
  ReportedKinds kinds;
  auto listing = platform::DirectoryListing::open(directory);
  EXPECT_TRUE(listing) << listing.error().render();
  if (!listing) return kinds;
  while (auto entry = listing->next()) {
    EXPECT_TRUE(entry) << entry.error().render();
    if (!entry || !*entry) break;
    const std::string name = platform::native_to_utf8((*entry)->name);
    auto kind = listing->kind_of(**entry);
    EXPECT_TRUE(kind) << name << ": " << kind.error().render();
    if (kind) kinds.reported[name] = *kind;
    auto looked = listing->kind_of(platform::DirectoryEntry{(*entry)->name, std::nullopt});
    EXPECT_TRUE(looked) << name << ": " << looked.error().render();
    if (looked) kinds.looked_up[name] = *looked;
  }
  return kinds;
}

TEST(DirectoryListing, ReportsTheKindOfEveryEntry) {
  using Kind = platform::FileKind;
  ScopedTempDir dir;
  std::map<std::string, Kind> made = {{"file", Kind::File},
                                      {"ação.TXT", Kind::File},
                                      {"sub", Kind::Directory},
                                      {"Pasta ç", Kind::Directory}};
  write_file(dir / "file", "x");
  write_file(dir.path() / native("ação.TXT"), "x");
  fs::create_directory(dir / "sub");
  fs::create_directory(dir.path() / native("Pasta ç"));
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  made.insert({"fifo", Kind::Other});
#endif
  const ReportedKinds kinds = reported_kinds(dir.path());
  EXPECT_EQ(kinds.reported, made);
  EXPECT_EQ(kinds.looked_up, made);
}

// Links followed: what the target is, or nowhere.
TEST(DirectoryListing, ReportsTheKindOfEveryLink) {
  QUENVALE_SKIP_WITHOUT_LINKS();
  using Kind = platform::FileKind;
  ScopedTempDir dir;
  write_file(dir / "file", "x");
  fs::create_directory(dir / "sub");
  make_file_link("file", dir / "to_file");
  make_dir_link("sub", dir / "to_sub");
  make_dir_link("to_sub", dir / "to_link");
  make_file_link("missing", dir / "broken");
  make_file_link("loop", dir / "loop");
  const std::map<std::string, Kind> made = {
      {"file", Kind::File},        {"sub", Kind::Directory},     {"to_file", Kind::File},
      {"to_sub", Kind::Directory}, {"to_link", Kind::Directory}, {"broken", Kind::Dangling},
      {"loop", Kind::Dangling}};
  const ReportedKinds kinds = reported_kinds(dir.path());
  EXPECT_EQ(kinds.reported, made);
  EXPECT_EQ(kinds.looked_up, made);
}

TEST(ListInputFiles, KeepsThePathAsTyped) {
  ScopedTempDir dir;
  fs::create_directories(dir / "r" / "sub");
  write_file(dir / "r" / "a.txt", "");
  write_file(dir / "r" / "sub" / "b.txt", "");
  const NativeString root = dir.path().native() + native("/r");
  const NativeString separator(1, platform::SEPARATOR);

  for (const NativeString& typed :
       {root, root + native("/"), root + native("//"), root + native("/./")}) {
    SCOPED_TRACE(path_text(typed));
    const NativeString prefix = typed.back() == '/' ? typed : typed + separator;
    auto one_level = listed(InputMode::Directory, typed);
    ASSERT_TRUE(one_level);
    EXPECT_EQ(*one_level, std::vector<Path>{prefix + native("a.txt")});
    auto recursive = listed(InputMode::Recursive, typed);
    ASSERT_TRUE(recursive);
    EXPECT_EQ(*recursive,
              (std::vector<Path>{prefix + native("a.txt"),
                                 prefix + native("sub") + separator + native("b.txt")}));
  }

  const NativeString file = root + native("//./a.txt");
  auto single = list_input_files(InputMode::File, file);
  ASSERT_TRUE(single);
  ASSERT_EQ(single->size(), 1u);
  EXPECT_EQ((*single)[0], file);
}

TEST(WalkDirectory, IsDepthFirstPreOrder) {
  ScopedTempDir dir;
  const Path r = dir / "R";
  fs::create_directories(r / "A" / "C");
  fs::create_directories(r / "b");
  write_file(r / "z.txt", "");
  write_file(r / "A" / "x.txt", "");
  write_file(r / "A" / "C" / "y.txt", "");
  write_file(r / "b" / "w.txt", "");
  EXPECT_EQ(walk(r), under(r, {"z.txt", "A/x.txt", "A/C/y.txt", "b/w.txt"}));

  // Appends to what the list already holds.
  PathList list = path_list({Path(native("before"))});
  ASSERT_TRUE(walk_directory(r / "b", list));
  EXPECT_EQ(as_paths(list), (std::vector<Path>{Path(native("before")), r / "b" / "w.txt"}));
}

// The observer hears of every file as the listing finds it, counting those
// listed before, and of the list each time a directory's files join it.
TEST(ListInputFiles, TellsTheObserverOfEachFileFoundAndOfTheGrownList) {
  struct Heard final : ListingObserver {
    void files_listed(const PathList& list) override { listed.push_back(list.size()); }
    void files_found(std::size_t found) override { this->found.push_back(found); }
    std::vector<std::size_t> listed, found;
  };
  ScopedTempDir tmp;
  fs::create_directories(tmp / "sub" / "deeper");
  for (const char* name : {"a", "b", "sub/c", "sub/d", "sub/e", "sub/deeper/f"}) {
    write_file(tmp / name, "x");
  }
  using Counts = std::vector<std::size_t>;
  struct Case {
    InputMode mode;
    Counts found, listed;
  } cases[] = {
      {InputMode::Directory, {1, 2}, {2}},
      {InputMode::Recursive, {1, 2, 3, 4, 5, 6}, {2, 5, 6}},
  };
  for (const Case& c : cases) {
    Heard heard;
    PathList list;
    ASSERT_TRUE(list_input_files(c.mode, tmp.path(), list, &heard).has_value());
    EXPECT_EQ(heard.found, c.found);
    EXPECT_EQ(heard.listed, c.listed);
  }
}

TEST(WalkDirectory, FollowsLinksButNeverBackToAnAncestor) {
  QUENVALE_SKIP_WITHOUT_LINKS();
  ScopedTempDir dir;
  const Path r = dir / "R";
  fs::create_directories(r / "data");
  write_file(r / "f.txt", "");
  write_file(r / "data" / "g.txt", "");
  make_file_link("f.txt", r / "link.txt");
  make_dir_link("data", r / "to_data");
  make_file_link("missing", r / "broken");
  make_dir_link("..", r / "data" / "up");
  make_dir_link(".", r / "data" / "self");
  make_dir_link(r, r / "data" / "root");
  // The same directory by two paths that do not loop is walked under both.
  EXPECT_EQ(walk(r), under(r, {"f.txt", "link.txt", "data/g.txt", "to_data/g.txt"}));
}

TEST(WalkDirectory, EndsOnLinksThatPointAtEachOther) {
  QUENVALE_SKIP_WITHOUT_LINKS();
  ScopedTempDir dir;
  const Path r = dir / "R";
  fs::create_directories(r / "a");
  fs::create_directories(r / "b");
  write_file(r / "a" / "fa", "");
  write_file(r / "b" / "fb", "");
  make_dir_link(Path("..") / "b", r / "a" / "to_b");
  make_dir_link(Path("..") / "a", r / "b" / "to_a");
  EXPECT_EQ(walk(r), under(r, {"a/fa", "a/to_b/fb", "b/fb", "b/to_a/fa"}));
}

struct DeepWalk {
  Path root;
  Status status;
  PathList list;
};

void* run_deep_walk(void* arg) {
  auto* job = static_cast<DeepWalk*>(arg);
  job->status = walk_directory(job->root, job->list);
  return nullptr;
}

// A chain of directories "d/d/.../d" below `top`, removed from the bottom up:
// a tree this deep is more than a generic recursive removal may cope with.
class DeepChain {
 public:
  DeepChain(const Path& top, std::size_t depth) : top_(top.native()), bottom_(top_) {
    for (std::size_t i = 0; i < depth; ++i) {
      platform::append_entry_name(bottom_, native("d"));
      fs::create_directory(bottom_);
    }
  }
  ~DeepChain() {
    std::error_code error;
    fs::remove(file(), error);
    for (NativeString path = bottom_; path.size() > top_.size(); path.resize(path.size() - 2)) {
      fs::remove(path, error);
    }
  }
  NativeString file() const {
    NativeString path = bottom_;
    platform::append_entry_name(path, native("f"));
    return path;
  }

 private:
  NativeString top_, bottom_;
};

TEST(WalkDirectory, DeepTreeNeedsNoDeepStack) {
  if (testing::under_wine()) {
    GTEST_SKIP() << "Wine resolves every name of a 2,000-level path on each call: minutes";
  }
  ScopedTempDir dir;
  // As deep as the path length limit allows, up to 2,000 levels.
  constexpr std::size_t PATH_LIMIT = 4000;
  const std::size_t depth =
      std::min<std::size_t>(2000, (PATH_LIMIT - dir.path().native().size()) / 2);
  DeepChain chain(dir.path(), depth);
  write_file(chain.file(), "");
  write_file(dir / "f", "");

  // A small stack: walking by recursion would overflow it.
  DeepWalk job{dir.path(), {}, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, run_deep_walk, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  ASSERT_TRUE(job.status) << job.status.error().render();
  EXPECT_EQ(as_paths(job.list), (std::vector<Path>{dir / "f", chain.file()}));
}

TEST(ListInputFiles, ReportsADirectoryThatCannotBeListed) {
  ScopedTempDir dir;
  const Path missing = dir.path() / (native("miss") + testing::ill_formed_unit());
  // Windows tells a missing directory by "path not found" (3).
  const std::string not_found = platform::system_error(testing::ON_WINDOWS ? 3 : 2).render();
  auto one_level = listed(InputMode::Directory, missing);
  ASSERT_FALSE(one_level);
  EXPECT_EQ(one_level.error().render(), "Falha ao ler diretório.: " + not_found);
  auto recursive = listed(InputMode::Recursive, missing);
  ASSERT_FALSE(recursive);
  EXPECT_EQ(recursive.error().render(),
            "Falha ao ler diretório: " + path_text(missing) + ": " + not_found);
  EXPECT_NE(recursive.error().render().find("miss\uFFFD"), std::string::npos);
}

TEST(ListInputFiles, UnreadableSubdirectoryEndsOnlyTheRecursiveWalkAsUser) {
  QUENVALE_SKIP_AS_ROOT();
  ScopedTempDir dir;
  const Path r = dir / "R";
  fs::create_directories(r / "locked");
  fs::create_directories(r / "m");
  write_file(r / "a.txt", "");
  write_file(r / "locked" / "f", "");
  write_file(r / "m" / "g", "");
  fs::permissions(r / "locked", fs::perms::none);

  auto recursive = listed(InputMode::Recursive, r);
  ASSERT_FALSE(recursive);
  EXPECT_EQ(recursive.error().render(), "Falha ao ler diretório: " + path_text(r / "locked") +
                                            ": Permission denied (os error 13)");

  auto one_level = listed(InputMode::Directory, r);
  ASSERT_TRUE(one_level) << one_level.error().render();
  EXPECT_EQ(*one_level, under(r, {"a.txt"}));

  auto unreadable = listed(InputMode::Directory, r / "locked");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().render(),
            "Falha ao ler diretório.: Permission denied (os error 13)");
}

// A directory that can be read but not searched (the "chmod -R 644"
// mistake) hides nothing: leaving its files out would end a run
// successfully without them.
TEST(ListInputFiles, DirectoryReadableButNotSearchableCannotBeListedAsUser) {
  QUENVALE_SKIP_AS_ROOT();
  ScopedTempDir dir;
  const Path r = dir / "R";
  const Path names_only = r / "names_only";
  fs::create_directories(names_only / "sub");
  write_file(r / "a.txt", "");
  write_file(names_only / "f", "");
  write_file(names_only / "sub" / "g", "");
  fs::permissions(names_only, fs::perms::owner_read | fs::perms::owner_write);

  auto recursive = listed(InputMode::Recursive, r);
  ASSERT_FALSE(recursive);
  EXPECT_EQ(recursive.error().render(), "Falha ao ler diretório: " + path_text(names_only) +
                                            ": Permission denied (os error 13)");
  auto one_level = listed(InputMode::Directory, names_only);
  ASSERT_FALSE(one_level);
  EXPECT_EQ(one_level.error().render(), "Falha ao ler diretório.: Permission denied (os error 13)");
  // One level above, the directory is a subdirectory like any other.
  auto above = listed(InputMode::Directory, r);
  ASSERT_TRUE(above) << above.error().render();
  EXPECT_EQ(*above, under(r, {"a.txt"}));
}

// A link whose target exists but cannot be examined is no broken link: the
// listing that holds it fails, in both modes.
TEST(ListInputFiles, LinkThatCannotBeExaminedEndsTheListingAsUser) {
  QUENVALE_SKIP_AS_ROOT();
  ScopedTempDir dir;
  const Path r = dir / "R";
  fs::create_directories(dir / "locked");
  fs::create_directories(r);
  write_file(dir / "locked" / "f", "");
  write_file(r / "a.txt", "");
  make_file_link(dir / "locked" / "f", r / "link");
  fs::permissions(dir / "locked", fs::perms::none);

  auto recursive = listed(InputMode::Recursive, r);
  ASSERT_FALSE(recursive);
  EXPECT_EQ(recursive.error().render(),
            "Falha ao ler diretório: " + path_text(r) + ": Permission denied (os error 13)");
  auto one_level = listed(InputMode::Directory, r);
  ASSERT_FALSE(one_level);
  EXPECT_EQ(one_level.error().render(), "Falha ao ler diretório.: Permission denied (os error 13)");
}

// What a walk that goes on leaves out, as told to it.
struct LeftOut final : UnlistedSink {
  void left_out(platform::PathView path, Error error) override {
    parts.emplace_back(path.path(), error.render());
  }
  std::vector<std::pair<Path, std::string>> parts;
};

Result<std::vector<Path>> listed_going_on(InputMode mode, const Path& input, LeftOut& left) {
  PathList list;
  auto walked = list_input_files(mode, input, list, nullptr, &left);
  if (!walked) return fail(std::move(walked.error()));
  return as_paths(list);
}

// A check walks on past what it cannot list, told of each part left out:
// folders below the input that cannot be read, entries that cannot be examined.
TEST(ListInputFiles, GoesOnPastWhatCannotBeListedWhenToldToAsUser) {
  QUENVALE_SKIP_AS_ROOT();
  ScopedTempDir dir;
  const Path r = dir / "R";
  fs::create_directories(r / "b_locked");
  fs::create_directories(r / "c");
  fs::create_directories(dir / "hidden");
  write_file(r / "a.txt", "");
  write_file(r / "b_locked" / "f", "");
  write_file(r / "c" / "g", "");
  write_file(dir / "hidden" / "h", "");
  make_file_link(dir / "hidden" / "h", r / "c" / "link");
  fs::permissions(r / "b_locked", fs::perms::none);
  fs::permissions(dir / "hidden", fs::perms::none);
  const std::string denied = "Permission denied (os error 13)";

  LeftOut left;
  auto recursive = listed_going_on(InputMode::Recursive, r, left);
  ASSERT_TRUE(recursive) << recursive.error().render();
  EXPECT_EQ(*recursive, under(r, {"a.txt", "c/g"}));
  ASSERT_EQ(left.parts.size(), 2u);
  EXPECT_EQ(left.parts[0],
            std::pair(Path(testing::native_joined(r, "b_locked")),
                      "Falha ao ler diretório: " + path_text(r / "b_locked") + ": " + denied));
  EXPECT_EQ(left.parts[1], std::pair(Path(testing::native_joined(r, "c/link")), denied));

  // The input directory itself must be listed.
  LeftOut none;
  EXPECT_FALSE(listed_going_on(InputMode::Recursive, r / "b_locked", none));
  EXPECT_TRUE(none.parts.empty());
  fs::permissions(dir / "hidden", fs::perms::owner_all);
}

// The kernel's own file systems hold no user files, and their links lead
// back into the rest of the tree: a walk that goes on never enters them.
TEST(ListInputFiles, NeverEntersTheKernelsOwnFileSystemsWhenGoingOn) {
  QUENVALE_SKIP_ON_WINDOWS("no kernel file systems there");
  QUENVALE_SKIP_WITHOUT_LINKS();
  if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "no /proc here";
  auto proc = platform::DirectoryListing::open(Path("/proc"));
  ASSERT_TRUE(proc);
  EXPECT_TRUE(proc->is_kernel_view());
  ScopedTempDir dir;
  auto own = platform::DirectoryListing::open(dir.path());
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->is_kernel_view());

  write_file(dir / "a.txt", "");
  make_dir_link("/proc/self", dir / "processo");
  LeftOut left;
  auto recursive = listed_going_on(InputMode::Recursive, dir.path(), left);
  ASSERT_TRUE(recursive) << recursive.error().render();
  EXPECT_EQ(*recursive, under(dir.path(), {"a.txt"}));
  EXPECT_TRUE(left.parts.empty());
}

// Paths longer than the system takes in one call (PATH_MAX, 4,096 bytes on
// Linux; 260 characters on Windows without the long form) are listed,
// walked and opened all the same.
class LongPaths : public ::testing::Test {
 protected:
  // Wine keeps every path under the Unix limit of its host, so there the
  // tree stays below 4,096 characters, still far beyond Windows' 260.
  static constexpr std::size_t LIMIT = testing::ON_WINDOWS ? 260 : 4096;
  static constexpr int DEPTH = testing::ON_WINDOWS ? 15 : 25;

  // DEPTH nested directories of 200-character names, with a file at the top,
  // the bottom and two depths between; the deepest path is well beyond LIMIT.
  void SetUp() override {
    const NativeString name(200, 'n');
    NativeString directory = dir_.path().native();
    for (int depth = 0; depth <= DEPTH; ++depth) {
      if (depth == 0 || depth == DEPTH * 2 / 5 || depth == DEPTH * 3 / 4 || depth == DEPTH) {
        const std::string file = "f" + std::to_string(depth) + ".txt";
        NativeString path = directory;
        platform::append_entry_name(path, native(file));
        create_file(path, file);
        files_.push_back(path);
      }
      if (depth == DEPTH) break;
      platform::append_entry_name(directory, name);
      create_directory(directory);
    }
    ASSERT_GT(files_.back().size(), testing::ON_WINDOWS ? 3000u : 5000u);
  }

#ifdef _WIN32
  // The C runtime under std::filesystem takes no long paths.
  static void create_directory(const NativeString& path) {
    ASSERT_TRUE(::CreateDirectoryW(platform::windows::long_path_form(path)->c_str(), nullptr));
  }
  static void create_file(const NativeString& path, std::string_view content) {
    auto file = platform::File::create(path);
    ASSERT_TRUE(file && file->write_all(content) && file->close());
  }
#else
  // Reached from the top in steps, as no single call takes the whole path.
  static int open_parent(const NativeString& path, std::string& last) {
    const std::size_t cut = path.rfind('/');
    last = path.substr(cut + 1);
    int directory = ::open("/", O_RDONLY | O_DIRECTORY);
    std::size_t start = 1;
    while (directory >= 0 && start < cut) {
      const std::size_t next = std::min(path.find('/', start), cut);
      const int inner =
          ::openat(directory, path.substr(start, next - start).c_str(), O_RDONLY | O_DIRECTORY);
      ::close(directory);
      directory = inner;
      start = next + 1;
    }
    return directory;
  }
  static void create_directory(const NativeString& path) {
    std::string last;
    const int parent = open_parent(path, last);
    ASSERT_GE(parent, 0);
    ASSERT_EQ(::mkdirat(parent, last.c_str(), 0755), 0);
    ::close(parent);
  }
  static void create_file(const NativeString& path, std::string_view content) {
    std::string last;
    const int parent = open_parent(path, last);
    ASSERT_GE(parent, 0);
    const int fd = ::openat(parent, last.c_str(), O_WRONLY | O_CREAT, 0644);
    ::close(parent);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }
#endif

  ScopedTempDir dir_;
  std::vector<NativeString> files_;
};

TEST_F(LongPaths, AreWalkedListedAndOpened) {
  std::vector<Path> expected(files_.begin(), files_.end());
  EXPECT_EQ(walk(dir_.path()), expected);

  // One level on a directory whose own path is beyond the limit.
  const NativeString deep = files_.back().substr(0, files_.back().rfind(platform::SEPARATOR));
  ASSERT_GT(deep.size(), LIMIT);
  auto one_level = listed(InputMode::Directory, deep);
  ASSERT_TRUE(one_level) << one_level.error().render();
  EXPECT_EQ(*one_level, std::vector<Path>{files_.back()});

  auto info = platform::file_info(files_.back());
  ASSERT_TRUE(info) << info.error().render();
  EXPECT_EQ(info->kind, platform::FileKind::File);
  auto file = platform::File::open_read(files_.back());
  ASSERT_TRUE(file) << file.error().render();
  std::string content(16, '\0');
  auto read = file->read(std::as_writable_bytes(std::span(content)));
  ASSERT_TRUE(read);
  EXPECT_EQ(content.substr(0, *read), "f" + std::to_string(DEPTH) + ".txt");

  NativeString created = deep;
  platform::append_entry_name(created, native("novo.txt"));
  ASSERT_TRUE(platform::File::create(created));
  EXPECT_TRUE(platform::file_info(created));
  EXPECT_TRUE(platform::remove_file(created));
  EXPECT_FALSE(platform::file_info(created));
}

}  // namespace
}  // namespace quenvale
