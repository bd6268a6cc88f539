/*
 * Wraps nlohmann's ordered_json. parse_json rejects repeated keys through a parser callback. The
 * dump helpers serialise with invalid UTF-8 replaced. JsonObject gives keyed, typed reads whose
 * failures come back as Result errors, with texts built by missing, wrong_type and out_of_range. A
 * JsonObject keeps only a pointer to the Json it was made from, so that Json must outlive it and
 * every object it hands out.
 */
#include "common/json.hpp"

#include <set>
#include <vector>

namespace zarn {

Result<Json> parse_json(std::string_view text) {
  // One key set per open object; a repeated key marks the document as invalid.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  // Runs for each parse event. It always returns true so no value is discarded, and it only
  // records the first duplicate, so parsing finishes and the error is reported afterwards.
  auto reject_duplicates = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        // insert().second is false when the key is already in the innermost open object; e.g.
        // {"a":1,"a":2} records a, while equal keys in sibling or nested objects do not clash.
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
            !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    // Parse errors throw and become an invalid JSON failure below; comments in the text are not
    // accepted.
    Json value = Json::parse(text.begin(), text.end(), reject_duplicates, /*allow_exceptions=*/true,
                             /*ignore_comments=*/false);
    if (duplicate) return fail("duplicate field `" + *duplicate + "`");
    return value;
  } catch (const Json::exception& e) {
    return fail(std::string("invalid JSON: ") + e.what());
  }
}

std::string to_pretty_json(const Json& value) {
  // error_handler_t::replace writes invalid UTF-8 inside strings as U+FFFD instead of throwing.
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact_json(const Json& value) {
  // An indent of -1 selects the compact form with no newlines.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<JsonObject> JsonObject::from(const Json& value, std::string_view what) {
  if (!value.is_object()) return fail("invalid type: expected " + std::string(what) + " object");
  return JsonObject(value);
}

bool JsonObject::has(std::string_view key) const { return find(key) != nullptr; }

const Json* JsonObject::find(std::string_view key) const {
  auto it = value_->find(key);
  return it == value_->end() ? nullptr : &*it;
}

Result<std::string> JsonObject::string(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return fail(missing(key));
  if (!v->is_string()) return fail(wrong_type(key, "a string"));
  return v->get<std::string>();
}

Result<std::optional<std::string>> JsonObject::optional_string(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return fail(wrong_type(key, "a string or null"));
  return std::optional<std::string>{v->get<std::string>()};
}

Result<std::string> JsonObject::string_or(std::string_view key, std::string fallback) const {
  const Json* v = find(key);
  // Only an absent key falls back; an explicit null is a wrong type here, unlike in integer_or.
  if (v == nullptr) return fallback;
  if (!v->is_string()) return fail(wrong_type(key, "a string"));
  return v->get<std::string>();
}

Result<bool> JsonObject::boolean_or(std::string_view key, bool fallback) const {
  const Json* v = find(key);
  if (v == nullptr) return fallback;
  if (!v->is_boolean()) return fail(wrong_type(key, "a boolean"));
  return v->get<bool>();
}

Result<JsonObject> JsonObject::object(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return fail(missing(key));
  if (!v->is_object()) return fail(wrong_type(key, "an object"));
  // The returned object points into this one's Json, so both share the same lifetime.
  return JsonObject(*v);
}

Result<const Json*> JsonObject::array(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return fail(missing(key));
  if (!v->is_array()) return fail(wrong_type(key, "an array"));
  return v;
}

std::string JsonObject::missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string JsonObject::wrong_type(std::string_view key, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`: expected " + std::string(expected);
}

std::string JsonObject::out_of_range(std::string_view key) {
  return "invalid value for `" + std::string(key) + "`: integer out of range";
}

}  // namespace zarn
