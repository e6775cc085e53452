#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintark {

// What one response may make us hold. The header limit covers every header
// section of the message together: interim responses, the final head and the
// chunked trailers.
inline constexpr std::size_t kMaxHttpHeaderBytes = 64 * 1024;
inline constexpr std::size_t kMaxHttpBodyBytes = 16 * 1024 * 1024;
// The chunk-size lines and line ends around a chunked body.
inline constexpr std::size_t kMaxHttpChunkFramingBytes = 1024 * 1024;

struct HttpField {
  std::string name;   // as sent
  std::string value;  // without the whitespace around it
};

// The final response to a GET (interim 1xx responses are skipped).
struct HttpResponse {
  int status = 0;
  std::vector<HttpField> fields;  // the header fields in order of arrival; trailers are not kept
  std::string body;               // after the transfer coding is undone

  // The value of the one field called `name` (in any case); none when there is
  // no such field or more than one.
  std::optional<std::string_view> field(std::string_view name) const;
  // The values of every field called `name` (in any case), in order.
  std::vector<std::string_view> fieldValues(std::string_view name) const;
};

enum class HttpResponseError {
  incomplete,           // what came so far is sound but not all: read on (only while the peer has not closed)
  truncated,            // the peer closed before the message ended
  badStatusLine,        // not "HTTP/1.0" or "HTTP/1.1", a status from 100 to 599 and a reason; or 101 unasked
  badField,             // not "name: value" (a folded line, space before the colon, a control byte)
  badContentLength,     // not only digits, or two different lengths
  badTransferEncoding,  // anything but one "chunked" on HTTP/1.1, or chunked beside a Content-Length
  badChunk,             // a chunk size that is not hexadecimal, or chunk data not followed by a line end
  headerTooLarge,       // the header sections beyond kMaxHttpHeaderBytes
  bodyTooLarge,         // the body beyond kMaxHttpBodyBytes, or its chunk framing beyond its limit
};

// Decodes the one HTTP/1.x response to a GET from the bytes received on a
// connection so far. `peerClosed`: nothing more will come, so a body without
// a length ends here and a message cut short is `truncated`. While the peer
// may still send, an unfinished message is `incomplete`; any other error is
// final and stays so whatever follows. Bytes after a complete message are not
// looked at. Never throws.
std::expected<HttpResponse, HttpResponseError> decodeHttpResponse(std::string_view received, bool peerClosed);

}  // namespace quintark
