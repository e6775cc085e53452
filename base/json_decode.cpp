#include "base/json_decode.h"

#include <exception>
#include <unordered_set>
#include <vector>

namespace base {
namespace {

// Thrown from the parser callback to end the parse at once.
struct Refused {
  JsonDecodeFailure failure;
};

JsonDecodeError errorOf(JsonDecodeFailure failure, const char* message) noexcept {
  try {
    return JsonDecodeError{failure, message};
  } catch (...) {  // no memory even for the message
    return JsonDecodeError{failure, {}};
  }
}

}  // namespace

std::expected<nlohmann::json, JsonDecodeError> decodeJson(std::string_view bytes) noexcept {
  // The parser takes a NUL for the end of its input even inside a range, so
  // "{...}\0junk" would pass. No JSON text holds a raw NUL anywhere.
  if (bytes.find('\0') != std::string_view::npos) {
    return std::unexpected(errorOf(JsonDecodeFailure::notJson, "NUL byte in JSON text"));
  }
  // The parser skips a leading UTF-8 byte-order mark and would decode the rest;
  // a JSON text has none (RFC 8259), and the bytes given are the text.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(errorOf(JsonDecodeFailure::notJson, "byte-order mark before JSON text"));
  }
  try {
    std::vector<std::unordered_set<std::string>> openObjects;  // the member names of each open object
    const auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
      using Event = nlohmann::json::parse_event_t;
      switch (event) {
        case Event::object_start:
        case Event::array_start:
          if (depth >= kMaxJsonDepth) throw Refused{JsonDecodeFailure::tooDeep};
          if (event == Event::object_start) openObjects.emplace_back();
          break;
        case Event::key:
          if (openObjects.empty() || !openObjects.back().insert(parsed.get<std::string>()).second) {
            throw Refused{JsonDecodeFailure::repeatedKey};
          }
          break;
        case Event::object_end:
          if (!openObjects.empty()) openObjects.pop_back();
          break;
        default:
          break;
      }
      return true;
    };
    return nlohmann::json::parse(bytes.begin(), bytes.end(), watch, /*allow_exceptions=*/true,
                                 /*ignore_comments=*/false);
  } catch (const Refused& refused) {
    return std::unexpected(errorOf(refused.failure, refused.failure == JsonDecodeFailure::repeatedKey
                                                        ? "repeated member name"
                                                        : "nested too deeply"));
  } catch (const nlohmann::json::exception& error) {  // parse_error, out_of_range (406), type_error...
    return std::unexpected(errorOf(JsonDecodeFailure::notJson, error.what()));
  } catch (const std::exception& error) {  // bad_alloc and the like
    return std::unexpected(errorOf(JsonDecodeFailure::notJson, error.what()));
  } catch (...) {
    return std::unexpected(errorOf(JsonDecodeFailure::notJson, "JSON text not decoded"));
  }
}

}  // namespace base
