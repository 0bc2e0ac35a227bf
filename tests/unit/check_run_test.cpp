// Whole checks driven from string streams: a tree checked against lists of
// each kind, after each single change, and the ways a check cannot be made.
// The digests are published values (coreutils and b3sum agree).

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/version.hpp"
#include "platform/paths.hpp"
#include "test_support.hpp"
#include "verify/check_run.hpp"

namespace quenvale::verify {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTempDir;
using testing::write_file;

using namespace testing::digests;
constexpr std::string_view REPORT_NAME = "verificacao_20250303_090507.txt";

struct Checked {
  int status;
  std::string out;
  std::string err;
  std::string report;  // the report file, empty when none
};

std::string line(std::string_view hash, std::string_view algorithm, std::string_view name) {
  return std::string(hash) + " " + std::string(algorithm) + " " + std::string(name) + "\n";
}

std::string gnu(std::string_view hash, std::string_view name) {
  return std::string(hash) + "  " + std::string(name) + "\n";
}

// tree/a.txt ("a"), tree/sub/b.txt ("b"), tree/sub/deep/c.txt ("c").
class CheckRunTest : public ::testing::Test {
 protected:
  CheckRunTest() {
    fs::create_directories(tree() / "sub" / "deep");
    write_file(tree() / "a.txt", "a");
    write_file(tree() / "sub" / "b.txt", "b");
    write_file(tree() / "sub" / "deep" / "c.txt", "c");
  }

  fs::path tree() const { return dir_ / "tree"; }

  // The relative list Quenvale writes for the tree with SHA-256 and BLAKE3... in SHA-256.
  std::string relative_list() const {
    return line(SHA256_A, "SHA-256", "a.txt") + line(SHA256_B, "SHA-256", "/sub/b.txt") +
           line(SHA256_C, "SHA-256", "/sub/deep/c.txt");
  }

  Checked check(std::vector<std::string> arguments, std::string answers = "") {
    std::vector<platform::NativeString> native;
    for (const std::string& argument : arguments) native.push_back(testing::native(argument));
    std::istringstream in(answers);
    std::ostringstream out;
    std::ostringstream err;
    const CheckSystem system{DrawTarget::hidden(), testing::march_third_2025};
    const int status = run_check(native, in, out, err, system);
    Checked checked{status, out.str(), err.str(), ""};
    for (const fs::path& directory : {dir_.path(), tree()}) {
      if (fs::exists(directory / REPORT_NAME)) {
        checked.report = testing::read_file(directory / REPORT_NAME);
        fs::remove(directory / REPORT_NAME);
      }
    }
    return checked;
  }

  // Checks `list`, written as `name` beside the tree, against the tree: the
  // report must be `report` exactly, on standard output and in its file.
  void expect_report(const std::string& name, const std::string& list, const std::string& report,
                     int status, std::vector<std::string> options = {}) {
    write_file(dir_ / name, list);
    options.push_back(platform::path_text(dir_ / name));
    options.push_back(platform::path_text(tree()));
    const Checked checked = check(options);
    EXPECT_EQ(checked.status, status) << checked.out << checked.err;
    EXPECT_EQ(checked.err, "");
    EXPECT_EQ(checked.report, report);
    EXPECT_NE(checked.out.find("\n\n" + report + "Relatório gravado em: "), std::string::npos)
        << checked.out;
  }

  ScopedTempDir dir_;
};

constexpr std::string_view ALL_OK_3 =
    "Resumo: 3 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n";

TEST_F(CheckRunTest, QuenvalesRelativeListChecksItsTree) {
  expect_report("lista.txt", relative_list(), std::string(ALL_OK_3), CHECK_PASSED);
  expect_report("lista.txt", relative_list(),
                "OK a.txt\nOK /sub/b.txt\nOK /sub/deep/c.txt\n" + std::string(ALL_OK_3),
                CHECK_PASSED, {"-v"});
}

TEST_F(CheckRunTest, ReportsEachSingleChangeExactly) {
  const struct {
    std::string what;
    std::function<void(const fs::path&)> change;
    std::string report;
    int status;
  } cases[] = {
      {"a byte changed", [](const fs::path& t) { write_file(t / "sub" / "b.txt", "x"); },
       "DIFERENTE /sub/b.txt (SHA-256)\n"
       "Resumo: 2 OK, 1 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n",
       CHECK_FAILED},
      {"a file removed", [](const fs::path& t) { fs::remove(t / "a.txt"); },
       "AUSENTE a.txt\n"
       "Resumo: 2 OK, 0 DIFERENTE, 1 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n",
       CHECK_FAILED},
      {"a file added", [](const fs::path& t) { write_file(t / "sub" / "novo.txt", "n"); },
       "NOVO sub/novo.txt\n"
       "Resumo: 3 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 1 NOVO, 0 LINHA\n",
       CHECK_PASSED},
      {"a file renamed",
       [](const fs::path& t) { fs::rename(t / "sub" / "deep" / "c.txt", t / "c2.txt"); },
       "MOVIDO /sub/deep/c.txt → c2.txt\n"
       "Resumo: 2 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 1 MOVIDO, 0 NOVO, 0 LINHA\n",
       CHECK_FAILED},
      {"a file become a directory",
       [](const fs::path& t) {
         fs::remove(t / "a.txt");
         fs::create_directory(t / "a.txt");
       },
       "ILEGÍVEL a.txt: é um diretório, não um arquivo\n"
       "Resumo: 2 OK, 0 DIFERENTE, 0 AUSENTE, 1 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n",
       CHECK_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tree());
    fs::create_directories(tree() / "sub" / "deep");
    write_file(tree() / "a.txt", "a");
    write_file(tree() / "sub" / "b.txt", "b");
    write_file(tree() / "sub" / "deep" / "c.txt", "c");
    c.change(tree());
    expect_report("lista.txt", relative_list(), c.report, c.status);
  }
}

TEST_F(CheckRunTest, ReportsDamagedLinesAndChecksTheRest) {
  std::string list = relative_list();
  list.insert(list.find("/sub/b.txt") - 9, "zz");  // the second line's hash
  // The file of the damaged line is one the list no longer names.
  expect_report(
      "lista.txt", list,
      "LINHA 2: linha não reconhecida\n"
      "NOVO sub/b.txt\n"
      "Resumo: 2 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 1 NOVO, 1 LINHA\n",
      CHECK_FAILED);
}

TEST_F(CheckRunTest, NeverOpensWhatLeavesTheDirectory) {
  write_file(dir_ / "secret.txt", "a");
  const std::string list = gnu(SHA256_A, "../secret.txt") + gnu(SHA256_A, "/etc/passwd") +
                           gnu(SHA256_A, "sub/../../secret.txt") + gnu(SHA256_A, "./a.txt") +
                           gnu(SHA256_B, "sub/b.txt") + gnu(SHA256_C, "sub/deep/c.txt");
  expect_report(
      "SHA256SUMS", list,
      "FORA ../secret.txt\nFORA /etc/passwd\nFORA sub/../../secret.txt\n"
      "Resumo: 3 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 3 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n",
      CHECK_FAILED);
}

TEST_F(CheckRunTest, MixedAlgorithmsReadEachFileOnceForAll) {
  const std::string list = "SHA256 (a.txt) = " + std::string(SHA256_A) + "\n" +
                           "BLAKE3 (a.txt) = " + std::string(BLAKE3_A) + "\n" +
                           "MD5 (sub/b.txt) = " + std::string(MD5_B) + "\n" +
                           "MD5 (sub/deep/c.txt) = " + std::string(MD5_A) + "\n";
  expect_report(
      "sums.txt", list,
      "DIFERENTE sub/deep/c.txt (MD5)\n"
      "Resumo: 2 OK, 1 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n",
      CHECK_FAILED);
}

TEST_F(CheckRunTest, NameOnlyListSearchesTheTreeAndMatchesSharedNamesByContent) {
  write_file(tree() / "sub" / "a.txt", "b");  // a second a.txt
  const std::string list = line(SHA256_A, "SHA-256", "a.txt") + line(SHA256_B, "SHA-256", "a.txt") +
                           line(SHA256_B, "SHA-256", "b.txt") + line(SHA256_C, "SHA-256", "c.txt");
  expect_report(
      "nomes.txt", list,
      "AVISO a.txt: 2 arquivos da árvore têm este nome, e a lista não os distingue; "
      "foram comparados pelo conteúdo\n"
      "Resumo: 4 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n",
      CHECK_PASSED);
}

TEST_F(CheckRunTest, ListOfOneDirectorysNamesKeepsToThatDirectory) {
  const std::string list = line(SHA256_A, "SHA-256", "a.txt");
  // sub/b.txt and sub/deep/c.txt lie below: no new files of a one-level list.
  expect_report(
      "um.txt", list,
      "Resumo: 1 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n",
      CHECK_PASSED);
}

TEST_F(CheckRunTest, OwnOutputsBesideTheListAreNoNewFiles) {
  const fs::path list = tree() / "checksum_20250303_090000.txt";
  write_file(list, relative_list());
  write_file(tree() / "checksum_20250303_090000.csv", "");
  write_file(tree() / "verificacao_20250302_000000.txt", "old report\n");
  // The CSV beside the .txt is the list read: here empty, so without an entry.
  const Checked checked = check({platform::path_text(list)});
  EXPECT_EQ(checked.status, CHECK_NOT_MADE);
  EXPECT_NE(checked.err.find("ERRO: A lista não tem nenhuma entrada"), std::string::npos)
      << checked.err;
  fs::remove(tree() / "checksum_20250303_090000.csv");
  const Checked again = check({platform::path_text(list)});
  EXPECT_EQ(again.status, CHECK_PASSED) << again.out << again.err;
  EXPECT_EQ(again.report, ALL_OK_3);
}

TEST_F(CheckRunTest, AmbiguousLengthsAreSettledByTheFilesUnlessNamed) {
  // 64 digits and a neutral name: SHA-256, SHA3-256, BLAKE2s or BLAKE3.
  write_file(dir_ / "lista", gnu(SHA256_A, "a.txt") + gnu(SHA256_B, "sub/b.txt"));
  const std::string list = platform::path_text(dir_ / "lista");
  const std::string directory = platform::path_text(tree());
  const Checked found = check({list, directory});
  EXPECT_EQ(found.status, CHECK_PASSED) << found.out << found.err;
  EXPECT_EQ(found.report.substr(0, found.report.find("Resumo")),
            "Algoritmo da lista: SHA-256 (pelo conteúdo)\nNOVO sub/deep/c.txt\n");
  // The changed file differs under the algorithm the other one settled.
  write_file(tree() / "a.txt", "x");
  const Checked changed = check({list, directory});
  EXPECT_EQ(changed.status, CHECK_FAILED);
  EXPECT_EQ(changed.report.substr(0, changed.report.find("NOVO")),
            "Algoritmo da lista: SHA-256 (pelo conteúdo)\nDIFERENTE a.txt (SHA-256)\n");
  // No candidate matches any file: different under every one, each named.
  write_file(tree() / "sub" / "b.txt", "y");
  const Checked none = check({list, directory});
  EXPECT_EQ(none.status, CHECK_FAILED);
  EXPECT_EQ(none.report.substr(0, none.report.find("NOVO")),
            "Algoritmo da lista: nenhum de SHA-256, SHA3-256, BLAKE2s ou BLAKE3 confere\n"
            "DIFERENTE a.txt (SHA-256, SHA3-256, BLAKE2s, BLAKE3)\n"
            "DIFERENTE sub/b.txt (SHA-256, SHA3-256, BLAKE2s, BLAKE3)\n");
  // -a decides outright.
  const Checked wrong = check({"-aBLAKE3", list, directory});
  EXPECT_EQ(wrong.status, CHECK_FAILED);
  EXPECT_EQ(wrong.report.substr(0, 27), "DIFERENTE a.txt (BLAKE3)\nDI");
  write_file(tree() / "a.txt", "a");
  write_file(tree() / "sub" / "b.txt", "b");
  const Checked named = check({"-a", "sha256", list, directory});
  EXPECT_EQ(named.status, CHECK_PASSED) << named.err;
  EXPECT_EQ(named.report.find("Algoritmo da lista"), std::string::npos);
  const Checked unknown_length = check({"-a", "MD5", list, directory});
  EXPECT_EQ(unknown_length.status, CHECK_NOT_MADE);  // its lines are refused: no entry left
}

TEST_F(CheckRunTest, AsksForTheListTheDirectoryAndTheAlgorithm) {
  write_file(tree() / "lista", gnu(SHA256_A, "a.txt"));
  const std::string list = platform::path_text(tree() / "lista");
  const Checked checked = check(
      {}, "\n" + platform::path_text(tree()) + "\n\"" + list + "\"x\n  " + list + "  \n\n0\n1\n");
  EXPECT_EQ(checked.status, CHECK_PASSED) << checked.out << checked.err;
  const std::string shown_directory = platform::path_text(fs::path(list).parent_path());
  EXPECT_EQ(checked.out.substr(0, checked.out.find("\nLista: ")),
            "=== Quenvale - Verificação de checksums - Versão: " + std::string(VERSION) +
                " ===\n"
                "Digite o caminho da lista de checksums: Caminho vazio. Tente novamente.\n"
                "Digite o caminho da lista de checksums: O caminho não é um arquivo válido.\n"
                "Digite o caminho da lista de checksums: O caminho não é um arquivo válido.\n"
                "Digite o caminho da lista de checksums: "
                "Digite o diretório a verificar (Enter = diretório da lista: " +
                shown_directory +
                "): \n"
                "A lista não diz o algoritmo dos hashes de 64 dígitos. Qual é?\n"
                "1 - SHA-256\n2 - SHA3-256\n3 - BLAKE2s\n4 - BLAKE3\n"
                "Escolha (1..4): Opção inválida. Tente novamente.\n"
                "\n"
                "A lista não diz o algoritmo dos hashes de 64 dígitos. Qual é?\n"
                "1 - SHA-256\n2 - SHA3-256\n3 - BLAKE2s\n4 - BLAKE3\n"
                "Escolha (1..4): ");
}

TEST_F(CheckRunTest, EndOfInputEndsTheQuestions) {
  const Checked checked = check({}, "");
  EXPECT_EQ(checked.status, CHECK_NOT_MADE);
  EXPECT_EQ(checked.err, "\nERRO: Falha ao ler entrada do usuário.: entrada padrão encerrada\n");
}

TEST_F(CheckRunTest, CommandLineRefusalsShowTheUsage) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-x", "lista"},
                                                    {"--help"},
                                                    {"-a"},
                                                    {"-a", "crc", "lista"},
                                                    {"a", "b", "c"}}) {
    const Checked checked = check(arguments);
    EXPECT_EQ(checked.status, CHECK_NOT_MADE) << arguments.front();
    EXPECT_TRUE(checked.err.starts_with("Uso: quenvale-verificar")) << checked.err;
    EXPECT_NE(checked.err.find("\nERRO: "), std::string::npos);
  }
  for (const std::string help : {"-h", "--ajuda"}) {
    const Checked checked = check({help, "anything"});
    EXPECT_EQ(checked.status, CHECK_PASSED);
    EXPECT_TRUE(checked.out.starts_with("Uso: quenvale-verificar")) << checked.out;
  }
}

TEST_F(CheckRunTest, ListsThatCannotBeReadEndTheCheck) {
  const std::string directory = platform::path_text(tree());
  write_file(dir_ / "vazia.txt", "\n\n");
  write_file(dir_ / "lixo.bin", std::string("\x01\x02\0\xff\n\xfe", 6));
  const struct {
    std::string list;
    std::string error_start;
  } cases[] = {
      {platform::path_text(dir_ / "falta.txt"), "\nERRO: Não foi possível ler a lista: "},
      {directory, "\nERRO: Não foi possível ler a lista: "},
      {platform::path_text(dir_ / "vazia.txt"),
       "\nERRO: A lista não tem nenhuma entrada de checksum (0 linhas"},
      {platform::path_text(dir_ / "lixo.bin"),
       "\nERRO: A lista não tem nenhuma entrada de checksum (2 linhas"},
  };
  for (const auto& c : cases) {
    const Checked checked = check({c.list, directory});
    EXPECT_EQ(checked.status, CHECK_NOT_MADE) << c.list;
    EXPECT_TRUE(checked.err.starts_with(c.error_start)) << checked.err;
  }
  const Checked no_directory =
      check({platform::path_text(dir_ / "vazia.txt"), platform::path_text(dir_ / "nenhum")});
  EXPECT_EQ(no_directory.status, CHECK_NOT_MADE);
  EXPECT_TRUE(no_directory.err.starts_with("\nERRO: O diretório não existe: ")) << no_directory.err;
}

TEST_F(CheckRunTest, UnreadableFileIsReportedAndTheRestCheckedAsUser) {
  QUENVALE_SKIP_ON_WINDOWS("Unix permissions");
  QUENVALE_SKIP_AS_ROOT();
  fs::permissions(tree() / "sub" / "b.txt", fs::perms::none);
  expect_report("lista.txt", relative_list(),
                "ILEGÍVEL /sub/b.txt: " + testing::os_text("Permission denied (os error 13)", 5) +
                    "\nResumo: 2 OK, 0 DIFERENTE, 0 AUSENTE, 1 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, "
                    "0 LINHA\n",
                CHECK_FAILED);
}

TEST_F(CheckRunTest, UnlistableDirectoryIsReportedWithWhatItHidesAsUser) {
  QUENVALE_SKIP_AS_ROOT();
  fs::permissions(tree() / "sub" / "deep", fs::perms::none);
  const std::string denied = testing::os_text("Permission denied (os error 13)", 5);
  expect_report("lista.txt", relative_list(),
                "ILEGÍVEL /sub/deep/c.txt: " + denied + "\n" +
                    "ILEGÍVEL sub/deep: não foi possível listar: " + denied + "\n" +
                    "Resumo: 2 OK, 0 DIFERENTE, 0 AUSENTE, 2 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, "
                    "0 LINHA\n",
                CHECK_FAILED);
  fs::permissions(tree() / "sub" / "deep", fs::perms::owner_all);
}

TEST_F(CheckRunTest, NamesShownWithReplacementCharactersMeetTheirFiles) {
  if (!testing::can_create_ill_formed_names()) GTEST_SKIP() << "no ill-formed names here";
  platform::NativeString name = testing::native("caf");
  name += testing::ill_formed_unit();
  name += testing::native(".txt");
  write_file(fs::path(tree().native() + platform::SEPARATOR + name), "a");
  const std::string list =
      relative_list() + line(SHA256_A, "SHA-256", "caf\xEF\xBF\xBD.txt");  // as Quenvale shows it
  expect_report(
      "lista.txt", list,
      "Resumo: 4 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n",
      CHECK_PASSED);
}

TEST_F(CheckRunTest, ReportGoesOnWhenItsFileCannotBeWrittenAsUser) {
  QUENVALE_SKIP_ON_WINDOWS("Unix permissions");
  QUENVALE_SKIP_AS_ROOT();
  fs::create_directories(dir_ / "ro");
  write_file(dir_ / "ro" / "lista.txt", relative_list());
  fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  const Checked checked =
      check({platform::path_text(dir_ / "ro" / "lista.txt"), platform::path_text(tree())});
  fs::permissions(dir_ / "ro", fs::perms::owner_all);
  EXPECT_EQ(checked.status, CHECK_PASSED);
  EXPECT_NE(checked.out.find(std::string(ALL_OK_3) + "Não foi possível gravar o relatório: "
                                                     "Falha ao escrever "),
            std::string::npos)
      << checked.out;
}

}  // namespace
}  // namespace quenvale::verify
