#pragma once
/// The one error type: a message over a chain of causes, outermost first.
///
/// Every fallible call returns `Result<T>`; a layer that wants to say what it
/// was doing wraps the error it received with `context`. An error becomes text
/// where it stops: one that ended a run or a check, through `error_report`,
/// which the program prints; one that the checker goes on after, in a line of
/// its report: the innermost message alone (the system's own reason) for a
/// file it could not read or a folder its walk could not open, the whole chain
/// (`render`) for a report it could not write or a directory it could not list
/// at all.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  /// Wraps this error under a new outer message.
  Error context(std::string message) &&;
  Error context(std::string message) const&;

  /// The outermost message.
  const std::string& message() const { return chain_.back(); }

  /// Messages from the outermost to the innermost cause.
  std::vector<std::string_view> messages() const;

  /// "outer: cause: cause", as the report of a run's error shows it.
  std::string render() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> chain_;  // innermost first, so wrapping appends
};

/// The report of the error that ended a run: an empty line, "ERRO: ", the
/// messages from the outermost to the innermost joined by ": ", a line feed.
std::string error_report(const Error& error);

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

/// Shorthand for returning an error from a function that returns `Result<T>`.
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

}  // namespace quenvale
