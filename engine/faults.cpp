/*
 * Turns the comma list of fault names from the environment into a set of Fault values, and maps
 * the active page-handled faults back to their names. One table pairs each Fault with its name and
 * a page flag: parse searches it by name, and pageFaultNames walks it by flag. Because a Faults
 * value is only filled through parse, its set holds only values listed in that table.
 */
#include "engine/faults.h"

#include <array>
#include <cstdlib>
#include <utility>

namespace quintark::engine {
namespace {

// One table row: the enum value, the exact name a test writes in the list, and whether the page
// script acts on the fault rather than this program.
struct FaultName {
  Fault fault;
  std::string_view name;
  bool page;  // handled by the page script (see config.js)
};

// Each Fault appears once here and names are compared exactly, case included, so "No-Origin" is
// unknown, while a name repeated in the list just inserts the same value into the set again.
constexpr std::array kFaultNames{
    FaultName{Fault::noOrigin, "no-origin", false},
    FaultName{Fault::originCrLf, "origin-crlf", false},
    FaultName{Fault::originNoLineFeed, "origin-no-lf", false},
    FaultName{Fault::longLine, "long-line", false},
    FaultName{Fault::noiseLines, "noise-lines", false},
    FaultName{Fault::shortLineBurst, "short-line-burst", false},
    FaultName{Fault::splitOrigin, "split-origin", false},
    FaultName{Fault::originInLargeArrival, "origin-in-large-arrival", false},
    FaultName{Fault::outputAfterOrigin, "output-after-origin", false},
    FaultName{Fault::exitEarly, "exit-early", false},
    FaultName{Fault::ignoreSigterm, "ignore-sigterm", false},
    FaultName{Fault::stopSlowly, "stop-slowly", false},
    FaultName{Fault::ignoreParentPid, "ignore-parent-pid", false},
    FaultName{Fault::stubbornHelper, "stubborn-helper", false},
    FaultName{Fault::setsidHelper, "setsid-helper", false},
    FaultName{Fault::doubleForkHelper, "double-fork-helper", false},
    FaultName{Fault::doubleForkHelperEnds, "double-fork-helper-ends", false},
    FaultName{Fault::sessionMode0644, "session-mode-0644", false},
    FaultName{Fault::sessionExtraKey, "session-extra-key", false},
    FaultName{Fault::noSessionFile, "no-session-file", false},
    FaultName{Fault::bootstrapPage, "bootstrap-page", false},
    FaultName{Fault::refuseUnlock, "refuse-unlock", false},
    FaultName{Fault::bootstrapElsewhere, "bootstrap-elsewhere", false},
    FaultName{Fault::blankPage, "blank-page", false},
    FaultName{Fault::chunkedPage, "chunked-page", false},
    FaultName{Fault::exportTruncated, "export-truncated", false},
    FaultName{Fault::exportSlow, "export-slow", false},
    FaultName{Fault::exportRedirect, "export-redirect", false},
    FaultName{Fault::pageWrongOs, "page-wrong-os", true},
    FaultName{Fault::pageNoSettings, "page-no-settings", true},
    FaultName{Fault::pageNoFirmwareHook, "page-no-firmware-hook", true},
    FaultName{Fault::firmwareActive, "firmware-active", true},
};

// Strips only spaces and tabs, so " no-origin ,blank-page" yields "no-origin" and "blank-page"; a
// newline or other whitespace stays and makes the name unknown.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::expected<Faults, std::string> Faults::parse(std::string_view list) {
  Faults faults;
  while (true) {
    // On the last item find gives npos, and substr(0, npos) then takes the rest of the list.
    const auto comma = list.find(',');
    const std::string_view item = trim(list.substr(0, comma));
    // Empty items are skipped rather than rejected: "a,,b", a trailing comma and an empty list are
    // all accepted.
    if (!item.empty()) {
      bool known = false;
      for (const auto& entry : kFaultNames) {
        if (entry.name == item) {
          faults.active_.insert(entry.fault);
          known = true;
          break;
        }
      }
      // The first unknown name ends the parse and discards the faults already collected.
      if (!known) return std::unexpected(std::string(item));
    }
    if (comma == std::string_view::npos) break;
    // Example: "a,b" loses "a," here, leaving "b", whose find gives npos and ends the loop after
    // it.
    list.remove_prefix(comma + 1);
  }
  return faults;
}

std::expected<Faults, std::string> Faults::fromEnvironment() {
  const char* value = std::getenv("QUINTARK_ENGINE_FAULT");
  // An unset variable parses as an empty list: no faults and no error.
  return parse(value ? value : "");
}

std::set<std::string> Faults::pageFaultNames() const {
  std::set<std::string> names;
  for (const auto& entry : kFaultNames) {
    // Being a std::set, the result comes out sorted by name, not in the order of the list.
    if (entry.page && has(entry.fault)) names.emplace(entry.name);
  }
  return names;
}

}  // namespace quintark::engine
