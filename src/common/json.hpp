#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace zarn {

using Json = nlohmann::ordered_json;

// Parses one JSON document. Duplicate object keys, trailing bytes and invalid UTF-8 are errors.
Result<Json> parse_json(std::string_view text);

// Two-space indentation, no trailing newline; keys in insertion order.
std::string to_pretty_json(const Json& value);
// No white space; keys in insertion order.
std::string to_compact_json(const Json& value);

// Typed, checked access to the members of one JSON object. Unknown keys are ignored.
// Error texts name the key, e.g. "missing field `server_url`" or
// "invalid type for `state`: expected a string".
class JsonObject {
 public:
  // Fails unless `value` is an object; `what` names the record in the error.
  static Result<JsonObject> from(const Json& value, std::string_view what);

  bool has(std::string_view key) const;
  // Null when the key is absent.
  const Json* find(std::string_view key) const;

  Result<std::string> string(std::string_view key) const;
  // Absent and null both give nullopt.
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::string> string_or(std::string_view key, std::string fallback) const;
  Result<bool> boolean_or(std::string_view key, bool fallback) const;
  Result<JsonObject> object(std::string_view key) const;
  Result<const Json*> array(std::string_view key) const;

  template <class Int>
  Result<Int> integer(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr) return fail(missing(key));
    return checked_integer<Int>(*v, key);
  }
  template <class Int>
  Result<Int> integer_or(std::string_view key, Int fallback) const {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return fallback;
    return checked_integer<Int>(*v, key);
  }
  template <class Int>
  Result<std::optional<Int>> optional_integer(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return std::optional<Int>{};
    auto r = checked_integer<Int>(*v, key);
    if (!r) return std::move(r).error();
    return std::optional<Int>{*r};
  }

  const Json& json() const { return *value_; }

  template <class Int>
  static Result<Int> checked_integer(const Json& v, std::string_view key) {
    static_assert(std::is_integral_v<Int>);
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return fail(out_of_range(key));
      return static_cast<Int>(u);
    }
    if (v.is_number_integer()) {
      auto s = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<Int>) {
        if (s < 0) return fail(out_of_range(key));
        if (static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
          return fail(out_of_range(key));
      } else {
        if (s < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
            s > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
          return fail(out_of_range(key));
      }
      return static_cast<Int>(s);
    }
    return fail(wrong_type(key, "an integer"));
  }

  static std::string missing(std::string_view key);
  static std::string wrong_type(std::string_view key, std::string_view expected);
  static std::string out_of_range(std::string_view key);

 private:
  explicit JsonObject(const Json& value) : value_(&value) {}
  const Json* value_;
};

}  // namespace zarn
