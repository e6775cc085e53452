// probeTrustedPage for the executable: the probe itself lives in a module of
// the bundle (Contents/Frameworks/libquintark_probe.so) with the HTTP client, so
// that only the backend check loads libcurl and what it pulls in.
#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "shell/page_probe.h"

namespace quintark {

namespace {

using ProbeEntry = bool (*)(const char* bootstrapURL, long timeoutMilliseconds);
using PrepareEntry = void (*)();

struct Probe {
  PrepareEntry prepare = nullptr;
  ProbeEntry probe = nullptr;
};

Probe loadProbe() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path module = executable.parent_path().parent_path() / "Frameworks" / "libquintark_probe.so";
  // Stays loaded for the life of the process.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return {};
  return {reinterpret_cast<PrepareEntry>(::dlsym(handle, "quintark_probe_prepare_v1")),
          reinterpret_cast<ProbeEntry>(::dlsym(handle, "quintark_probe_trusted_page_v1"))};
}

const Probe& loadedProbe() {
  static const Probe probe = loadProbe();
  return probe;
}

}  // namespace

void preparePageProbe() {
  if (loadedProbe().prepare) loadedProbe().prepare();
}

bool probeTrustedPage(const std::string& bootstrapURL, std::chrono::milliseconds timeout) {
  // A bundle without the module cannot probe: the page counts as not seen.
  const Probe& loaded = loadedProbe();
  return loaded.probe && loaded.probe(bootstrapURL.c_str(), static_cast<long>(timeout.count()));
}

}  // namespace quintark
