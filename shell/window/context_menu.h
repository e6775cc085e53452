#pragma once

#include <optional>
#include <vector>

#include "shell/platform/navigation.h"
#include "shell/session/session_address.h"

namespace quintark {

// Which items of a context menu stay (one flag per item): only those some
// navigation rule could allow for the menu's link; the rules still decide
// whatever is picked.
//
// The shell never creates a second window, and the page's exports arrive as
// its own downloads (a link's download attribute, an attachment response), so
// every new-window and download item for images, media and frames goes.
// "Download Linked File" goes too, even for the session's own links: it would
// fetch the link and follow its redirects to wherever they lead before the
// shell is asked about the final URL. "Open Link" stays for a link of the
// session's origin and for an https link of the main frame (the browser's
// way out); "Open Link in New Window" only for the latter. No separator is
// left at either end or next to another.
std::vector<bool> decideContextMenu(const std::optional<SessionAddress>& session, const platform::ContextMenu& menu);

}  // namespace quintark
