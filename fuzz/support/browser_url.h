#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintark::fuzz {

// Where a browser (WHATWG URL rules, special schemes) would send a request
// for `text`: scheme, host after IPv4 reading, port, and whether it carries
// credentials. Nothing when a browser would not parse it as such a URL.
struct Destination {
  std::string scheme;
  std::string host;
  std::optional<unsigned> port;
  bool credentials = false;
};

// Reads one host label as a number. A "0x" prefix means hex and a leading "0" means octal;
// otherwise it is decimal. For example, "0x7f" gives 127 and "010" gives 8, and a bare "0x" or "0"
// gives 0. A digit outside the base gives nothing, which marks the host as a domain.
inline std::optional<std::uint64_t> ipv4Number(std::string part) {
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part = part.substr(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part = part.substr(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * base + digit;
    // Returning 2^32 rather than nothing keeps the label numeric, so the host is still read as an
    // address once every label parses.
    if (value > 0xFFFFFFFFull) return 0x100000000ull;  // too large either way
  }
  return value;
}

inline std::string browserHost(std::string host) {
  std::string decoded;
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '%' && i + 2 < host.size() + 0 && std::isxdigit(static_cast<unsigned char>(host[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(host[i + 2]))) {
      decoded += static_cast<char>(std::stoi(host.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += static_cast<char>(std::tolower(static_cast<unsigned char>(host[i])));
    }
  }
  // This second lowercase pass also reaches bytes that percent-decoding produced, so "%41" ends up
  // as "a".
  for (char& c : decoded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = decoded.find('.', start);
    parts.push_back(decoded.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // A single trailing dot is dropped, so "127.0.0.1." still reads as four labels.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.empty() || parts.size() > 4) return decoded;
  std::vector<std::uint64_t> numbers;
  for (const std::string& part : parts) {
    const auto number = ipv4Number(part);
    if (!number) return decoded;  // a domain
    numbers.push_back(*number);
  }
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24 & 255) + "." + std::to_string(address >> 16 & 255) + "." +
         std::to_string(address >> 8 & 255) + "." + std::to_string(address & 255);
}

inline std::optional<Destination> browserDestination(std::string_view raw) {
  std::string text;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.erase(0, 1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.pop_back();
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  Destination destination;
  for (char c : text.substr(0, colon)) destination.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (destination.scheme != "http" && destination.scheme != "https") return std::nullopt;
  std::size_t at = colon + 1;
  while (at < text.size() && (text[at] == '/' || text[at] == '\\')) ++at;
  const std::size_t end = text.find_first_of("/\\?#", at);
  std::string authority = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  if (const std::size_t sign = authority.rfind('@'); sign != std::string::npos) {
    destination.credentials = sign > 0;
    authority = authority.substr(sign + 1);
  }
  std::string host = authority;
  // A bracketed host keeps its colons and gets no port parsing, so it always takes the scheme's
  // default port.
  if (!host.starts_with('[')) {
    if (const std::size_t portColon = authority.rfind(':'); portColon != std::string::npos) {
      host = authority.substr(0, portColon);
      const std::string port = authority.substr(portColon + 1);
      if (!port.empty()) {
        unsigned long value = 0;
        for (char c : port) {
          // A non-digit makes the whole text unparsed. Values over 65535 are refused as soon as
          // the running total passes that limit, so long digit strings cannot overflow.
          if (c < '0' || c > '9') return std::nullopt;
          value = value * 10 + static_cast<unsigned long>(c - '0');
          if (value > 65535) return std::nullopt;
        }
        destination.port = static_cast<unsigned>(value);
      }
    }
  }
  // An empty port, as in "host:", also falls back to 80 for http and 443 for https.
  if (!destination.port) destination.port = destination.scheme == "http" ? 80u : 443u;
  destination.host = browserHost(host);
  return destination;
}

inline bool sentTo(std::string_view text, unsigned port) {
  const auto destination = browserDestination(text);
  return destination && destination->scheme == "http" && destination->host == "127.0.0.1" &&
         destination->port == port && !destination->credentials;
}

}  // namespace quintark::fuzz
