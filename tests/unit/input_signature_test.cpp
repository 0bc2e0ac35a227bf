#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dialogue/answers.hpp"
#include "platform/input_signature.hpp"

namespace quenvale {
namespace {

using platform::SignatureSkippingInput;

// Hands out its chunks one refill at a time, as a pipe or a terminal hands
// out what has been written so far. An empty chunk is an end of input that
// does not last, as Ctrl+Z on a console; asking beyond the last chunk is the
// end of input, or a failed read when `fails_at_end`.
class ChunkedSource final : public std::streambuf {
 public:
  explicit ChunkedSource(std::vector<std::string> chunks, bool fails_at_end = false)
      : chunks_(std::move(chunks)), fails_at_end_(fails_at_end) {}
  std::size_t refills() const { return next_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (next_ == chunks_.size()) {
      if (fails_at_end_) throw std::runtime_error("read failed");  // as a file buffer reports it
      return traits_type::eof();
    }
    std::string& chunk = chunks_[next_++];
    if (chunk.empty()) return traits_type::eof();
    setg(chunk.data(), chunk.data(), chunk.data() + chunk.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
  bool fails_at_end_;
};

std::string everything(std::vector<std::string> chunks) {
  ChunkedSource source(std::move(chunks));
  SignatureSkippingInput input(source);
  std::istream in(&input);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SignatureSkippingInput, DropsOneMarkAtTheVeryStartOnly) {
  const std::string mark(SignatureSkippingInput::UTF8_MARK);
  struct Case {
    std::vector<std::string> chunks;
    std::string text;
  } cases[] = {
      {{mark + "2\n3\n"}, "2\n3\n"},
      {{"\xEF", "\xBB",
        "\xBF"
        "2\n"},
       "2\n"},  // the mark over three reads
      {{mark}, ""},
      {{mark, "1\n"}, "1\n"},
      {{mark + mark + "1\n"}, mark + "1\n"},  // a second one is text
      {{"2\n" + mark + "3\n"}, "2\n" + mark + "3\n"},
      {{"\xEF\xBB", "x\n"}, "\xEF\xBBx\n"},  // part of a mark is text
      {{"\xEF\xBB"}, "\xEF\xBB"},
      {{"\xEF"
        "a\xBB\xBF"},
       "\xEF"
       "a\xBB\xBF"},
      {{" " + mark + "1"}, " " + mark + "1"},
      {{}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(everything(c.chunks), c.text) << testing::PrintToString(c.chunks);
}

TEST(SignatureSkippingInput, AnswersAreReadAsTypedWithoutWaitingForMore) {
  const std::string mark(SignatureSkippingInput::UTF8_MARK);
  ChunkedSource source({mark + "2\n", "\t" + mark + "3 \n", "", "never read\n"});
  SignatureSkippingInput input(source);
  std::istream in(&input);
  EXPECT_EQ(read_answer(in, AtEndOfInput::Fail), "2");
  EXPECT_EQ(source.refills(), 1u);  // the first line came whole in the first read
  // U+FEFF is no white space: an answer that holds it is refused by its question.
  EXPECT_EQ(read_answer(in, AtEndOfInput::Fail), "\uFEFF3");
  EXPECT_FALSE(read_answer(in, AtEndOfInput::Fail));
  EXPECT_FALSE(read_answer(in, AtEndOfInput::Fail));
  EXPECT_EQ(source.refills(), 3u);  // the end is final, even where the source's is not

  ChunkedSource ended_at_once({"", "never read\n"});
  SignatureSkippingInput at_start(ended_at_once);
  std::istream empty(&at_start);
  EXPECT_FALSE(read_answer(empty, AtEndOfInput::Fail));
  EXPECT_EQ(ended_at_once.refills(), 1u);
}

TEST(SignatureSkippingInput, AFailedReadOfTheSourceFailsTheStream) {
  for (const std::vector<std::string>& before : {std::vector<std::string>{}, {"\xEF\xBB"}, {"1"}}) {
    ChunkedSource source(before, true);
    SignatureSkippingInput input(source);
    std::istream in(&input);
    std::string line;
    std::getline(in, line);
    EXPECT_TRUE(in.bad()) << testing::PrintToString(before);
  }
}

}  // namespace
}  // namespace quenvale
