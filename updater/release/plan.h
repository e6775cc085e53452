#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// What the caller asks for, from "plan.json". Not trusted: every field is
// checked before use.
struct plan {
  bool Repair = false;         // "repair": allows reinstalling the same version
  std::int64_t Schema = 0;     // "schema": must be 1
  std::string Product;         // "product": empty means "morvane"
  std::string CurrentVersion;  // "current_version"
  std::string Payload;         // "payload": base64 of the signed release description
  std::string Signature;       // "signature": base64 of its Ed25519 signature
  std::string Artifact;        // "artifact": the downloaded release file
  std::string Destination;     // "destination": the bundle to install into
  std::string Original;        // "original": the running application's bundle
  std::vector<std::int64_t> PIDs;  // "pids": processes that must exit first
  bool SmokeUI = false;        // "smoke_ui"
};

// The plan in exactly the bytes of `text`, or nothing when they are not a
// plan object. Never throws.
std::optional<plan> decodePlan(std::string_view text) noexcept;

// The keys decodePlan reads, in the plan's order (for the caller's reference).
std::vector<std::string_view> planKeys();

}  // namespace updater
