// The engine's private session file, read by the shell's defensive reader.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

#include "fuzz/support/check.h"
#include "fuzz/support/json_model.h"
#include "fuzz/support/sandbox.h"
#include "shell/session/private_session.h"

namespace {

using namespace quintark::fuzz;
using quintark::SessionAddress;
using quintark::SessionReadError;
using quintark::Url;

// The origin handed to the reader. Both the port 54321 that modelKey requires and the bootstrap
// URL the oracle expects come from this text.
constexpr std::string_view kOrigin = "http://127.0.0.1:54321/";

const std::string& dataDirectory() {
  // Runs once per process. If either mkdir fails, the run aborts instead of reading a directory it
  // did not create. The chmod calls then set the mode to exactly 0700, whatever the umask removed.
  static const std::string path = [] {
    const std::string data = sandbox() + "/data";
    if (::mkdir(data.c_str(), 0700) != 0 || ::mkdir((data + "/session").c_str(), 0700) != 0) std::abort();
    ::chmod(data.c_str(), 0700);
    ::chmod((data + "/session").c_str(), 0700);
    return data;
  }();
  return path;
}

// The one call into the decoder under test; it refuses as a value, never by
// throwing (an exception would end the fuzzer as a finding).
std::expected<SessionAddress, SessionReadError> decode(std::string_view text) {
  // Every input overwrites the same file with mode 0600 before the reader runs. A failed write
  // aborts, so a stale file from the previous input is never read.
  if (!writeFile(dataDirectory() + "/session/.access.json", text, 0600)) std::abort();
  // Dereferencing assumes kOrigin always parses as a Url.
  const Url origin = *Url::parse(kOrigin);
  return quintark::readPrivateSession(dataDirectory(), origin);
}

// The key the file names when it follows every rule, or nothing.
std::optional<std::string> modelKey(const ModelDocument& document) {
  // Text that is not exactly one JSON value, or that holds a NUL or names a key twice, must be
  // refused.
  if (!document.valid() || document.hasNul || document.repeatedKey) return std::nullopt;
  const Json& tree = document.tree;
  // The object must have exactly two members, and both names must match byte for byte.
  if (!tree.is_object() || tree.size() != 2 || !tree.contains("port") || !tree.contains("bootstrap_key"))
    return std::nullopt;
  const Json& port = tree["port"];
  // Any numeric form equal to 54321 is accepted: a signed integer, an unsigned integer, or a float
  // such as 54321.0 or 5.4321e4.
  const bool portMatches = (port.is_number_integer() && !port.is_number_unsigned() && port.get<std::int64_t>() == 54321) ||
                           (port.is_number_unsigned() && port.get<std::uint64_t>() == 54321) ||
                           (port.is_number_float() && port.get<double>() == 54321.0);
  if (!portMatches) return std::nullopt;
  const Json& key = tree["bootstrap_key"];
  // Exactly 43 characters from the base64url alphabet.
  static const std::regex form("[A-Za-z0-9_-]{43}");
  if (!key.is_string() || !std::regex_match(key.get<std::string>(), form)) return std::nullopt;
  return key.get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Inputs from 4097 to 4200 bytes are still run, so they exercise the size limit just past 4096.
  if (size > 4200) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto session = decode(text);
  // For these sizes the model is not consulted. Refusal is the only allowed answer.
  if (size == 0 || size > 4096) {
    FUZZ_CHECK(!session, "an empty file or one over 4096 bytes is refused");
    return 0;
  }
  const ModelDocument document = modelParse(text);
  const auto key = modelKey(document);
  // Acceptance must agree with the model in both directions.
  FUZZ_CHECK(session.has_value() == key.has_value(), "the file is accepted exactly when it follows every rule");
  if (session) {
    FUZZ_CHECK(session->origin().text() == kOrigin, "the origin is the one given");
    FUZZ_CHECK(session->bootstrap().text() == std::string(kOrigin) + "?unlock=" + *key,
               "the bootstrap URL is the origin with ?unlock= and the key");
  }
  return 0;
}
