// Reads one JSON text that the library or a tool wrote, as strictly as RFC 8259
// asks, with nlohmann-json (target velmor_test_json): exactly one value with only
// whitespace around it, valid UTF-8, no byte-order mark and no member named twice
// in one object. nlohmann-json accepts the last two; they are faults of a writer.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmor::test {

using Json = nlohmann::json;

// The value of text, or nullopt when text is not exactly one such JSON value.
inline std::optional<Json> ParseJson(const std::string& text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
  std::vector<std::set<std::string>> names;  // of each object being read, innermost last
  bool repeated = false;
  Json value = Json::parse(
      text,
      [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) names.emplace_back();
        if (event == Json::parse_event_t::object_end) names.pop_back();
        if (event == Json::parse_event_t::key) repeated |= !names.back().insert(parsed.get<std::string>()).second;
        return true;
      },
      /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

}  // namespace velmor::test
