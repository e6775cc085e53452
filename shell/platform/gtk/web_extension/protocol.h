#pragma once

// What the shell's UI process and its web process extension say to each other.
// Shared by both sides; plain constants, no GLib types.

namespace quintark::webext {

// Initialization user data (GVariant "a{sv}").
//   "handlers": "as", the names defined under window.webkit.messageHandlers.
//   "link-hints": "b", whether the click observer reports link activations.
inline constexpr const char* kInitHandlers = "handlers";
inline constexpr const char* kInitLinkHints = "link-hints";

// Web process -> UI: a page posted a script message.
//   (s name, b hasBody, s bodyJSON, b isMainFrame, s frameURI)
// The frame fields come from the frame the handler object was created for.
inline constexpr const char* kScriptMessage = "quintark.script-message";
inline constexpr const char* kScriptMessageType = "(sbsbs)";

// Web process -> UI: the user (or a script) activated a link.
//   (s href, b download, s downloadName, s target, b isMainFrame, s frameURI)
// `download` is true when the link has a download attribute that WebKit
// honours (the href is of the document's origin, or a data: URL).
// Sent from the activation's click event, before WebKit asks the UI to decide
// the navigation it starts.
inline constexpr const char* kLinkHint = "quintark.link-hint";
inline constexpr const char* kLinkHintType = "(sbssbs)";

// Web process -> UI: a file input was activated; WebKit asks the UI for a
// file chooser right after.
//   (b isMainFrame, s frameURI)
inline constexpr const char* kFileInputHint = "quintark.file-input-hint";
inline constexpr const char* kFileInputHintType = "(bs)";

// The isolated script world that hosts the click observer.
inline constexpr const char* kHintWorld = "quintark-link-hints";

// The extension's folder, next to the shell executable.
inline constexpr const char* kExtensionFolder = "web-extensions";

}  // namespace quintark::webext
