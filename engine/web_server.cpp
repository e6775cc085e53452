#include "engine/web_server.h"

#include <httplib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <chrono>
#include <thread>
#include <nlohmann/json.hpp>
#include <string_view>

#include "engine/page_assets.h"
#include "engine/query.h"
#include "engine/sample_ipa.h"

namespace quintark::engine {

const char* const kSessionCookie = "quintark_session";

namespace {

constexpr const char* kPageSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; frame-ancestors 'self'; base-uri 'none'; form-action 'self'";

const PageAsset* findAsset(std::string_view name) {
  for (const auto& asset : pageAssets()) {
    if (asset.name == name) return &asset;
  }
  return nullptr;
}

bool sameSecret(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// The value of our cookie in the request's Cookie headers, if any.
std::string_view sessionCookieValue(const httplib::Request& request, std::string& storage) {
  const std::string prefix = std::string(kSessionCookie) + "=";
  const std::size_t count = request.get_header_value_count("Cookie");
  for (std::size_t i = 0; i < count; ++i) {
    storage = request.get_header_value("Cookie", i);
    std::string_view rest = storage;
    while (!rest.empty()) {
      const auto end = rest.find(';');
      std::string_view item = rest.substr(0, end);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      if (item.starts_with(prefix)) return item.substr(prefix.size());
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return {};
}

void forbid(httplib::Response& response) {
  response.status = 403;
  response.set_content("Доступ запрещён.\n", "text/plain; charset=utf-8");
}

void servePage(httplib::Response& response, std::string_view name) {
  const PageAsset* asset = findAsset(name);
  if (asset == nullptr) {
    response.status = 404;
    return;
  }
  response.set_header("Content-Security-Policy", kPageSecurityPolicy);
  response.set_content(asset->bytes.data(), asset->bytes.size(), std::string(asset->contentType));
}

// The same bytes without a length, in chunked transfer coding, a few hundred
// bytes a chunk (the word Quintark is cut across two of them), as servers
// that stream their pages send them.
void servePageChunked(httplib::Response& response, std::string_view name) {
  const PageAsset* asset = findAsset(name);
  if (asset == nullptr) {
    response.status = 404;
    return;
  }
  response.set_header("Content-Security-Policy", kPageSecurityPolicy);
  const std::string_view bytes(asset->bytes.data(), asset->bytes.size());
  const std::size_t word = bytes.find("Quintark");
  constexpr std::size_t kChunk = 300;
  response.set_chunked_content_provider(
      std::string(asset->contentType), [bytes, word](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= bytes.size()) {
          sink.done();
          return true;
        }
        std::size_t end = std::min(offset + kChunk, bytes.size());
        // One chunk ends in the middle of the word.
        const std::size_t cut = word + 4;
        if (word != std::string_view::npos && offset < cut && cut < end) end = cut;
        return sink.write(bytes.data() + offset, end - offset);
      });
}

// One mebibyte of pseudo-random bytes (the same on every run), repeated to
// make a large export.
const std::string& largeExportBlock() {
  static const std::string block = [] {
    std::string bytes(1 << 20, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (char& byte : bytes) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      byte = static_cast<char>(state >> 56);
    }
    return bytes;
  }();
  return block;
}

// The bytes of the slow export that come one a second.
constexpr std::size_t kSlowExportTail = 8;

constexpr std::string_view kBlankPage =
    "<!doctype html><html lang=\"ru\"><meta charset=\"utf-8\"><title>Engine</title>"
    "<p>Интерфейс недоступен.</p></html>\n";

}  // namespace

WebServer::WebServer(WebServerConfig config)
    : config_(std::move(config)), server_(std::make_unique<httplib::Server>()) {
  installRoutes();
}

WebServer::~WebServer() {
  stop();
}

std::expected<unsigned, std::string> WebServer::bind(unsigned port) {
  if (port == 0) {
    const int bound = server_->bind_to_any_port("127.0.0.1");
    if (bound <= 0) return std::unexpected("cannot listen on 127.0.0.1");
    port_ = static_cast<unsigned>(bound);
  } else {
    if (!server_->bind_to_port("127.0.0.1", static_cast<int>(port))) {
      return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    port_ = port;
  }
  return port_;
}

void WebServer::start() {
  thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
}

void WebServer::stop() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void WebServer::installRoutes() {
  httplib::Server& server = *server_;
  // Headers and body go out as separate writes; on loopback, waiting for the
  // peer's delayed acknowledgement would stall every response by ~40 ms.
  server.set_tcp_nodelay(true);
  server.set_default_headers({
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
  });

  // Authorisation runs before routing, so no handler can forget it.
  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/" && request.has_param("unlock")) {
      const std::vector<std::string> keys = queryValues(request.target, "unlock");
      if (config_.faults.has(Fault::refuseUnlock) || request.method != "GET" || keys.size() != 1 ||
          !sameSecret(keys.front(), config_.bootstrapKey)) {
        forbid(response);
        return httplib::Server::HandlerResponse::Handled;
      }
      response.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + config_.sessionToken +
                                            "; Path=/; HttpOnly; SameSite=Strict");
      if (config_.faults.has(Fault::bootstrapPage)) {
        servePage(response, "index.html");
      } else if (config_.faults.has(Fault::bootstrapElsewhere)) {
        // Same engine, but another origin as far as any client is concerned.
        response.set_redirect("http://localhost:" + std::to_string(port_) + "/", 302);
      } else {
        response.set_redirect("/", 302);
      }
      return httplib::Server::HandlerResponse::Handled;
    }
    // The other origin serves the page to anyone (the cookie belongs to 127.0.0.1).
    if (config_.faults.has(Fault::bootstrapElsewhere) && request.get_header_value("Host").starts_with("localhost:")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    std::string storage;
    if (!sameSecret(sessionCookieValue(request, storage), config_.sessionToken)) {
      forbid(response);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get("/", [this](const httplib::Request&, httplib::Response& response) {
    if (config_.faults.has(Fault::blankPage)) {
      response.set_content(kBlankPage.data(), kBlankPage.size(), "text/html; charset=utf-8");
      return;
    }
    if (config_.faults.has(Fault::chunkedPage)) {
      servePageChunked(response, "index.html");
      return;
    }
    servePage(response, "index.html");
  });
  server.Get("/frame", [](const httplib::Request&, httplib::Response& response) {
    servePage(response, "frame.html");
  });

  // The help link as pages often have it: through the engine, to the outside site.
  server.Get("/go/help", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("https://example.org/", 302);
  });

  // What the page script needs to know about this engine.
  server.Get("/config.js", [this](const httplib::Request&, httplib::Response& response) {
    const nlohmann::json platform = {
        {"os", config_.faults.has(Fault::pageWrongOs) ? "windows" : "macos"},
        {"library_path", config_.libraryPath},
    };
    const nlohmann::json engine = {{"faults", config_.faults.pageFaultNames()}};
    const auto dump = [](const nlohmann::json& value) {
      return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    };
    response.set_content("window.QUINTARK_PLATFORM=Object.freeze(" + dump(platform) + ");\n" +
                             "window.QUINTARK_ENGINE=Object.freeze(" + dump(engine) + ");\n",
                         "text/javascript; charset=utf-8");
  });

  server.Get("/api/export/sample.ipa", [this](const httplib::Request& request, httplib::Response& response) {
    if (config_.faults.has(Fault::exportRedirect)) {
      // Same engine, but another origin as far as the browser is concerned.
      response.set_redirect("http://localhost:" + std::to_string(port_) + request.path, 302);
      return;
    }
    response.set_header("Content-Disposition", "attachment; filename=\"Sample.ipa\"");
    const std::string& ipa = sampleIpa();
    if (config_.faults.has(Fault::exportTruncated)) {
      // Promise the whole archive, send half of it and drop the connection.
      response.set_content_provider(
          ipa.size(), "application/octet-stream",
          [&ipa](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset == 0) sink.write(ipa.data(), ipa.size() / 2);
            return false;
          });
      return;
    }
    if (config_.faults.has(Fault::exportSlow)) {
      // All but a few bytes at once (more than a client's content sniffing
      // waits for), then a byte a second: a transfer still running when the
      // client gives up on it.
      response.set_content_provider(
          ipa.size(), "application/octet-stream",
          [&ipa](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset == 0) return sink.write(ipa.data(), ipa.size() - kSlowExportTail);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            return sink.write(ipa.data() + offset, 1);
          });
      return;
    }
    response.set_content(ipa, "application/octet-stream");
  });

  // An export of any size (?bytes=N), for the tests and benchmarks of large
  // saves: what a real engine sends, a plain response with its length, the
  // body written in large slices of one deterministic, incompressible block.
  server.Get("/api/export/large.ipa", [](const httplib::Request& request, httplib::Response& response) {
    constexpr std::uint64_t kLargestExport = 16ull << 30;
    std::uint64_t bytes = 0;
    const std::string text = request.get_param_value("bytes");
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || bytes > kLargestExport) {
      response.status = 400;
      return;
    }
    response.set_header("Content-Disposition", "attachment; filename=\"Large.ipa\"");
    response.set_content_provider(
        static_cast<std::size_t>(bytes), "application/octet-stream",
        [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          const std::string& block = largeExportBlock();
          const std::size_t at = offset % block.size();
          return sink.write(block.data() + at, std::min(length, block.size() - at));
        });
  });

  // The remaining page files (style.css, app.js, ...), by name.
  server.Get(R"(/([a-z0-9-]+\.(css|js|svg)))", [](const httplib::Request& request, httplib::Response& response) {
    servePage(response, request.matches[1].str());
  });
}

}  // namespace quintark::engine
