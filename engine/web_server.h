#pragma once

#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "engine/faults.h"

namespace httplib {
class Server;
}

namespace quintark::engine {

struct WebServerConfig {
  std::string bootstrapKey;   // accepted once per request in "/?unlock=KEY"
  std::string sessionToken;   // the value of the session cookie handed out for it
  std::string libraryPath;    // QUINTARK_PLATFORM.library_path on the page
  Faults faults;
};

// The page and its API on 127.0.0.1. Only "/?unlock=KEY" with the bootstrap key
// is open; it hands out the session cookie and redirects to "/". Every other
// request needs that cookie.
class WebServer {
 public:
  explicit WebServer(WebServerConfig config);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds 127.0.0.1:port (0: any free port) and returns the bound port. The
  // socket already listens, so connections queue before start().
  std::expected<unsigned, std::string> bind(unsigned port);
  // Serves on a background thread.
  void start();
  void stop();

 private:
  void installRoutes();

  WebServerConfig config_;
  unsigned port_ = 0;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

// The name of the session cookie.
extern const char* const kSessionCookie;

}  // namespace quintark::engine
