/*
 * Wrapping appends to the chain and reading walks it backwards, so text runs from outermost to
 * innermost.
 */
#include "common/error.hpp"

#include <string>

namespace quenvale {

Error Error::context(std::string message) && {
  chain_.push_back(std::move(message));
  return std::move(*this);
}

Error Error::context(std::string message) const& {
  Error copy = *this;
  // The move selects the && overload; without it this overload would call itself without end.
  return std::move(copy).context(std::move(message));
}

// The views point into chain_, so they must not outlive this error or a later wrapping.
std::vector<std::string_view> Error::messages() const { return {chain_.rbegin(), chain_.rend()}; }

std::string Error::render() const {
  std::string text;
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    if (it != chain_.rbegin()) text += ": ";
    text += *it;
  }
  return text;
}

std::string error_report(const Error& error) { return "\nERRO: " + error.render() + "\n"; }

}  // namespace quenvale
