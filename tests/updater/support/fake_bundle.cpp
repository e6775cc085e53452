#include "tests/updater/support/fake_bundle.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/os.h"
#include "tests/updater/support/files.h"
#include "tests/updater/support/run_program.h"
#include "updater/release/products.h"

namespace updater::testing {
namespace {

std::string infoPlist(const std::string& identifier, const std::string& version, const std::string& executable) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleExecutable</key>\n\t<string>" + executable + "</string>\n"
         "\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier + "</string>\n"
         "\t<key>CFBundleShortVersionString</key>\n\t<string>" + version + "</string>\n"
         "</dict>\n</plist>\n";
}

std::string script(const FakeApp& app, const std::string& launchLog) {
  std::string text = "#!/bin/sh\n# lipo-archs: " + app.architectures + "\n";
  text += "echo \"" + app.version + " $$ $*\" >> '" + launchLog + "'\n";
  // Identifiers are reused: killLaunched ends a logged process only while it
  // still has the start time noted here.
  text += "echo \"$$ $(cut -d' ' -f22 /proc/$$/stat)\" >> '" + launchLog + ".starts'\n";
  const auto writeReady = [](const std::string& version) {
    // QUINTARK_TEST_APP_WRONG=1 (the updater passes its environment on)
    // confirms a wrong version; QUINTARK_TEST_APP_FILL names a file that
    // fills its file system once the confirmation is written, before it is
    // put in place.
    return "if [ \"$1\" = --post-update-ready ]; then\n"
           "  v='" + version + "'; [ \"${QUINTARK_TEST_APP_WRONG:-}\" = 1 ] && v=9.9.9\n"
           "  printf '{\"version\":\"%s\"}' \"$v\" > \"$2.tmp\"\n"
           "  [ -n \"${QUINTARK_TEST_APP_FILL:-}\" ] && cat /dev/zero > \"$QUINTARK_TEST_APP_FILL\" 2>/dev/null\n"
           "  mv \"$2.tmp\" \"$2\"\n"
           "fi\n";
  };
  switch (app.behaviour) {
    case AppBehaviour::confirms:
      text += writeReady(app.version) + "exec sleep 120\n";
      break;
    case AppBehaviour::confirmsWrong:
      text += writeReady("9.9.9") + "exec sleep 120\n";
      break;
    case AppBehaviour::staysSilent:
      text += "exec sleep 120\n";
      break;
    case AppBehaviour::daemonisesThenConfirmsWrong:
      text += "setsid /bin/sh -c 'sleep 120 </dev/null >/dev/null 2>&1 & echo \"daemon $!\" >> \"$0\"; "
              "echo \"$! $(cut -d\" \" -f22 /proc/$!/stat)\" >> \"$0.starts\"' '" + launchLog +
              "' </dev/null >/dev/null 2>&1 &\n"
              "while ! grep -q '^daemon ' '" + launchLog + "'; do sleep 0.01; done\n";
      text += writeReady("9.9.9") + "exec sleep 120\n";
      break;
    case AppBehaviour::exits:
      text += "exit 0\n";
      break;
  }
  return text;
}

// What stands in for a file the product requires: a program that does
// nothing, a page, an empty manifest.
std::string placeholderContent(std::string_view resource) {
  if (resource.starts_with("USBTools/bin/")) return "#!/bin/sh\n";
  if (resource.ends_with(".html")) return "<!doctype html>\n";
  return "{}\n";
}

void run(const std::vector<std::string>& argv) {
  const auto result = runProgram(argv);
  if (result.exitStatus != 0) throw std::runtime_error(argv[0] + " failed: " + result.err);
}

}  // namespace

void makeFakeApp(const std::string& bundle, const FakeApp& app, const std::string& launchLog) {
  const Product product = productFor(app.product).value();
  const std::string executable(product.executable);
  const std::string identifier = !app.identifier.empty() ? app.identifier : std::string(product.bundleIdentifier);
  writeFile(bundle + "/Contents/Info.plist", infoPlist(identifier, app.version, executable));
  writeFile(bundle + "/Contents/MacOS/" + executable, script(app, launchLog), 0755);
  if (app.components) {
    if (!product.requiredHelper.empty()) {
      writeFile(bundle + "/Contents/MacOS/" + std::string(product.requiredHelper), "#!/bin/sh\nexit 0\n", 0755);
    }
    for (const std::string_view resource : product.requiredResources) {
      const std::string path = bundle + "/Contents/Resources/" + std::string(resource);
      writeFile(path, placeholderContent(resource), resource.starts_with("USBTools/bin/") ? 0755 : 0644);
    }
  }
  if (app.sign) signBundle(bundle);
}

void signBundle(const std::string& bundle) { run({std::string(UPDATER_TEST_TOOLS) + "/sign-test-bundle", bundle}); }

void makeTestImage(const std::string& folder, const std::string& image) {
  std::filesystem::create_directories(std::filesystem::path(image).parent_path());
  run({std::string(UPDATER_TEST_TOOLS) + "/make-test-image", folder, image});
}

std::vector<std::string> launchLines(const std::string& launchLog) {
  std::vector<std::string> lines;
  std::ifstream in(launchLog);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> waitForLaunchLines(const std::string& launchLog, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto lines = launchLines(launchLog);
  while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lines = launchLines(launchLog);
  }
  return lines;
}

void killLaunched(const std::string& launchLog) {
  for (const std::string& line : launchLines(launchLog + ".starts")) {
    std::istringstream fields(line);
    pid_t pid = 0;
    std::string started;
    if (!(fields >> pid >> started) || pid <= 1) continue;
    const auto start = base::os::processStartTime(pid);
    if (!start || std::to_string(*start) != started) continue;  // gone; the identifier may be someone else's now
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
}

}  // namespace updater::testing
