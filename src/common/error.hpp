#pragma once

#include <memory>
#include <string>
#include <utility>

namespace zarn {

// A failure as a value: a message plus the error that caused it. Context is added by
// wrapping, so the outermost message says what was being done and the chain says why.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  // Returns a new error whose message is `context` and whose cause is this error.
  Error context(std::string context) const& { return Error(std::move(context), *this); }
  Error context(std::string context) && { return Error(std::move(context), std::move(*this)); }

  // The whole chain, outermost first, joined by ": ".
  std::string render() const;
  // The innermost error of the chain.
  const Error& root_cause() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

}  // namespace zarn
