// The floor that the whole program is measured against on a tree: hashing a
// ready list of files, and nothing else. No listing, no dialogue, no display
// paths, no records, no writing.
//
//   bare_hash [--threads N] [--prefetch P --window D] ALGORITHM LIST
//
//   ALGORITHM  an OpenSSL digest name (SHA256, MD5, SHA3-256, ...) or BLAKE3
//   LIST       the paths to hash, in order, each ended by a NUL byte; "-" reads
//              them from standard input. The list is read whole before the
//              clock starts: making it (the listing) is not part of the floor.
//   --threads  hashing threads (default: one per logical processor)
//   --prefetch threads that only open the files next in line, ask the system to
//              read them ahead (POSIX_FADV_WILLNEED) and close them again, at most
//              --window files (default 64) ahead of the hashing; a deeper queue
//              of reads for a cold tree without more hashing threads
//
// Each hashing thread has its own descriptor table, one chunk buffer of
// 16 MiB reused for every file, read with one read per chunk, and one digest
// state set up once and restarted per file; threads take the next file from
// one shared counter. The digests go to a table by list position, so the work
// cannot be optimised away, and it prints "files xor-of-all-digests seconds",
// the seconds from the first file taken to the last digest written.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <blake3.h>
#include <openssl/evp.h>

namespace {

constexpr std::size_t CHUNK = 16 * 1024 * 1024;
constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "bare_hash: %s\n", message.c_str());
  std::exit(1);
}

struct Options {
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  unsigned prefetchers = 0;
  std::size_t window = 64;
  std::string algorithm;
  std::string list;
};

Options parse(int argc, char** argv) {
  Options options;
  std::vector<std::string_view> plain;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&] {
      if (++i == argc) die(std::string("missing value of ") + std::string(arg));
      return std::strtoul(argv[i], nullptr, 10);
    };
    if (arg == "--threads")
      options.threads = static_cast<unsigned>(value());
    else if (arg == "--prefetch")
      options.prefetchers = static_cast<unsigned>(value());
    else if (arg == "--window")
      options.window = value();
    else
      plain.push_back(arg);
  }
  if (plain.size() != 2 || options.threads == 0) {
    die("usage: bare_hash [--threads N] [--prefetch P --window D] ALGORITHM LIST");
  }
  options.algorithm = plain[0];
  options.list = plain[1];
  return options;
}

std::string read_all(int fd) {
  std::string bytes;
  char block[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0) die("cannot read the list");
    if (n == 0) return bytes;
    bytes.append(block, static_cast<std::size_t>(n));
  }
}

// The list's paths as C strings pointing into `bytes`, which must outlive them.
std::vector<const char*> split_list(std::string& bytes) {
  std::vector<const char*> paths;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') continue;
    if (i > start) paths.push_back(bytes.data() + start);
    start = i + 1;
  }
  if (start != bytes.size()) die("the list must end with a NUL byte");
  return paths;
}

// One thread's digest state, set up once, restarted per file.
class Digest {
 public:
  explicit Digest(const EVP_MD* md) : md_(md) {
    if (md_ == nullptr) return;
    ctx_ = EVP_MD_CTX_new();
    if (ctx_ == nullptr || EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1) die("EVP set-up failed");
  }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void restart() {
    if (md_ == nullptr) {
      blake3_hasher_init(&blake3_);
    } else if (EVP_DigestInit_ex2(ctx_, nullptr, nullptr) != 1) {
      die("EVP restart failed");
    }
  }
  void update(const void* bytes, std::size_t n) {
    if (md_ == nullptr) {
      blake3_hasher_update(&blake3_, bytes, n);
    } else if (EVP_DigestUpdate(ctx_, bytes, n) != 1) {
      die("EVP update failed");
    }
  }
  void finish(unsigned char* out, std::size_t length) {
    if (md_ == nullptr) {
      blake3_hasher_finalize(&blake3_, out, length);
      return;
    }
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(ctx_, out, &written) != 1 || written != length) die("EVP final failed");
  }

 private:
  const EVP_MD* md_;
  EVP_MD_CTX* ctx_ = nullptr;
  blake3_hasher blake3_{};
};

struct Batch {
  const std::vector<const char*>& paths;
  const EVP_MD* md;  // null for BLAKE3
  std::size_t digest_length;
  std::vector<unsigned char>& table;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> next_ahead{0};
  std::size_t window = 0;
};

void hash_files(Batch& batch) {
  // A table of its own: open and close then take no lock shared with the others.
  (void)::unshare(CLONE_FILES);
  void* memory = std::aligned_alloc(HUGE_PAGE, CHUNK);
  if (memory == nullptr) die("out of memory");
  (void)::madvise(memory, CHUNK, MADV_HUGEPAGE);
  auto* buffer = static_cast<unsigned char*>(memory);
  Digest digest(batch.md);
  for (;;) {
    const std::size_t i = batch.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= batch.paths.size()) break;
    const int fd = ::open(batch.paths[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) die(std::string("cannot open ") + batch.paths[i] + ": " + std::strerror(errno));
    digest.restart();
    for (;;) {
      const ssize_t n = ::read(fd, buffer, CHUNK);
      if (n < 0) {
        if (errno == EINTR) continue;
        die(std::string("cannot read ") + batch.paths[i] + ": " + std::strerror(errno));
      }
      if (n == 0) break;
      digest.update(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    digest.finish(batch.table.data() + i * batch.digest_length, batch.digest_length);
  }
  // The buffer is left to the process's end, as the program leaves its own:
  // giving it back while the others run costs every processor a flush.
  (void)memory;
}

// Keeps up to `window` files ahead of the hashing asked for from the disk.
void read_ahead(Batch& batch) {
  (void)::unshare(CLONE_FILES);
  for (;;) {
    const std::size_t i = batch.next_ahead.fetch_add(1, std::memory_order_relaxed);
    if (i >= batch.paths.size()) break;
    while (i > batch.next.load(std::memory_order_relaxed) + batch.window) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (i < batch.next.load(std::memory_order_relaxed)) continue;  // already taken
    const int fd = ::open(batch.paths[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // the hashing thread reports it
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const bool blake3 = options.algorithm == "BLAKE3" || options.algorithm == "blake3";
  EVP_MD* md = nullptr;
  std::size_t digest_length = BLAKE3_OUT_LEN;
  if (!blake3) {
    md = EVP_MD_fetch(nullptr, options.algorithm.c_str(), nullptr);
    if (md == nullptr) die("unknown digest " + options.algorithm);
    digest_length = static_cast<std::size_t>(EVP_MD_get_size(md));
  } else {
    // The first use detects the processor's features into a global; do it
    // here, once, before the threads race on it.
    Digest warm(nullptr);
    warm.restart();
    unsigned char scratch[BLAKE3_OUT_LEN];
    warm.finish(scratch, sizeof scratch);
  }

  int list_fd = 0;
  if (options.list != "-") {
    list_fd = ::open(options.list.c_str(), O_RDONLY | O_CLOEXEC);
    if (list_fd < 0) die("cannot open " + options.list);
  }
  std::string list_bytes = read_all(list_fd);
  const std::vector<const char*> paths = split_list(list_bytes);
  std::vector<unsigned char> table(paths.size() * digest_length);

  Batch batch{paths, md, digest_length, table};
  batch.window = options.window;
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < options.threads; ++t) threads.emplace_back(hash_files, std::ref(batch));
  for (unsigned t = 0; t < options.prefetchers; ++t)
    threads.emplace_back(read_ahead, std::ref(batch));
  hash_files(batch);  // this thread is one of the hashing threads
  for (std::thread& thread : threads) thread.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::vector<unsigned char> folded(digest_length, 0);
  for (std::size_t i = 0; i < table.size(); ++i) folded[i % digest_length] ^= table[i];
  std::printf("%zu ", paths.size());
  for (const unsigned char byte : folded) std::printf("%02x", byte);
  std::printf(" %.6f\n", seconds);
  EVP_MD_free(md);
  return 0;
}
