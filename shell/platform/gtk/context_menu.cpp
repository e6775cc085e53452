/*
 * Translates between WebKit's context menu and the platform's ContextMenu. describeContextMenu
 * lists the items in menu order, and keepContextMenuItems removes items by the same indexes.
 * ContextMenuLink carries the extension's link report from the right-click to the later request
 * the menu starts. That report is used once and only while it is fresh.
 */
#include "shell/platform/gtk/context_menu.h"

#include <utility>

namespace quintark::platform::gtk {

namespace {

ContextMenuItem itemKind(WebKitContextMenuItem* item) {
  // Separators are checked before the stock action. Image, frame, video and audio variants fold
  // into one kind each, and unknown actions become other.
  if (webkit_context_menu_item_is_separator(item)) return ContextMenuItem::separator;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      return ContextMenuItem::openLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      return ContextMenuItem::openLinkInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      return ContextMenuItem::downloadLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return ContextMenuItem::openInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return ContextMenuItem::downloadToDisk;
    default:
      return ContextMenuItem::other;
  }
}

}  // namespace

void ContextMenuLink::menuShown(std::optional<LinkHint> hint) {
  hint_ = std::move(hint);
  // A new menu clears the old dismissal time, so its report cannot expire while the menu is open.
  dismissed_.reset();
}

void ContextMenuLink::menuDismissed(Clock::time_point now) {
  // Timed only when there is a report to expire.
  if (hint_) dismissed_ = now;
}

std::optional<LinkHint> ContextMenuLink::take(const std::string& url, Clock::time_point now) {
  // A request for another URL leaves the report in place for a later matching request.
  if (!hint_ || hint_->href != url) return std::nullopt;
  // Counted from the dismissal, and strictly longer than kLifetime; an expired report is dropped
  // here, on first use.
  if (dismissed_ && now - *dismissed_ > ActivationHints::kLifetime) {
    hint_.reset();
    dismissed_.reset();
    return std::nullopt;
  }
  dismissed_.reset();
  // Returns the report and empties it, so the report serves one request only.
  return std::exchange(hint_, std::nullopt);
}

ContextMenu describeContextMenu(WebKitContextMenu* menu, std::optional<std::string> linkURL,
                                const std::optional<LinkHint>& link) {
  ContextMenu described;
  described.linkURL = std::move(linkURL);
  // linkFrame stays unset when no report exists, even if linkURL is present.
  if (link) described.linkFrame = link->frame;
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next)
    described.items.push_back(itemKind(WEBKIT_CONTEXT_MENU_ITEM(entry->data)));
  return described;
}

void keepContextMenuItems(WebKitContextMenu* menu, const std::vector<bool>& keep) {
  // Items are collected first and removed after the walk, so the list being walked does not change
  // under the loop.
  std::vector<WebKitContextMenuItem*> removed;
  std::size_t index = 0;
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next, ++index) {
    // Example: keep {true, false} on a three-item menu removes the second and third items.
    if (index >= keep.size() || !keep[index]) removed.push_back(WEBKIT_CONTEXT_MENU_ITEM(entry->data));
  }
  for (WebKitContextMenuItem* item : removed) webkit_context_menu_remove(menu, item);
}

}  // namespace quintark::platform::gtk
