#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>

namespace quintark::engine {

// Misbehaviours the tests switch on through QUINTARK_ENGINE_FAULT (a comma
// list). engine/README.md describes each one.
enum class Fault {
  // Start-up output
  noOrigin,
  originCrLf,
  originNoLineFeed,
  longLine,
  noiseLines,
  shortLineBurst,
  splitOrigin,
  originInLargeArrival,
  outputAfterOrigin,
  exitEarly,
  // Lifetime
  ignoreSigterm,
  stopSlowly,
  ignoreParentPid,
  stubbornHelper,
  setsidHelper,
  doubleForkHelper,
  doubleForkHelperEnds,
  // Session file
  sessionMode0644,
  sessionExtraKey,
  noSessionFile,
  // HTTP
  bootstrapPage,
  refuseUnlock,
  bootstrapElsewhere,
  blankPage,
  chunkedPage,
  exportTruncated,
  exportSlow,
  exportRedirect,
  // Page hooks
  pageWrongOs,
  pageNoSettings,
  pageNoFirmwareHook,
  firmwareActive,
};

class Faults {
 public:
  // Parses a comma list; empty items are skipped. An unknown name is an error
  // that carries the name, so a mistyped fault never passes silently.
  static std::expected<Faults, std::string> parse(std::string_view list);
  // From the environment variable QUINTARK_ENGINE_FAULT (absent: none).
  static std::expected<Faults, std::string> fromEnvironment();

  bool has(Fault fault) const { return active_.contains(fault); }
  // Names of the active faults that the page script itself acts on.
  std::set<std::string> pageFaultNames() const;

 private:
  std::set<Fault> active_;
};

}  // namespace quintark::engine
