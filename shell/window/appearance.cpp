#include "shell/window/appearance.h"

namespace quintark {

bool appearanceScriptIsDark(const std::optional<std::string>& storedAppearance) { return storedAppearance == "dark"; }

std::string appearanceScript(const std::optional<std::string>& storedAppearance) {
  // The theme word is one of two literals, never the stored text itself.
  const char* theme = appearanceScriptIsDark(storedAppearance) ? "dark" : "light";
  return std::string("try{localStorage.setItem('quintark-theme','") + theme + "')}catch(e){}";
}

}  // namespace quintark
