#include "shell/window/context_menu.h"

#include <limits>

#include "shell/window/window_delegate.h"

namespace quintark {

using platform::ContextMenuItem;

std::vector<bool> decideContextMenu(const std::optional<SessionAddress>& session, const platform::ContextMenu& menu) {
  const bool ownLink = session && session->owns(menu.linkURL);
  // An outside link leaves only for the browser, and only from the main frame.
  const bool outsideFromMainFrame = menu.linkURL && menu.linkURL->starts_with("https:") && !ownLink &&
                                    menu.linkFrame && menu.linkFrame->isMainFrame;

  std::vector<bool> keep;
  keep.reserve(menu.items.size());
  for (const ContextMenuItem item : menu.items) {
    switch (item) {
      case ContextMenuItem::openLink:
        keep.push_back(ownLink || outsideFromMainFrame);
        break;
      case ContextMenuItem::openLinkInNewWindow:
        keep.push_back(outsideFromMainFrame);
        break;
      case ContextMenuItem::downloadLink:
      case ContextMenuItem::openInNewWindow:
      case ContextMenuItem::downloadToDisk:
        keep.push_back(false);
        break;
      case ContextMenuItem::separator:
      case ContextMenuItem::other:
        keep.push_back(true);
        break;
    }
  }

  // A separator stays only between two items that stay, and only once there:
  // each one waits for the next item that stays.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t waitingSeparator = kNone;
  bool itemBefore = false;
  for (std::size_t i = 0; i < menu.items.size(); ++i) {
    if (!keep[i]) continue;
    if (menu.items[i] != ContextMenuItem::separator) {
      itemBefore = true;
      waitingSeparator = kNone;
    } else if (!itemBefore || waitingSeparator != kNone) {
      keep[i] = false;
    } else {
      waitingSeparator = i;
    }
  }
  if (waitingSeparator != kNone) keep[waitingSeparator] = false;
  return keep;
}

std::vector<bool> WindowDelegate::decideContextMenu(const platform::ContextMenu& menu) {
  return quintark::decideContextMenu(session_, menu);
}

}  // namespace quintark
