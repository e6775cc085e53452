#pragma once

#include <string>

namespace updater::testing {
}  // namespace updater::testing
