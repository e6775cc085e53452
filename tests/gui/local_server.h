#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace quintark::gui_test {

// An HTTP server on 127.0.0.1 with a free port, serving on its own thread.
class LocalServer {
 public:
  httplib::Server http;

  LocalServer() = default;
  ~LocalServer() { stop(); }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Call after the routes are set.
  void start() {
    // WebKit opens connections ahead of need; stop() waits for each idle one
    // to time out.
    http.set_keep_alive_timeout(1);
    port_ = http.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (thread_.joinable()) {
      http.stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int port_ = 0;
  std::thread thread_;
};

}  // namespace quintark::gui_test
