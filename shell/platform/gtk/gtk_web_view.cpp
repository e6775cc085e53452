/*
 * Wraps one WebKitWebView with its own web context, network session, user scripts and settings,
 * and turns its GLib signals into calls on weakly held navigation, UI and message delegates.
 * Policy decisions are described as NavigationAction or NavigationResponse values and answered
 * with the delegate's policy. Download answers are recorded in downloadDecisions_ so the later
 * download-started signal and the load interruption can be matched back to them. Extension
 * messages fill hints_ with link and file-input activations, which give navigations, new-window
 * requests, context menus and file choosers their source frame. A load timer stops loads that
 * outlast the request's timeout.
 */
#include "shell/platform/gtk/gtk_web_view.h"

#include <libsoup/soup.h>

#include <utility>
#include <vector>

#include "base/json_decode.h"
#include "shell/platform/gtk/extension_messages.h"
#include "shell/platform/gtk/gtk_download.h"
#include "shell/platform/gtk/web_process_prewarm.h"
#include "shell/platform/gtk/web_extension/protocol.h"

namespace quintark::platform::gtk {

namespace {

using Clock = std::chrono::steady_clock;

// A page drawing unseen: GTK keeps opacity in 255 steps, and the lowest one
// above none lets at most one step of any colour reach the screen.
constexpr double kUnseenOpacity = 1.5 / 255;

// Null and empty C strings both give no value, so an empty URI or header counts as absent.
std::optional<std::string> present(const char* text) {
  if (!text || !*text) return std::nullopt;
  return std::string(text);
}

// The page's value as JSON; undefined (and anything JSON cannot express) is null.
nlohmann::json toJSON(JSCValue* value) {
  // A null value and undefined give JSON null without any conversion.
  if (!value || jsc_value_is_undefined(value)) return nullptr;
  gchar* text = jsc_value_to_json(value, 0);
  // A value JSON cannot express fails the conversion; the exception it leaves on the context is
  // cleared so it does not affect later evaluations there.
  if (!text) {
    jsc_context_clear_exception(jsc_value_get_context(value));
    return nullptr;
  }
  auto json = base::decodeJson(text);
  g_free(text);
  // Text that does not decode also gives null.
  return json ? std::move(*json) : nlohmann::json();
}

// Expects a non-null error; onLoadFailed checks for null before calling.
NavigationError navigationError(const GError* error) {
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED)
    return {g_quark_to_string(error->domain), kCancelledErrorCode, false};
  // Only a policy answer interrupts a load so, and every answer is the view's own.
  const bool byPolicy =
      error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE;
  // Every other error keeps its own domain and code; byPolicy is true only for a load interrupted
  // by a policy change.
  return {g_quark_to_string(error->domain), error->code, byPolicy};
}

bool isHTTPURL(const std::optional<std::string>& url) {
  if (!url) return false;
  // Interned and lower-cased by GLib; not ours to free.
  const char* scheme = g_uri_peek_scheme(url->c_str());
  return scheme && (g_str_equal(scheme, "http") || g_str_equal(scheme, "https"));
}

// A file chooser request answered exactly once: by the completion, or
// cancelled when the completion is dropped unanswered.
struct FileChooserAnswer {
  WebKitFileChooserRequest* request;
  bool answered = false;

  // The struct takes its own reference, so the request outlives the signal handler while a panel
  // is open.
  explicit FileChooserAnswer(WebKitFileChooserRequest* r)
      : request(WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(r))) {}
  // Destroying it unanswered (the completion dropped, or no delegate at all) cancels the request,
  // so WebKit is never left waiting.
  ~FileChooserAnswer() {
    if (!answered) webkit_file_chooser_request_cancel(request);
    g_object_unref(request);
  }
  FileChooserAnswer(const FileChooserAnswer&) = delete;
  FileChooserAnswer& operator=(const FileChooserAnswer&) = delete;

  void answer(const std::optional<std::vector<std::filesystem::path>>& files) {
    if (answered) return;
    answered = true;
    // An empty selection is treated like no answer: the request is cancelled.
    if (!files || files->empty()) {
      webkit_file_chooser_request_cancel(request);
      return;
    }
    // The pointers borrow from `files`, which outlives this call; the trailing null ends the
    // array.
    std::vector<const char*> paths;
    for (const auto& file : *files) paths.push_back(file.c_str());
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, paths.data());
  }
};

}  // namespace

GtkWebView::GtkWebView(const WebViewConfiguration& configuration,
                       const std::filesystem::path& webExtensionsDirectory) {
  WebKitWebContext* context = webkit_web_context_new();
  // An empty path sets no extension folder and leaves WebKit's default.
  if (!webExtensionsDirectory.empty())
    webkit_web_context_set_web_process_extensions_directory(context, webExtensionsDirectory.c_str());
  // The pointers borrow from the configuration's strings; g_variant_new_strv copies them before
  // the vector goes away.
  std::vector<const char*> names;
  for (const std::string& name : configuration.messageHandlerNames) names.push_back(name.c_str());
  names.push_back(nullptr);
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&data, "{sv}", webext::kInitHandlers, g_variant_new_strv(names.data(), -1));
  g_variant_builder_add(&data, "{sv}", webext::kInitLinkHints, g_variant_new_boolean(TRUE));
  // The extension gets the handler names and the link-hint switch as its initialization data.
  webkit_web_context_set_web_process_extensions_initialization_user_data(context, g_variant_builder_end(&data));

  // A new ephemeral session is already owned; the shared default one gets a reference of its own.
  // Either way, the destructor's unref balances it.
  session_ = configuration.nonPersistentDataStore
                 ? webkit_network_session_new_ephemeral()
                 : WEBKIT_NETWORK_SESSION(g_object_ref(webkit_network_session_get_default()));

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const UserScript& script : configuration.userScripts) {
    WebKitUserScript* userScript = webkit_user_script_new(
        script.source.c_str(),
        script.mainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        script.atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                               : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(content, userScript);
    // The manager keeps its own reference, so the local one is dropped at once.
    webkit_user_script_unref(userScript);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings,
                                                                configuration.scriptsCanOpenWindowsAutomatically);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session_,
                                       "user-content-manager", content, "settings", settings, nullptr));
  // Sinking the floating reference makes view_ an owned reference that the destructor releases
  // whatever widget holds the view; from here, the settings, content manager and context are held
  // by the view alone.
  g_object_ref_sink(view_);
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  // Kept as a set so removeScriptMessageHandler can drop names the page still posts to.
  messageHandlerNames_.insert(configuration.messageHandlerNames.begin(), configuration.messageHandlerNames.end());
  messageHandler_ = configuration.messageHandler;

  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
  g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(onRunFileChooser), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(onUserMessage), this);
  // Downloads are reported by the session, not the view, so the destructor also disconnects this
  // handler from session_.
  g_signal_connect(session_, "download-started", G_CALLBACK(onDownloadStarted), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
  g_signal_connect(view_, "context-menu-dismissed", G_CALLBACK(onContextMenuDismissed), this);
  prewarmWebProcess(view_);
}

GtkWebView::~GtkWebView() {
  // The timer goes first because its callback uses this; signals are disconnected before the
  // unrefs so no handler runs on a destroyed object.
  stopLoadTimer();
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(session_, this);
  g_object_unref(view_);
  g_object_unref(session_);
}

void GtkWebView::setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) {
  navigationDelegate_ = std::move(delegate);
}

void GtkWebView::setUIDelegate(std::weak_ptr<UIDelegate> delegate) { uiDelegate_ = std::move(delegate); }

void GtkWebView::load(const URLRequest& request) {
  WebKitURIRequest* uriRequest = webkit_uri_request_new(request.url.c_str());
  webkit_web_view_load_request(view_, uriRequest);
  g_object_unref(uriRequest);
  // The timeout applies to this load; clearing the flag keeps an earlier timeout from being
  // reported for it.
  loadTimeoutSeconds_ = request.timeoutSeconds;
  loadTimedOut_ = false;
  startLoadTimer();
}

void GtkWebView::startLoadTimer() {
  // Each call restarts the countdown, so a redirect gets a full timeout. Zero or a negative
  // timeout sets no timer. Example: 2.5 seconds becomes a 2500 ms source.
  stopLoadTimer();
  if (loadTimeoutSeconds_ <= 0) return;
  loadTimer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(loadTimeoutSeconds_ * 1000),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkWebView*>(data);
        // Cleared first because returning G_SOURCE_REMOVE already ends the source and
        // stopLoadTimer must not remove it again; loadTimedOut_ lets onLoadFailed report the stop
        // as a timeout.
        self->loadTimer_ = 0;
        self->loadTimedOut_ = true;
        webkit_web_view_stop_loading(self->view_);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkWebView::stopLoadTimer() {
  // Zero means no timer is pending.
  if (loadTimer_ != 0) g_source_remove(loadTimer_);
  loadTimer_ = 0;
}

void GtkWebView::evaluateJavaScript(const std::string& script) {
  // No callback: the result and any error are dropped.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkWebView::evaluateJavaScript(const std::string& script, ScriptCompletion completion) {
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The heap completion passed below is owned here, so it is freed after its single call on
        // every path.
        std::unique_ptr<ScriptCompletion> completion(static_cast<ScriptCompletion*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          // A missing GError still gives a failure, with an empty domain, code 0 and an empty
          // message.
          ScriptError failure{error ? g_quark_to_string(error->domain) : "", error ? error->code : 0,
                              error ? error->message : ""};
          if (error) g_error_free(error);
          (*completion)(std::unexpected(std::move(failure)));
          return;
        }
        nlohmann::json json = toJSON(value);
        g_object_unref(value);
        (*completion)(std::move(json));
      },
      new ScriptCompletion(std::move(completion)));
}

std::optional<std::string> GtkWebView::currentURL() const { return present(webkit_web_view_get_uri(view_)); }

void GtkWebView::setHidden(bool hidden) {
  GtkWidget* widget = GTK_WIDGET(view_);
  // Out of its unseen drawing (afterNextPaint), whichever way.
  gtk_widget_set_opacity(widget, 1);
  // Pointer and keyboard reach come back whichever way the view goes, so a view hidden straight
  // from the unseen state is reachable once shown.
  gtk_widget_set_can_target(widget, TRUE);
  gtk_widget_set_can_focus(widget, TRUE);
  gtk_widget_set_visible(widget, !hidden);
  if (!hidden) gtk_widget_grab_focus(widget);
}

bool GtkWebView::isHidden() const {
  // A view drawing at kUnseenOpacity is visible to GTK but counts as hidden here.
  return !gtk_widget_get_visible(GTK_WIDGET(view_)) || gtk_widget_get_opacity(GTK_WIDGET(view_)) < 1;
}

void GtkWebView::afterNextPaint(std::function<void()> painted) {
  GtkWidget* widget = GTK_WIDGET(view_);
  // An unmapped view's page is hidden to WebKit and draws nothing. Shown
  // almost transparent (GTK does not draw a view of opacity 0 at all, and
  // WebKit's frames then stop at the first), out of reach of the pointer and
  // the keyboard, it draws unseen under the launch screen until it is shown
  // for real.
  if (!gtk_widget_get_visible(widget)) {
    gtk_widget_set_opacity(widget, kUnseenOpacity);
    gtk_widget_set_can_target(widget, FALSE);
    gtk_widget_set_can_focus(widget, FALSE);
    gtk_widget_set_visible(widget, TRUE);
  }
  // The second animation frame's callback runs once the first frame with the
  // page in it has been drawn.
  static constexpr const char* kTwoFrames =
      "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;";
  // A length of -1 marks the string as null-terminated. The boxed callback is freed after its one
  // call in the completion.
  webkit_web_view_call_async_javascript_function(
      view_, kTwoFrames, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> painted(static_cast<std::function<void()>*>(data));
        // An error counts as drawn too: the page could not be asked.
        if (JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
          g_object_unref(value);
        (*painted)();
      },
      new std::function<void()>(std::move(painted)));
}

// The page keeps its handler objects; what it posts to a removed name is dropped here.
void GtkWebView::removeScriptMessageHandler(const std::string& name) { messageHandlerNames_.erase(name); }

void GtkWebView::takeSnapshotPNG(SnapshotCompletion completion) {
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<SnapshotCompletion> completion(static_cast<SnapshotCompletion*>(data));
        // Errors are dropped: a failed snapshot or a failed PNG encoding both give no value.
        GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (!texture) {
          (*completion)(std::nullopt);
          return;
        }
        GBytes* png = gdk_texture_save_to_png_bytes(texture);
        g_object_unref(texture);
        if (!png) {
          (*completion)(std::nullopt);
          return;
        }
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(png, &size));
        // The PNG bytes are copied into the string before the GBytes is released.
        std::string image(bytes, size);
        g_bytes_unref(png);
        (*completion)(std::move(image));
      },
      new SnapshotCompletion(std::move(completion)));
}

// ---- Navigation -----------------------------------------------------------

NavigationAction GtkWebView::describe(WebKitNavigationAction* action, bool keepHint) {
  // Used for policy actions and for "create". Only a link click with a URL can get a source frame
  // and download flag, from one of three places.
  NavigationAction result;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  result.requestURL = present(request ? webkit_uri_request_get_uri(request) : nullptr);
  const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  result.type = link ? NavigationType::linkActivated : NavigationType::other;
  // Other navigations, and links without a URL, carry no source frame and no download flag.
  if (!link || !result.requestURL) return result;

  const Clock::time_point now = Clock::now();
  // A redirect hop has no hint of its own. It inherits from the last decided link action if that
  // is no older than DownloadDecisions::kLifetime; an older one is ignored.
  if (webkit_navigation_action_is_redirect(action)) {
    // A redirect hop keeps the source of the link activation that started it.
    if (lastLinkAction_ && now - lastLinkAction_->decided <= DownloadDecisions::kLifetime) {
      result.sourceFrame = lastLinkAction_->action.sourceFrame;
      result.shouldPerformDownload = lastLinkAction_->action.shouldPerformDownload;
    }
    return result;
  }
  // Peeking keeps the hint for onCreate, which describes the same new-window action again and then
  // takes it.
  std::optional<LinkHint> hint =
      keepHint ? hints_.peekLink(*result.requestURL, now) : hints_.takeLink(*result.requestURL, now);
  // A link opened from the context menu has no extension hint; the menu's recorded link is used
  // when the URL matches.
  if (!hint) hint = menuLink_.take(*result.requestURL, now);
  if (hint) {
    result.sourceFrame = hint->frame;
    result.shouldPerformDownload = hint->download;
  }
  return result;
}

NavigationResponse GtkWebView::describe(WebKitResponsePolicyDecision* decision) const {
  NavigationResponse result;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  result.url = present(response ? webkit_uri_response_get_uri(response) : nullptr);
  // Headers and status are read only for http and https; other schemes leave contentDisposition
  // and httpStatus unset.
  result.isHTTP = isHTTPURL(result.url);
  if (result.isHTTP && response) {
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response))
      result.contentDisposition = present(soup_message_headers_get_one(headers, "Content-Disposition"));
  }
  result.canShowMIMEType = webkit_response_policy_decision_is_mime_type_supported(decision);
  if (result.isHTTP && response) result.httpStatus = static_cast<int>(webkit_uri_response_get_status_code(response));
  result.mainFrameDocument = webkit_response_policy_decision_is_main_frame_main_resource(decision);
  return result;
}

void GtkWebView::decideAction(NavigationDelegate& delegate, WebKitPolicyDecision* decision,
                              WebKitNavigationAction* webAction, bool newWindow) {
  // A new-window action keeps its hint for the "create" request that may follow.
  const NavigationAction action = describe(webAction, newWindow);
  const NavigationPolicy policy = delegate.decidePolicyForNavigationAction(action);
  // Only the original activation is remembered, so redirect hops inherit from it without replacing
  // it.
  if (action.type == NavigationType::linkActivated && !webkit_navigation_action_is_redirect(webAction))
    lastLinkAction_ = DecidedLink{action, Clock::now()};
  switch (policy) {
    case NavigationPolicy::allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationPolicy::download:
      // Recorded before WebKit starts the transfer, so onDownloadStarted can hand this action to
      // the delegate.
      downloadDecisions_.recordAction(action, Clock::now());
      webkit_policy_decision_download(decision);
      break;
    case NavigationPolicy::cancel:
      webkit_policy_decision_ignore(decision);
      break;
  }
}

void GtkWebView::decideResponse(NavigationDelegate& delegate, WebKitPolicyDecision* decision) {
  auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  NavigationResponse response = describe(responseDecision);
  switch (delegate.decidePolicyForNavigationResponse(response)) {
    case NavigationPolicy::allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationPolicy::download: {
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(responseDecision);
      // The request URL lets onDownloadStarted match the transfer to this response; the record
      // also lets onLoadFailed recognise the interruption when the document turns into a download.
      downloadDecisions_.recordResponse(std::move(response),
                                        present(request ? webkit_uri_request_get_uri(request) : nullptr),
                                        webkit_response_policy_decision_is_main_frame_main_resource(responseDecision),
                                        Clock::now());
      webkit_policy_decision_download(decision);
      break;
    }
    case NavigationPolicy::cancel:
      webkit_policy_decision_ignore(decision);
      break;
  }
}

gboolean GtkWebView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  // Without a delegate WebKit's own policy applies, as for a view nobody configured.
  std::shared_ptr<NavigationDelegate> delegate = self->navigationDelegate_.lock();
  if (!delegate) return FALSE;
  // Held for the rest of the call: a delegate callback may release the view's last owner.
  std::shared_ptr<GtkWebView> keep = self->shared_from_this();
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      self->decideAction(*delegate, decision,
                         webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision)),
                         type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
      // TRUE: the decision was answered here, so WebKit does not apply its default.
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      self->decideResponse(*delegate, decision);
      return TRUE;
  }
  // Other decision types are left to WebKit's default.
  return FALSE;
}

void GtkWebView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  // A redirect restarts the timer only while one is running, so a load without a timeout, or one
  // already committed, gets none.
  if (event == WEBKIT_LOAD_REDIRECTED && self->loadTimer_ != 0) self->startLoadTimer();
  // Once committed, the load is no longer held to the timeout.
  if (event == WEBKIT_LOAD_COMMITTED) self->stopLoadTimer();
  if (event != WEBKIT_LOAD_FINISHED) return;
  self->stopLoadTimer();
  // The finish after a failure belongs to a load onLoadFailed has already handled, so it is
  // swallowed.
  if (self->skipNextFinish_) {
    self->skipNextFinish_ = false;
    return;
  }
  std::shared_ptr<GtkWebView> keep = self->shared_from_this();
  if (auto delegate = self->navigationDelegate_.lock()) delegate->didFinishNavigation();
}

gboolean GtkWebView::onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  // WebKit reports the end of every failed load as finished right after this.
  self->skipNextFinish_ = true;
  self->stopLoadTimer();
  // Read and cleared together, so a timeout is reported for one failure only.
  const bool timedOut = std::exchange(self->loadTimedOut_, false);
  // Only failures before commit reach the delegate; later ones are swallowed, with no error page
  // either.
  const bool provisional = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
  if (!provisional || !error) return TRUE;
  if (error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE &&
      self->downloadDecisions_.takeExpectedInterruption())
    return TRUE;  // the document became a download
  std::shared_ptr<GtkWebView> keep = self->shared_from_this();
  // A timeout reaches WebKit as a stopped load; it is reported as G_IO_ERROR_TIMED_OUT rather than
  // as that stop.
  const NavigationError failure =
      timedOut ? NavigationError{g_quark_to_string(G_IO_ERROR), G_IO_ERROR_TIMED_OUT, false} : navigationError(error);
  if (auto delegate = self->navigationDelegate_.lock()) delegate->didFailProvisionalNavigation(failure);
  // TRUE: no WebKit error page; the shell shows its own screen.
  return TRUE;
}

void GtkWebView::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  std::shared_ptr<GtkWebView> keep = self->shared_from_this();
  // The termination reason is not passed on.
  if (auto delegate = self->navigationDelegate_.lock()) delegate->webContentProcessDidTerminate();
}

GtkWidget* GtkWebView::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  std::shared_ptr<GtkWebView> keep = self->shared_from_this();
  // Taking here consumes the hint that decideAction only peeked for the new-window action.
  NavigationAction described = self->describe(action, false);
  // The menu's "Open Link in New Window" asks for a window without a link
  // activation of WebKit's own; the menu's link is the user's activation.
  if (!described.sourceFrame && described.requestURL) {
    if (std::optional<LinkHint> menu = self->menuLink_.take(*described.requestURL, Clock::now())) {
      described.type = NavigationType::linkActivated;
      described.sourceFrame = menu->frame;
    }
  }
  if (auto delegate = self->uiDelegate_.lock()) delegate->createWebView(described);
  return nullptr;  // never a second web view
}

gboolean GtkWebView::onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  std::shared_ptr<GtkWebView> keep = self->shared_from_this();
  // Created before the delegate check so every return path settles the request: dropping `answer`
  // cancels it.
  auto answer = std::make_shared<FileChooserAnswer>(request);
  auto delegate = self->uiDelegate_.lock();
  if (!delegate) return TRUE;  // `answer` cancels the request
  // WebKitGTK does not say which frame asked; the activation hint does. Without
  // one the frame is unknown, which the shell treats as an untrusted sub-frame.
  const FrameInfo frame = self->hints_.takeFileInput(Clock::now()).value_or(FrameInfo{false, std::nullopt});
  OpenPanelParameters parameters{static_cast<bool>(webkit_file_chooser_request_get_select_multiple(request))};
  delegate->runOpenPanel(parameters, frame,
                         [answer](std::optional<std::vector<std::filesystem::path>> files) { answer->answer(files); });
  return TRUE;
}

// ---- Context menu -------------------------------------------------------------

gboolean GtkWebView::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult* hit, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  std::shared_ptr<GtkWebView> keep = self->shared_from_this();
  const std::optional<std::string> link =
      webkit_hit_test_result_context_is_link(hit) ? present(webkit_hit_test_result_get_link_uri(hit)) : std::nullopt;
  // The extension reported the right-click's link, with its frame, just before.
  self->menuLink_.menuShown(link ? self->hints_.peekLink(*link, Clock::now()) : std::nullopt);
  // The window decides which items stay; without it, none do.
  std::vector<bool> kept;
  if (auto delegate = self->uiDelegate_.lock())
    kept = delegate->decideContextMenu(describeContextMenu(menu, link, self->menuLink_.hint()));
  // Items are removed in place from WebKit's menu; returning TRUE when none are left tells WebKit
  // not to show it.
  keepContextMenuItems(menu, kept);
  // Nothing left to offer: no menu at all.
  return webkit_context_menu_get_n_items(menu) == 0;
}

void GtkWebView::onContextMenuDismissed(WebKitWebView*, gpointer data) {
  // The dismissal time is recorded so later takes of the menu link can judge its age.
  static_cast<GtkWebView*>(data)->menuLink_.menuDismissed(Clock::now());
}

// ---- Messages from the web process extension --------------------------------

void GtkWebView::receiveScriptMessage(ScriptMessage message) {
  // Posts to names never configured, or removed since, are dropped before the handler sees them.
  if (!messageHandlerNames_.contains(message.name)) return;
  if (auto handler = messageHandler_.lock()) handler->didReceiveScriptMessage(message);
}

gboolean GtkWebView::onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  std::shared_ptr<GtkWebView> keep = self->shared_from_this();
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // Unknown names, and known ones whose parameters do not decode, return FALSE and stay WebKit's.
  if (g_str_equal(name, webext::kScriptMessage)) {
    if (std::optional<ScriptMessage> decoded = decodeScriptMessage(parameters)) {
      self->receiveScriptMessage(std::move(*decoded));
      return TRUE;
    }
  } else if (g_str_equal(name, webext::kLinkHint)) {
    if (std::optional<LinkHint> hint = decodeLinkHint(parameters)) {
      // Each hint is stamped on arrival so later lookups can skip stale ones.
      self->hints_.addLink(std::move(*hint), Clock::now());
      return TRUE;
    }
  } else if (g_str_equal(name, webext::kFileInputHint)) {
    if (std::optional<FrameInfo> frame = decodeFileInputHint(parameters)) {
      self->hints_.addFileInput(std::move(*frame), Clock::now());
      return TRUE;
    }
  }
  return FALSE;
}

// ---- Downloads --------------------------------------------------------------

void GtkWebView::onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  std::shared_ptr<GtkWebView> keep = self->shared_from_this();
  WebKitURIRequest* request = webkit_download_get_request(download);
  const std::optional<std::string> requestURL = present(request ? webkit_uri_request_get_uri(request) : nullptr);
  DownloadDecisions::HandOver handOver = self->downloadDecisions_.take(requestURL, Clock::now());
  auto delegate = self->navigationDelegate_.lock();
  // Without a delegate the transfer is cancelled directly, since no wrapper exists yet to do it.
  if (!delegate) {
    webkit_download_cancel(download);
    return;
  }
  // If the delegate keeps no reference, the wrapper cancels the transfer as it goes.
  if (auto* action = std::get_if<NavigationAction>(&handOver)) {
    // A transfer handed over from an action fetches its request itself, so its redirects go to the
    // delegate (true); one from a response was already fetched (false).
    delegate->navigationActionDidBecomeDownload(*action, std::make_shared<GtkDownload>(download, true));
  } else {
    delegate->navigationResponseDidBecomeDownload(std::get<NavigationResponse>(handOver),
                                                  std::make_shared<GtkDownload>(download, false));
  }
}

}  // namespace quintark::platform::gtk
