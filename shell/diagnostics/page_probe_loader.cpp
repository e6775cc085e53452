// probeTrustedPage for the executable: the probe itself lives in a module of
// the bundle (Contents/Frameworks/libquintark_probe.so) with the HTTP client, so
// that only the backend check loads libcurl and what it pulls in.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "shell/common/os.h"
#include "shell/diagnostics/page_probe.h"

namespace quintark {

namespace {

using ProbeEntry = bool (*)(const char* url, long timeoutMilliseconds, PageProbeFinalURL finalURL);
using PrepareEntry = void (*)();

ProbeEntry loadProbe() {
  const auto executable = os::runningExecutable();
  if (!executable) return nullptr;
  const std::filesystem::path module = executable->parent_path().parent_path() / "Frameworks" / "libquintark_probe.so";
  // Stays loaded for the life of the process.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return {};
  const auto prepare = reinterpret_cast<PrepareEntry>(::dlsym(handle, "quintark_probe_prepare_v1"));
  const auto probe = reinterpret_cast<ProbeEntry>(::dlsym(handle, "quintark_probe_engine_page_v1"));
  if (!prepare || !probe) return nullptr;
  // The client's global set-up, before any use of it.
  prepare();
  return probe;
}

// Loaded once; a thread that asks while another loads waits for it, so the
// client's global set-up never overlaps a request.
ProbeEntry loadedProbe() {
  static const ProbeEntry probe = loadProbe();
  return probe;
}

}  // namespace

void preparePageProbe() { loadedProbe(); }

bool probeTrustedPage(const SessionAddress& session, std::chrono::milliseconds timeout) {
  // A bundle without the module cannot probe: the page counts as not seen.
  const ProbeEntry probe = loadedProbe();
  if (!probe) return false;
  std::string finalURL;
  const PageProbeFinalURL collect{
      [](void* context, const char* url) { *static_cast<std::string*>(context) = url; }, &finalURL};
  // The redirects have to bring the request home: to the session origin's
  // root document, not merely to some page that mentions the product.
  return probe(session.bootstrap().text().c_str(), static_cast<long>(timeout.count()), collect) &&
         session.trustedDocument(finalURL);
}

}  // namespace quintark
