// The engine's HTTP responses as the backend check's page probe reads them:
// whatever arrives on the connection, complete or cut off, in any framing.
// The first input byte is a flag byte: bit 0 set means the peer has closed;
// the other bits choose how a re-encoded body is cut into chunks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/support/check.h"
#include "fuzz/support/input.h"
#include "shell/diagnostics/http_response.h"

namespace {

using quintark::HttpResponse;
using quintark::HttpResponseError;
using Decoded = std::expected<HttpResponse, HttpResponseError>;

// The one call into the decoder under test.
Decoded decode(std::string_view received, bool peerClosed) { return quintark::decodeHttpResponse(received, peerClosed); }

bool sameResponse(const HttpResponse& a, const HttpResponse& b) {
  if (a.status != b.status || a.body != b.body || a.fields.size() != b.fields.size()) return false;
  for (std::size_t i = 0; i < a.fields.size(); ++i) {
    if (a.fields[i].name != b.fields[i].name || a.fields[i].value != b.fields[i].value) return false;
  }
  return true;
}

bool sameOutcome(const Decoded& a, const Decoded& b) {
  if (a.has_value() != b.has_value()) return false;
  return a ? sameResponse(*a, *b) : a.error() == b.error();
}

bool isFraming(std::string_view name) {
  const auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  };
  return lower(name) == "content-length" || lower(name) == "transfer-encoding";
}

std::string statusLine(int status) { return "HTTP/1.1 " + std::to_string(status) + " Reason\r\n"; }

std::string fieldLines(const HttpResponse& response, bool withFraming) {
  std::string lines;
  for (const auto& field : response.fields) {
    if (withFraming || !isFraming(field.name)) lines += field.name + ": " + field.value + "\r\n";
  }
  return lines;
}

// The body cut into chunks at places `seed` picks, with the last chunk and
// an empty trailer section.
std::string chunked(std::string_view body, unsigned seed) {
  std::string out;
  std::size_t step = 1 + seed % 7;
  while (!body.empty()) {
    const std::size_t size = std::min(step, body.size());
    char hex[20];
    std::snprintf(hex, sizeof hex, "%zx", size);
    out += std::string(hex) + (seed & 1 ? ";x=1" : "") + "\r\n";
    out.append(body.substr(0, size));
    out += "\r\n";
    body.remove_prefix(size);
    step = step * 3 + 1;
  }
  return out + "0\r\n\r\n";
}

void checkSuccess(const HttpResponse& response, std::string_view text, unsigned seed) {
  FUZZ_CHECK(response.status >= 200 && response.status <= 599, "only a final status is reported");
  FUZZ_CHECK(response.body.size() <= quintark::kMaxHttpBodyBytes, "the body stays within its limit");
  for (const auto& field : response.fields) {
    FUZZ_CHECK(!field.name.empty() && text.find(field.name) != std::string_view::npos, "field names come from the input");
    FUZZ_CHECK(text.find(field.value) != std::string_view::npos, "field values come from the input");
  }
  const auto lengths = response.fieldValues("Content-Length");
  const auto codings = response.fieldValues("Transfer-Encoding");
  const bool bodiless = response.status == 204 || response.status == 304;
  FUZZ_CHECK(lengths.empty() || codings.empty(), "never a length beside a transfer coding");
  if (bodiless) FUZZ_CHECK(response.body.empty(), "204 and 304 have no body");
  if (!lengths.empty() && !bodiless) {
    for (std::string_view length : lengths) {
      // Digits only, at most the body limit (leading zeros aside).
      std::size_t declared = 0;
      for (char c : length) declared = std::min<std::size_t>(declared * 10 + static_cast<std::size_t>(c - '0'), SIZE_MAX / 20);
      FUZZ_CHECK(declared == response.body.size(), "a body with a length has exactly that length");
    }
  }
  if (codings.empty()) {
    FUZZ_CHECK(text.find(response.body) != std::string_view::npos, "a body without chunks is in the input as it is");
  }

  // Re-encoded with a length, the response decodes to itself.
  const std::string head = statusLine(response.status) + fieldLines(response, false);
  if (head.size() + 40 <= quintark::kMaxHttpHeaderBytes) {
    const std::string withLength =
        head + "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n" + response.body;
    const Decoded again = decode(withLength, false);
    FUZZ_CHECK(again.has_value(), "a response re-encoded with a length decodes");
    FUZZ_CHECK(again->status == response.status && again->body == (bodiless ? "" : response.body),
               "a response re-encoded with a length decodes to the same");
  }
  // A chunked body cut into other chunks decodes to the same.
  if (!codings.empty()) {
    const std::string chunkedHead = statusLine(response.status) + fieldLines(response, true) + "\r\n";
    if (chunkedHead.size() <= quintark::kMaxHttpHeaderBytes) {
      const Decoded again = decode(chunkedHead + chunked(response.body, seed), false);
      FUZZ_CHECK(again.has_value() && sameResponse(*again, response), "a chunked body re-chunked decodes to the same");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quintark::fuzz::InputCutter input(data, size);
  const std::uint8_t flags = input.byte();
  const bool peerClosed = (flags & 1) != 0;
  const unsigned seed = flags >> 1;
  const std::string_view text = input.rest();

  const Decoded whole = decode(text, peerClosed);
  if (!whole) {
    FUZZ_CHECK(whole.error() != HttpResponseError::incomplete || !peerClosed, "after the close nothing is incomplete");
    FUZZ_CHECK(whole.error() != HttpResponseError::truncated || peerClosed, "nothing is cut short while the peer sends");
  } else {
    checkSuccess(*whole, text, seed);
  }

  // Open and closed agree: a message complete while the peer sends stays so
  // when it closes; one cut short at the close was incomplete before.
  const Decoded open = peerClosed ? decode(text, false) : whole;
  const Decoded closed = peerClosed ? whole : decode(text, true);
  if (open) FUZZ_CHECK(sameOutcome(open, closed), "a complete message does not change at the close");
  if (!closed && closed.error() == HttpResponseError::truncated)
    FUZZ_CHECK(!open && open.error() == HttpResponseError::incomplete, "what the close cuts short was incomplete");
  if (!open && open.error() != HttpResponseError::incomplete)
    FUZZ_CHECK(sameOutcome(open, closed), "a refusal does not depend on the close");

  // As bytes arrive: what a prefix already decides, the whole input keeps.
  for (const std::size_t cut : {text.size() / 3, text.size() / 2, text.size() - text.size() / 4,
                                text.empty() ? std::size_t{0} : text.size() - 1}) {
    const Decoded prefix = decode(text.substr(0, cut), false);
    if (prefix || prefix.error() != HttpResponseError::incomplete)
      FUZZ_CHECK(sameOutcome(prefix, open), "what a prefix decides, more bytes do not change");
  }
  return 0;
}
