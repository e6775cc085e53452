#pragma once

#include <string_view>

#include "updater/release/payload.h"
#include "updater/system/error.h"

namespace updater {

// What every updater requires of a release description whatever the plan and
// the build, judged by the updater's own decoder: at most 65536 bytes, a
// description object, schema 1, the stable channel, a well-formed version, a
// product it serves, and at least one entry for a platform that product runs
// on. Each such entry must name the release's file (the address may begin
// with any base URL), a size from 512 bytes to 1 GiB and a lowercase SHA-256
// digest. Entries for platforms no updater knows are ignored, as the updater
// ignores them. The publisher's tool refuses to sign what fails here.
//
// The decoded description, or an error in the publisher's words naming the
// first rule it breaks.
Result<payload> checkReleaseDescription(std::string_view bytes);

}  // namespace updater
