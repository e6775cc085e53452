// The shell's web process extension: loaded by WebKit into every web process
// of the shell's web view.
//
// 1. Script messages. In every frame's new window object, before any page
//    script runs, it defines window.webkit.messageHandlers.<name>.postMessage
//    for each name the UI process registered, as frozen, non-configurable
//    objects. Each postMessage is a native function bound to the frame it was
//    created for, so the frame identity the UI receives (main-frame flag and
//    document URL) comes from WebKit, never from page script. The URL is that
//    of the document the frame shows, read through the shell's isolated world
//    (page script cannot reach its DOM wrappers): WebKit's own frame URI
//    follows a load that was started and then turned into a download, while
//    the document stays.
// 2. Activation hints. WebKitGTK's navigation policy decision names neither
//    the frame a link was activated in nor the link's download attribute, and
//    its file chooser request names no frame. An observer in an isolated
//    script world (invisible to page script) reports every activation of a
//    link or a file input from its click event, which WebKit dispatches before
//    it asks the UI process about the navigation or the file chooser. It
//    reports a link's context menu the same way, so that "Open Link" from the
//    menu is judged like a click.
// 3. Detached links. A link that is not in any document (a script's
//    createElement('a') ... click()) gets no click event the observer could
//    see; a hook in the page's world, installed before the page's scripts,
//    reports such activations through a function bound to its frame, so the
//    report names the frame it came from, whatever the page does to the hook.

#include <webkit/webkit-web-process-extension.h>

#include <string>
#include <vector>

#include "shell/platform/gtk/web_extension/protocol.h"

namespace {

using namespace quintark::webext;

struct Config {
  std::vector<std::string> handlers;
  bool linkHints = false;
  WebKitScriptWorld* hintWorld = nullptr;
};

Config& config() {
  static Config instance;
  return instance;
}

// What a native function is bound to. Weak: the function may outlive both.
struct Binding {
  GWeakRef page;
  GWeakRef frame;
  std::string name;

  Binding(WebKitWebPage* p, WebKitFrame* f, std::string n) : name(std::move(n)) {
    g_weak_ref_init(&page, p);
    g_weak_ref_init(&frame, f);
  }
  ~Binding() {
    g_weak_ref_clear(&page);
    g_weak_ref_clear(&frame);
  }
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;
};

void destroyBinding(gpointer data) { delete static_cast<Binding*>(data); }

// Strong references to a binding's page and frame, or nothing once either is gone.
struct Target {
  WebKitWebPage* page = nullptr;
  WebKitFrame* frame = nullptr;

  explicit Target(Binding* binding) {
    page = static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page));
    frame = static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame));
  }
  ~Target() {
    if (page) g_object_unref(page);
    if (frame) g_object_unref(frame);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  explicit operator bool() const { return page && frame; }

  void send(const char* name, GVariant* parameters) const {
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr,
                                         nullptr, nullptr);
  }
};

// The URL of the document the frame shows (empty when it cannot be read),
// through the shell's own world, whose DOM wrappers page script never sees.
std::string documentURL(WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, config().hintWorld);
  if (!context) return {};
  std::string url;
  JSCValue* value = jsc_context_evaluate(context, "document.URL", -1);
  if (value && jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    if (text) url = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  jsc_context_clear_exception(context);
  g_object_unref(context);
  return url;
}

std::string argumentString(GPtrArray* args, guint index) {
  if (index >= args->len) return {};
  auto* value = static_cast<JSCValue*>(g_ptr_array_index(args, index));
  if (!jsc_value_is_string(value)) return {};
  gchar* text = jsc_value_to_string(value);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

bool argumentBoolean(GPtrArray* args, guint index) {
  if (index >= args->len) return false;
  auto* value = static_cast<JSCValue*>(g_ptr_array_index(args, index));
  return jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
}

// postMessage(body): the page's side of a script message.
void postMessage(GPtrArray* args, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  Target target(binding);
  if (!target) return;

  bool hasBody = false;
  std::string body;
  if (args->len > 0) {
    auto* value = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
    if (!jsc_value_is_undefined(value)) {
      gchar* json = jsc_value_to_json(value, 0);
      if (json) {
        hasBody = true;
        body = json;
        g_free(json);
      } else {
        // Values JSON cannot express (cycles, functions): no body at all.
        jsc_context_clear_exception(jsc_value_get_context(value));
      }
    }
  }
  target.send(kScriptMessage,
              g_variant_new(kScriptMessageType, binding->name.c_str(), hasBody, body.c_str(),
                            webkit_frame_is_main_frame(target.frame), documentURL(target.frame).c_str()));
}

// report(kind, href, download, downloadName, target): the observer's side of
// a link or file input activation.
void reportActivation(GPtrArray* args, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  Target target(binding);
  if (!target) return;
  const std::string kind = argumentString(args, 0);
  const gboolean isMainFrame = webkit_frame_is_main_frame(target.frame);
  if (kind == "file") {
    target.send(kFileInputHint,
                g_variant_new(kFileInputHintType, isMainFrame, documentURL(target.frame).c_str()));
    return;
  }
  const std::string href = argumentString(args, 1);
  if (kind != "link" || href.empty()) return;
  target.send(kLinkHint, g_variant_new(kLinkHintType, href.c_str(), argumentBoolean(args, 2),
                                       argumentString(args, 3).c_str(),
                                       argumentString(args, 4).c_str(), isMainFrame,
                                       documentURL(target.frame).c_str()));
}

// Runs in the page's own world before its first script: built-ins are still
// the originals. The page can neither replace window.webkit nor change what
// hangs below it.
constexpr const char* kHandlersInstaller = R"JS((function (natives) {
  'use strict';
  const handlers = {};
  for (const name of Object.keys(natives)) {
    const handler = {};
    Object.defineProperty(handler, 'postMessage', { value: natives[name], enumerable: true });
    Object.freeze(handler);
    Object.defineProperty(handlers, name, { value: handler, enumerable: true });
  }
  Object.freeze(handlers);
  const webkit = {};
  Object.defineProperty(webkit, 'messageHandlers', { value: handlers, enumerable: true });
  Object.freeze(webkit);
  Object.defineProperty(globalThis, 'webkit', { value: webkit, writable: false, enumerable: false, configurable: false });
}))JS";

// Runs in the isolated world. Registered first, in the capture phase on the
// window, so it sees every click that reaches the document, whatever the
// page's own listeners do afterwards. WebKit honours a download attribute only
// for a link of the document's own origin (blob: URLs included) or a data: URL.
constexpr const char* kActivationObserverInstaller = R"JS((function (report) {
  'use strict';
  const HTML = 'http://www.w3.org/1999/xhtml';
  function sameOrigin(href) {
    try { return new URL(href).origin === self.origin; } catch (e) { return false; }
  }
  function observe(event, menu) {
    for (const node of event.composedPath()) {
      if (node.nodeType !== 1 || node.namespaceURI !== HTML) continue;
      if (node.localName === 'input' && node.type === 'file') {
        if (!menu) report('file');
        return;
      }
      if ((node.localName === 'a' || node.localName === 'area') && node.hasAttribute('href')) {
        const href = String(node.href);
        // The menu's "Open Link" is a plain navigation, whatever the attribute says.
        const download = !menu && node.hasAttribute('download') &&
            (href.startsWith('data:') || sameOrigin(href));
        report('link', href, download, download ? String(node.getAttribute('download')) : '',
               String(node.target || ''));
        return;
      }
    }
  }
  window.addEventListener('click', (event) => observe(event, false), true);
  window.addEventListener('auxclick', (event) => observe(event, false), true);
  window.addEventListener('contextmenu', (event) => observe(event, true), true);
}))JS";

// Runs in the page's own world before its first script, with the built-ins
// still the originals. Reports the activation of a link that is in no
// document (click() or a dispatched click on it, or on an element inside it);
// links in a document are the observer's. The page may replace the hooks
// later, but then it only loses reports of its own detached links.
constexpr const char* kDetachedLinkHookInstaller = R"JS((function (report) {
  'use strict';
  const HTML = 'http://www.w3.org/1999/xhtml';
  const click = HTMLElement.prototype.click;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const isConnected = Object.getOwnPropertyDescriptor(Node.prototype, 'isConnected').get;
  const closest = Element.prototype.closest;
  const hasAttribute = Element.prototype.hasAttribute;
  const getAttribute = Element.prototype.getAttribute;
  const anchorHref = Object.getOwnPropertyDescriptor(HTMLAnchorElement.prototype, 'href').get;
  const areaHref = Object.getOwnPropertyDescriptor(HTMLAreaElement.prototype, 'href').get;
  const anchorTarget = Object.getOwnPropertyDescriptor(HTMLAnchorElement.prototype, 'target').get;
  const areaTarget = Object.getOwnPropertyDescriptor(HTMLAreaElement.prototype, 'target').get;
  const eventType = Object.getOwnPropertyDescriptor(Event.prototype, 'type').get;
  const origin = self.origin;
  const URLClass = URL;
  const apply = Reflect.apply;
  function sameOrigin(href) {
    try { return new URLClass(href).origin === origin; } catch (e) { return false; }
  }
  function reportDetached(element) {
    try {
      if (!(element instanceof Element) || apply(isConnected, element, [])) return;
      const link = apply(closest, element, ['a[href], area[href]']);
      if (!link || link.namespaceURI !== HTML) return;
      const anchor = link instanceof HTMLAnchorElement;
      const href = String(apply(anchor ? anchorHref : areaHref, link, []));
      const download = apply(hasAttribute, link, ['download']) &&
          (href.startsWith('data:') || sameOrigin(href));
      report('link', href, download, download ? String(apply(getAttribute, link, ['download'])) : '',
             String(apply(anchor ? anchorTarget : areaTarget, link, []) || ''));
    } catch (e) {
      // Never in the way of the page's own call.
    }
  }
  Object.defineProperty(HTMLElement.prototype, 'click', {
    value: { click() { reportDetached(this); return apply(click, this, arguments); } }.click,
    writable: true, enumerable: true, configurable: true });
  Object.defineProperty(EventTarget.prototype, 'dispatchEvent', {
    value: { dispatchEvent(event) {
      try { if (apply(eventType, event, []) === 'click') reportDetached(this); } catch (e) {}
      return apply(dispatchEvent, this, arguments);
    } }.dispatchEvent,
    writable: true, enumerable: true, configurable: true });
}))JS";

// Evaluates an installer function in the context and calls it with one argument.
void install(JSCContext* context, const char* installer, JSCValue* argument) {
  JSCValue* function = jsc_context_evaluate(context, installer, -1);
  if (function && jsc_value_is_function(function)) {
    JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  if (function) g_object_unref(function);
  jsc_context_clear_exception(context);
}

JSCValue* boundFunction(JSCContext* context, const char* jsName, GCallback callback,
                        WebKitWebPage* page, WebKitFrame* frame, const std::string& name) {
  return jsc_value_new_function_variadic(context, jsName, callback, new Binding(page, frame, name),
                                         destroyBinding, G_TYPE_NONE);
}

void installHandlers(WebKitWebPage* page, WebKitFrame* frame, JSCContext* context) {
  JSCValue* natives = jsc_value_new_object(context, nullptr, nullptr);
  for (const std::string& name : config().handlers) {
    JSCValue* function =
        boundFunction(context, "postMessage", G_CALLBACK(postMessage), page, frame, name);
    jsc_value_object_set_property(natives, name.c_str(), function);
    g_object_unref(function);
  }
  install(context, kHandlersInstaller, natives);
  g_object_unref(natives);
}

void installDetachedLinkHook(WebKitWebPage* page, WebKitFrame* frame, JSCContext* context) {
  JSCValue* report = boundFunction(context, "report", G_CALLBACK(reportActivation), page, frame, {});
  install(context, kDetachedLinkHookInstaller, report);
  g_object_unref(report);
}

void installActivationObserver(WebKitWebPage* page, WebKitFrame* frame) {
  // Asking for the world's context creates the world's window for this frame.
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, config().hintWorld);
  if (!context) return;
  JSCValue* report =
      boundFunction(context, "report", G_CALLBACK(reportActivation), page, frame, {});
  install(context, kActivationObserverInstaller, report);
  g_object_unref(report);
  g_object_unref(context);
}

// Fires for every frame's new window object, before the document's scripts.
void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (context) {
    if (!config().handlers.empty()) installHandlers(page, frame, context);
    if (config().linkHints) installDetachedLinkHook(page, frame, context);
    g_object_unref(context);
  }
  if (config().linkHints) installActivationObserver(page, frame);
}

void readConfig(GVariant* userData) {
  if (!userData || !g_variant_is_of_type(userData, G_VARIANT_TYPE_VARDICT)) return;
  const gchar** names = nullptr;
  if (g_variant_lookup(userData, kInitHandlers, "^a&s", &names) && names) {
    for (const gchar** name = names; *name; ++name) config().handlers.emplace_back(*name);
    g_free(names);
  }
  gboolean linkHints = FALSE;
  if (g_variant_lookup(userData, kInitLinkHints, "b", &linkHints)) config().linkHints = linkHints;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension*, const GVariant* userData) {
  // WebKit passes NULL when the UI process set no user data.
  readConfig(const_cast<GVariant*>(userData));
  // Also where the frames' document URLs are read.
  config().hintWorld = webkit_script_world_new_with_name(kHintWorld);
  if (config().handlers.empty() && !config().linkHints) return;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(onWindowObjectCleared), nullptr);
}
