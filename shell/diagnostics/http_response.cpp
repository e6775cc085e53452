#include "shell/diagnostics/http_response.h"

#include <algorithm>

namespace quintark {
namespace {

using Error = HttpResponseError;
constexpr std::size_t npos = std::string_view::npos;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A token character (RFC 9110, 5.6.2): what a field name is made of.
bool isTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != npos;
}

// Text a field value, reason phrase or chunk extension may hold: visible
// characters, space, tab and bytes beyond ASCII; no control byte (CR, LF, NUL).
bool isFieldText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '\t' || (byte >= 0x20 && byte != 0x7F);
  });
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool sameName(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

// Reads the message line by line. A line ends with LF; a CR right before it
// is part of the line end (RFC 9112 lets a recipient take a bare LF too). A CR
// anywhere else stays in the line, where the syntax checks refuse it.
class Reader {
 public:
  Reader(std::string_view text, bool peerClosed) : text_(text), peerClosed_(peerClosed) {}

  std::size_t position() const { return position_; }
  std::size_t available() const { return text_.size() - position_; }
  // What to report when the bytes end before the message does.
  Error shortage() const { return peerClosed_ ? Error::truncated : Error::incomplete; }

  // The next line without its line end, and whether it fitted into `budget`
  // bytes (line end included); the budget shrinks by what the line took.
  // Error `tooLarge` once the line cannot fit, `shortage()` when it has not
  // ended yet but still might.
  std::expected<std::string_view, Error> line(std::size_t& budget, Error tooLarge) {
    const std::size_t lf = text_.find('\n', position_);
    if (lf == npos) {
      if (available() > budget) return std::unexpected(tooLarge);
      return std::unexpected(shortage());
    }
    const std::size_t length = lf + 1 - position_;
    if (length > budget) return std::unexpected(tooLarge);
    budget -= length;
    std::size_t end = lf;
    if (end > position_ && text_[end - 1] == '\r') --end;
    const std::string_view content = text_.substr(position_, end - position_);
    position_ = lf + 1;
    return content;
  }

  // `size` bytes of data, or the shortage.
  std::expected<std::string_view, Error> bytes(std::size_t size) {
    if (available() < size) return std::unexpected(shortage());
    const std::string_view data = text_.substr(position_, size);
    position_ += size;
    return data;
  }

  // A line end right here: CR LF or LF. `budget` as for line().
  std::expected<void, Error> lineEnd(std::size_t& budget, Error tooLarge) {
    const std::string_view rest = text_.substr(position_);
    std::size_t length = 0;
    if (rest.starts_with("\r\n")) {
      length = 2;
    } else if (rest.starts_with('\n')) {
      length = 1;
    } else if (rest.empty() || rest == "\r") {
      return std::unexpected(shortage());
    } else {
      return std::unexpected(Error::badChunk);
    }
    if (length > budget) return std::unexpected(tooLarge);
    budget -= length;
    position_ += length;
    return {};
  }

  // Everything that is left.
  std::string_view rest() {
    const std::string_view data = text_.substr(position_);
    position_ = text_.size();
    return data;
  }

 private:
  std::string_view text_;
  bool peerClosed_;
  std::size_t position_ = 0;
};

std::expected<HttpField, Error> parseField(std::string_view line) {
  // A line that starts with whitespace continues the previous one (obs-fold):
  // refused, as is any space between name and colon.
  const std::size_t colon = line.find(':');
  if (colon == npos || colon == 0) return std::unexpected(Error::badField);
  const std::string_view name = line.substr(0, colon);
  if (!std::all_of(name.begin(), name.end(), isTokenChar)) return std::unexpected(Error::badField);
  const std::string_view value = line.substr(colon + 1);
  if (!isFieldText(value)) return std::unexpected(Error::badField);
  return HttpField{std::string(name), std::string(trimBlanks(value))};
}

// Field lines up to the empty line that ends the section.
std::expected<std::vector<HttpField>, Error> readFields(Reader& reader, std::size_t& budget) {
  std::vector<HttpField> fields;
  while (true) {
    const auto line = reader.line(budget, Error::headerTooLarge);
    if (!line) return std::unexpected(line.error());
    if (line->empty()) return fields;
    auto field = parseField(*line);
    if (!field) return std::unexpected(field.error());
    fields.push_back(std::move(*field));
  }
}

struct Head {
  bool http10 = false;
  int status = 0;
  std::vector<HttpField> fields;
};

// "HTTP/1.1 200 OK": the version, a space, three digits, then nothing or a
// space and the reason phrase (which may be empty).
std::expected<Head, Error> parseStatusLine(std::string_view line) {
  Head head;
  if (line.starts_with("HTTP/1.1 ")) {
    head.http10 = false;
  } else if (line.starts_with("HTTP/1.0 ")) {
    head.http10 = true;
  } else {
    return std::unexpected(Error::badStatusLine);
  }
  line.remove_prefix(9);
  if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2]))
    return std::unexpected(Error::badStatusLine);
  head.status = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  // A switch of protocols nobody asked for is no HTTP answer to read on.
  if (head.status < 100 || head.status > 599 || head.status == 101) return std::unexpected(Error::badStatusLine);
  line.remove_prefix(3);
  if (!line.empty() && (line.front() != ' ' || !isFieldText(line))) return std::unexpected(Error::badStatusLine);
  return head;
}

std::expected<Head, Error> readHead(Reader& reader, std::size_t& budget) {
  const auto line = reader.line(budget, Error::headerTooLarge);
  if (!line) return std::unexpected(line.error());
  auto head = parseStatusLine(*line);
  if (!head) return head;
  auto fields = readFields(reader, budget);
  if (!fields) return std::unexpected(fields.error());
  head->fields = std::move(*fields);
  return head;
}

std::vector<std::string_view> valuesOf(const std::vector<HttpField>& fields, std::string_view name) {
  std::vector<std::string_view> values;
  for (const auto& field : fields) {
    if (sameName(field.name, name)) values.emplace_back(field.value);
  }
  return values;
}

// How the body's end is known.
struct Framing {
  enum class Kind { none, length, chunked, untilClose } kind = Kind::untilClose;
  std::size_t length = 0;
};

std::expected<Framing, Error> framingOf(const Head& head) {
  const auto lengths = valuesOf(head.fields, "Content-Length");
  const auto codings = valuesOf(head.fields, "Transfer-Encoding");

  // Every length must be digits only and all must name the same number.
  std::string_view length;
  for (std::string_view value : lengths) {
    if (value.empty() || !std::all_of(value.begin(), value.end(), isDigit)) return std::unexpected(Error::badContentLength);
    while (value.size() > 1 && value.front() == '0') value.remove_prefix(1);
    if (!length.empty() && value != length) return std::unexpected(Error::badContentLength);
    length = value;
  }

  // Transfer codings: exactly one, "chunked", over all the fields.
  std::size_t codingCount = 0;
  for (std::string_view value : codings) {
    while (true) {
      const std::size_t comma = value.find(',');
      const std::string_view item = trimBlanks(value.substr(0, comma));
      if (!item.empty()) {
        if (!sameName(item, "chunked")) return std::unexpected(Error::badTransferEncoding);
        ++codingCount;
      }
      if (comma == npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  if (!codings.empty()) {
    // A length beside a transfer coding is how responses get split: refused,
    // as is a transfer coding in an HTTP/1.0 answer.
    if (codingCount != 1 || !lengths.empty() || head.http10) return std::unexpected(Error::badTransferEncoding);
  }

  // No body at all, whatever the fields say.
  if (head.status == 204 || head.status == 304) return Framing{Framing::Kind::none, 0};
  if (codingCount == 1) return Framing{Framing::Kind::chunked, 0};
  if (!lengths.empty()) {
    constexpr std::size_t maxDigits = 9;  // kMaxHttpBodyBytes has 8
    static_assert(kMaxHttpBodyBytes < 1'000'000'000);
    if (length.size() > maxDigits) return std::unexpected(Error::bodyTooLarge);
    std::size_t value = 0;
    for (char c : length) value = value * 10 + static_cast<std::size_t>(c - '0');
    if (value > kMaxHttpBodyBytes) return std::unexpected(Error::bodyTooLarge);
    return Framing{Framing::Kind::length, value};
  }
  return Framing{Framing::Kind::untilClose, 0};
}

// The chunk size at the start of a chunk-size line; extensions after ";" are
// ignored. Sizes beyond the body limit are refused as soon as they are read.
std::expected<std::size_t, Error> parseChunkSize(std::string_view line) {
  std::size_t size = 0;
  std::size_t digits = 0;
  while (digits < line.size() && hexValue(line[digits]) >= 0) {
    size = size * 16 + static_cast<std::size_t>(hexValue(line[digits]));
    if (size > kMaxHttpBodyBytes) return std::unexpected(Error::bodyTooLarge);
    ++digits;
  }
  if (digits == 0) return std::unexpected(Error::badChunk);
  std::string_view rest = line.substr(digits);
  while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
  if (!rest.empty() && (rest.front() != ';' || !isFieldText(rest))) return std::unexpected(Error::badChunk);
  return size;
}

// Walks a chunked body to its end; appends the data to `body` when given. The
// trailer fields are checked like header fields and dropped.
std::expected<void, Error> readChunked(Reader& reader, std::size_t& headerBudget, std::string* body) {
  std::size_t framingBudget = kMaxHttpChunkFramingBytes;
  std::size_t total = 0;
  while (true) {
    const auto line = reader.line(framingBudget, Error::bodyTooLarge);
    if (!line) return std::unexpected(line.error());
    const auto size = parseChunkSize(*line);
    if (!size) return std::unexpected(size.error());
    if (*size == 0) break;
    total += *size;
    if (total > kMaxHttpBodyBytes) return std::unexpected(Error::bodyTooLarge);
    const auto data = reader.bytes(*size);
    if (!data) return std::unexpected(data.error());
    if (body) body->append(*data);
    // The data ends with a line end and nothing else.
    if (const auto end = reader.lineEnd(framingBudget, Error::bodyTooLarge); !end)
      return std::unexpected(end.error());
  }
  auto trailers = readFields(reader, headerBudget);
  if (!trailers) return std::unexpected(trailers.error());
  return {};
}

}  // namespace

std::optional<std::string_view> HttpResponse::field(std::string_view name) const {
  const auto values = fieldValues(name);
  if (values.size() != 1) return std::nullopt;
  return values.front();
}

std::vector<std::string_view> HttpResponse::fieldValues(std::string_view name) const {
  return valuesOf(fields, name);
}

std::expected<HttpResponse, HttpResponseError> decodeHttpResponse(std::string_view received, bool peerClosed) {
  Reader reader(received, peerClosed);
  std::size_t headerBudget = kMaxHttpHeaderBytes;

  // Interim responses (100 Continue, 103 Early Hints...) have no body; the
  // final one follows them.
  std::expected<Head, Error> head = readHead(reader, headerBudget);
  while (head && head->status < 200) head = readHead(reader, headerBudget);
  if (!head) return std::unexpected(head.error());

  const auto framing = framingOf(*head);
  if (!framing) return std::unexpected(framing.error());

  HttpResponse response;
  switch (framing->kind) {
    case Framing::Kind::none:
      break;
    case Framing::Kind::length: {
      const auto data = reader.bytes(framing->length);
      if (!data) return std::unexpected(data.error());
      response.body = std::string(*data);
      break;
    }
    case Framing::Kind::untilClose: {
      if (reader.available() > kMaxHttpBodyBytes) return std::unexpected(Error::bodyTooLarge);
      if (!peerClosed) return std::unexpected(Error::incomplete);
      response.body = std::string(reader.rest());
      break;
    }
    case Framing::Kind::chunked: {
      // First only find the end, so that an unfinished body costs no copy;
      // then a second walk, which cannot fail, collects the data.
      const Reader start = reader;
      const std::size_t budgetAtStart = headerBudget;
      if (const auto walked = readChunked(reader, headerBudget, nullptr); !walked)
        return std::unexpected(walked.error());
      reader = start;
      headerBudget = budgetAtStart;
      [[maybe_unused]] const auto collected = readChunked(reader, headerBudget, &response.body);
      break;
    }
  }
  response.status = head->status;
  response.fields = std::move(head->fields);
  return response;
}

}  // namespace quintark
