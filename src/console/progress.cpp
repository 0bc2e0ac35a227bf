// Stand-in for the progress bar so the hashing code links: it counts and never
// draws.

#include "console/progress.hpp"

namespace quenvale {

struct ConsoleProgress::State {};

DrawTarget DrawTarget::standard_error() { return {}; }

ConsoleProgress::ConsoleProgress(std::uint64_t length, DrawTarget)
    : length_(length), state_(std::make_unique<State>()) {}

ConsoleProgress::~ConsoleProgress() = default;

void ConsoleProgress::apply_template(std::string_view) {}
void ConsoleProgress::set_text(std::string) {}
void ConsoleProgress::advance(std::uint64_t n) { position_.fetch_add(n, std::memory_order_relaxed); }
void ConsoleProgress::complete(std::string) { position_.store(length_, std::memory_order_relaxed); }

}  // namespace quenvale
