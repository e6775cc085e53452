#include "shell/entry/window_module_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <system_error>

#include "shell/engine/early_engine.h"
#include "shell/engine/engine_controller.h"
#include "shell/common/os.h"
#include "shell/entry/window_module.h"

namespace quintark {

namespace {

std::filesystem::path executableFolder() {
  const auto executable = os::runningExecutable();
  return executable ? executable->parent_path() : std::filesystem::path();
}

}  // namespace

std::filesystem::path windowModulePath(const std::filesystem::path& executableFolder) {
  return executableFolder.parent_path() / "Frameworks" / kWindowModuleFileName;
}

int runWindowModule(const LaunchOptions& options) {
  // The engine's start-up and the window stack's loading overlap: the engine is
  // launched now and its outcome is held until the window asks for it.
  auto engine = std::make_shared<EarlyEngine>(EngineController::create());
  engine->begin();

  const std::filesystem::path folder = executableFolder();
  void* module = folder.empty() ? nullptr : ::dlopen(windowModulePath(folder).c_str(), RTLD_NOW | RTLD_LOCAL);
  auto entry = module ? reinterpret_cast<WindowModuleMain>(::dlsym(module, kWindowModuleMainSymbol)) : nullptr;
  if (!entry) {
    const char* reason = ::dlerror();
    std::fprintf(stderr, "Quintark: cannot load the window module: %s\n", reason ? reason : "not found");
    engine->stop();
    engine->waitForStop();
    return 1;
  }
  // The module stays loaded for the life of the process.
  WindowModuleLaunch launch{options, std::move(engine)};
  return entry(&launch);
}

}  // namespace quintark
