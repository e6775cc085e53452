/*
 * Defines both launch values declared in the header; each starts empty.
 */
#include "shell/common/launch_state.h"

namespace quintark {

std::optional<std::filesystem::path> postUpdateReady;
std::optional<std::filesystem::path> nativeUISmokeOutput;

}  // namespace quintark
