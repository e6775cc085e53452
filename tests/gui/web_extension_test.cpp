// The web process extension in a real WebKitGTK web view: script messages
// carry the posting frame's identity, page script cannot replace the handler
// objects, and link activations send their hint before WebKit asks for the
// navigation policy.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/platform/gtk/web_extension/protocol.h"
#include "tests/gui/local_server.h"
#include "tests/gui/main_loop.h"
#include "tests/gui/sandbox.h"

namespace quintark::gui_test {
namespace {

// One script message as reported by the extension. When hasBody is false, body carries nothing
// meaningful; the first test expects exactly two such messages.
struct Message {
  std::string name;
  bool hasBody = false;
  std::string body;
  bool isMainFrame = false;
  std::string frameURI;
};

// One link-activation hint, filled field by field in the order of the kLinkHintType tuple.
struct Hint {
  std::string href;
  bool hasDownload = false;
  std::string downloadName;
  std::string target;
  bool isMainFrame = false;
  std::string frameURI;
};

struct FileInputHint {
  bool isMainFrame = false;
  std::string frameURI;
};

// Filled by onDecidePolicy when WebKit asks about a link click.
struct LinkDecision {
  std::string uri;
  size_t hintsBefore = 0;  // hints received when WebKit asked
  // True only when the latest hint's href equals the navigation URI, meaning the hint for this
  // click came before the decision.
  bool matchingHintFirst = false;
};

class WebExtensionTest : public ::testing::Test {
 protected:
  // Runs once per suite, before any fixture creates a widget, because GTK must be initialised
  // before any widget exists.
  static void SetUpTestSuite() {
    allowRunningWithoutSandboxWhereItCannotWork();
    gtk_init();
  }

  // The main page embeds the other server's origin in a cross-origin iframe and a download link,
  // so the two servers give two origins for frame identity. The "/child" page differs only by the
  // tag it posts.
  void SetUp() override {
    other.http.Get("/child", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(childPage("cross"), "text/html; charset=utf-8");
    });
    other.start();
    main.http.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(mainPage(other.origin()), "text/html; charset=utf-8");
    });
    main.http.Get("/child", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(childPage("same"), "text/html; charset=utf-8");
    });
    main.start();

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_web_process_extensions_directory(context, QUINTARK_WEB_EXTENSION_DIR);
    GVariantBuilder builder;
    // Initialisation data for the extension: the handler names, in this order, and link hints
    // switched on. PageScriptCannotReplaceTheHandlers expects the page's handler keys in this same
    // order.
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    const char* names[] = {"chooseFirmware", "themeChanged", "installUpdate", nullptr};
    g_variant_builder_add(&builder, "{sv}", webext::kInitHandlers, g_variant_new_strv(names, -1));
    g_variant_builder_add(&builder, "{sv}", webext::kInitLinkHints, g_variant_new_boolean(TRUE));
    webkit_web_context_set_web_process_extensions_initialization_user_data(context,
                                                                           g_variant_builder_end(&builder));
    // An ephemeral session keeps cookies and cache from carrying over between tests.
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
                                        session, nullptr));
    // The view was built with both objects, so the local references can be dropped here.
    g_object_unref(session);
    g_object_unref(context);
    window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));

    // Each callback receives the fixture as user data and appends to its vectors, which the tests
    // read afterwards.
    g_signal_connect(view, "user-message-received", G_CALLBACK(onUserMessage), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(onFileChooser), this);
  }

  // The window is destroyed and its pending events are drained while the servers still run, so
  // late requests from the dying view still find a server.
  void TearDown() override {
    gtk_window_destroy(GTK_WINDOW(window));
    drainPendingEvents();
    main.stop();
    other.stop();
  }

  // The child posts its tag so the frame that sent it can be identified. It clicks its own link
  // when any window message arrives, which lets the parent trigger a click in a cross-origin frame
  // it cannot script directly.
  static std::string childPage(const std::string& tag) {
    return R"(<!doctype html><body><a id="ext" href="https://example.invalid/from-)" + tag +
           R"(">x</a><script>
      webkit.messageHandlers.themeChanged.postMessage(')" + tag + R"(');
      addEventListener('message', () => document.getElementById('ext').click());
      </script></body>)";
  }

  // The script first tries to assign, redefine, delete and overwrite the handler objects, storing
  // each outcome in window.results. It then posts messages with varied bodies: none, a cyclic
  // object, and non-ASCII text. Last, it posts through the handler of an iframe it created itself.
  static std::string mainPage(const std::string& otherOrigin) {
    return R"(<!doctype html><body>
      <a id="ext" href="https://example.invalid/main">outside</a>
      <a id="dl" href="/file.bin" download="named.bin">download</a>
      <a id="xdl" href=")" + otherOrigin + R"(file.bin" download>cross-origin download</a>
      <input id="file" type="file">
      <a id="blank" href="https://example.invalid/blank" target="_blank"><span id="inner">new</span></a>
      <iframe id="same" src="/child"></iframe>
      <iframe id="cross" src=")" + otherOrigin + R"(child"></iframe>
      <iframe id="doc" srcdoc="<script>webkit.messageHandlers.themeChanged.postMessage('srcdoc')</script>"></iframe>
      <script>
        window.results = {};
        const original = window.webkit;
        try { window.webkit = { messageHandlers: {} }; } catch (e) {}
        results.assignmentIgnored = window.webkit === original;
        try { Object.defineProperty(window, 'webkit', { value: 1 }); results.redefine = 'allowed'; }
        catch (e) { results.redefine = 'threw'; }
        try { delete window.webkit; } catch (e) {}
        results.deleteIgnored = window.webkit === original;
        try { window.webkit.messageHandlers.themeChanged.postMessage = () => {}; } catch (e) {}
        try { window.webkit.messageHandlers.themeChanged = {}; } catch (e) {}
        results.frozen = Object.isFrozen(window.webkit) && Object.isFrozen(window.webkit.messageHandlers) &&
            Object.isFrozen(window.webkit.messageHandlers.themeChanged) &&
            window.webkit.messageHandlers.themeChanged === original.messageHandlers.themeChanged;
        results.names = Object.keys(window.webkit.messageHandlers).join(',');
        const h = window.webkit.messageHandlers;
        h.chooseFirmware.postMessage({});
        h.themeChanged.postMessage('dark');
        h.installUpdate.postMessage(true);
        h.installUpdate.postMessage();
        const cyclic = {}; cyclic.self = cyclic;
        h.themeChanged.postMessage(cyclic);
        h.themeChanged.postMessage({ nested: [1, 'двa', null] });
        const blank = document.createElement('iframe');
        document.body.append(blank);
        blank.contentWindow.webkit.messageHandlers.themeChanged.postMessage('blank');
      </script></body>)";
  }

  // Dispatches on the message name, and only when the parameters have the matching GVariant type.
  // A message with another name or a mismatched type is dropped without a record.
  static void onUserMessage(WebKitWebView*, WebKitUserMessage* message, WebExtensionTest* self) {
    const std::string name = webkit_user_message_get_name(message);
    GVariant* p = webkit_user_message_get_parameters(message);
    if (name == webext::kScriptMessage && g_variant_is_of_type(p, G_VARIANT_TYPE(webext::kScriptMessageType))) {
      const char *n, *body, *uri;
      gboolean hasBody, isMain;
      g_variant_get(p, webext::kScriptMessageType, &n, &hasBody, &body, &isMain, &uri);
      self->messages.push_back({n, bool(hasBody), body, bool(isMain), uri});
    } else if (name == webext::kFileInputHint &&
               g_variant_is_of_type(p, G_VARIANT_TYPE(webext::kFileInputHintType))) {
      const char* uri;
      gboolean isMain;
      g_variant_get(p, webext::kFileInputHintType, &isMain, &uri);
      self->fileHints.push_back({bool(isMain), uri});
    } else if (name == webext::kLinkHint && g_variant_is_of_type(p, G_VARIANT_TYPE(webext::kLinkHintType))) {
      const char *href, *dname, *target, *uri;
      gboolean dl, isMain;
      g_variant_get(p, webext::kLinkHintType, &href, &dl, &dname, &target, &isMain, &uri);
      self->hints.push_back({href, bool(dl), dname, target, bool(isMain), uri});
    }
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 WebExtensionTest* self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return FALSE;
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    LinkDecision record{uri, self->hints.size(), false};
    record.matchingHintFirst = !self->hints.empty() && self->hints.back().href == uri;
    self->linkDecisions.push_back(record);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Records the hint count at the moment the chooser is requested. Cancelling and returning TRUE
  // keeps a real file dialog from opening.
  static gboolean onFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, WebExtensionTest* self) {
    self->fileChooserHintsBefore.push_back(self->fileHints.size());
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, WebExtensionTest* self) {
    // Set once and never cleared, so it marks the first finished load of the test.
    if (event == WEBKIT_LOAD_FINISHED) self->finished = true;
  }

  // Fire-and-forget: the result is never read, so callers wait on side effects through runUntil.
  void evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Blocks on the main loop until the async callback sets done. An evaluation error, or a value
  // with no JSON form, leaves json empty, and the function then returns a null json.
  nlohmann::json evaluateJSON(const std::string& script) {
    struct Out {
      bool done = false;
      std::string json;
    } out;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Out*>(data);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value) {
            gchar* json = jsc_value_to_json(value, 0);
            if (json) out->json = json;
            g_free(json);
            g_object_unref(value);
          }
          out->done = true;
        },
        &out);
    EXPECT_TRUE(runUntil([&] { return out.done; }));
    return out.json.empty() ? nlohmann::json() : nlohmann::json::parse(out.json);
  }

  void loadMainPage() {
    // The count of 4 is the sub-frame posts: "same", "cross", "srcdoc" and the script-made frame's
    // "blank". The main-frame posts run before the load finishes.
    webkit_web_view_load_uri(view, main.origin().c_str());
    // Main page messages plus the three framed documents'.
    ASSERT_TRUE(runUntil([&] { return finished && countFrom("themeChanged", false) >= 4; }))
        << "messages: " << messages.size();
  }

  // Counts messages with this name that came from the main frame, or from sub-frames when
  // mainFrame is false.
  size_t countFrom(const std::string& name, bool mainFrame) const {
    size_t count = 0;
    for (const Message& m : messages) count += (m.name == name && m.isMainFrame == mainFrame);
    return count;
  }

  // Returns the first message with this name and serialized body, or nullptr when none matches.
  const Message* find(const std::string& name, const std::string& body) const {
    for (const Message& m : messages)
      if (m.name == name && m.body == body) return &m;
    return nullptr;
  }

  LocalServer main;
  LocalServer other;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool finished = false;
  // Each vector grows in arrival order within one test; gtest builds a fresh fixture for every
  // test.
  std::vector<Message> messages;
  std::vector<Hint> hints;
  std::vector<LinkDecision> linkDecisions;
  std::vector<FileInputHint> fileHints;
  std::vector<size_t> fileChooserHintsBefore;
};

TEST_F(WebExtensionTest, MessagesCarryTheBodyAndThePostingFramesIdentity) {
  loadMainPage();

  struct Expected {
    std::string name, body;
    bool isMainFrame;
    std::string frameURI;
  };
  const std::string root = main.origin();
  // Bodies appear in JSON form, so the string 'dark' arrives as "\"dark\"" and the empty object as
  // "{}".
  const std::vector<Expected> table = {
      {"chooseFirmware", "{}", true, root},
      {"themeChanged", "\"dark\"", true, root},
      {"installUpdate", "true", true, root},
      {"themeChanged", R"({"nested":[1,"двa",null]})", true, root},
      {"themeChanged", "\"same\"", false, root + "child"},
      {"themeChanged", "\"cross\"", false, other.origin() + "child"},
      {"themeChanged", "\"srcdoc\"", false, "about:srcdoc"},
      // Posted by the parent through the new frame's own handler object.
      {"themeChanged", "\"blank\"", false, "about:blank"},
  };
  for (const Expected& e : table) {
    const Message* m = find(e.name, e.body);
    ASSERT_NE(m, nullptr) << e.name << " " << e.body;
    EXPECT_TRUE(m->hasBody);
    EXPECT_EQ(m->isMainFrame, e.isMainFrame) << e.body;
    EXPECT_EQ(m->frameURI, e.frameURI) << e.body;
  }

  // No argument, and a value JSON cannot express: a message without a body.
  size_t withoutBody = 0;
  for (const Message& m : messages) withoutBody += !m.hasBody;
  // The two bodiless messages are installUpdate's postMessage() with no argument and the cyclic
  // object.
  EXPECT_EQ(withoutBody, 2u);
}

TEST_F(WebExtensionTest, PageScriptCannotReplaceTheHandlers) {
  loadMainPage();
  // The results were written by the page's own script during load, before any messages were
  // posted.
  const nlohmann::json results = evaluateJSON("window.results");
  EXPECT_EQ(results["assignmentIgnored"], true);
  EXPECT_EQ(results["redefine"], "threw");
  EXPECT_EQ(results["deleteIgnored"], true);
  EXPECT_EQ(results["frozen"], true);
  EXPECT_EQ(results["names"], "chooseFirmware,themeChanged,installUpdate");
}

TEST_F(WebExtensionTest, LinkHintsArriveBeforeThePolicyDecisionWithTheSourceFrame) {
  loadMainPage();

  // Each click waits for its own decision before the next, so hint i belongs to click i.
  evaluate("document.getElementById('ext').click()");
  ASSERT_TRUE(runUntil([&] { return linkDecisions.size() >= 1; }));
  evaluate("document.getElementById('dl').click()");
  ASSERT_TRUE(runUntil([&] { return linkDecisions.size() >= 2; }));
  evaluate("document.getElementById('same').contentDocument.getElementById('ext').click()");
  ASSERT_TRUE(runUntil([&] { return linkDecisions.size() >= 3; }));
  // The parent cannot reach the cross-origin document, so it posts a window message that the child
  // answers by clicking its link.
  evaluate("document.getElementById('cross').contentWindow.postMessage('click', '*')");
  ASSERT_TRUE(runUntil([&] { return linkDecisions.size() >= 4; }));
  // A click on an element inside the link.
  evaluate("document.getElementById('inner').click()");
  ASSERT_TRUE(runUntil([&] { return linkDecisions.size() >= 5; }));
  // WebKit ignores the download attribute of a link to another origin.
  evaluate("document.getElementById('xdl').click()");
  ASSERT_TRUE(runUntil([&] { return linkDecisions.size() >= 6; }));

  // Exactly one hint per click: six clicks, six hints.
  ASSERT_EQ(hints.size(), 6u);
  for (const LinkDecision& d : linkDecisions) EXPECT_TRUE(d.matchingHintFirst) << d.uri;

  const std::string root = main.origin();
  EXPECT_EQ(hints[0].href, "https://example.invalid/main");
  EXPECT_TRUE(hints[0].isMainFrame);
  EXPECT_EQ(hints[0].frameURI, root);
  EXPECT_FALSE(hints[0].hasDownload);

  EXPECT_EQ(hints[1].href, root + "file.bin");
  EXPECT_TRUE(hints[1].hasDownload);
  EXPECT_EQ(hints[1].downloadName, "named.bin");

  EXPECT_EQ(hints[2].href, "https://example.invalid/from-same");
  EXPECT_FALSE(hints[2].isMainFrame);
  EXPECT_EQ(hints[2].frameURI, root + "child");

  EXPECT_EQ(hints[3].href, "https://example.invalid/from-cross");
  EXPECT_FALSE(hints[3].isMainFrame);
  EXPECT_EQ(hints[3].frameURI, other.origin() + "child");

  EXPECT_EQ(hints[4].href, "https://example.invalid/blank");
  EXPECT_EQ(hints[4].target, "_blank");
  // The click landed on the inner span, yet the hint reports the enclosing link and its target.
  EXPECT_TRUE(hints[4].isMainFrame);

  EXPECT_EQ(hints[5].href, other.origin() + "file.bin");
  EXPECT_FALSE(hints[5].hasDownload);
}

// The single hint must have been counted when the chooser request arrived, which shows the hint
// came first.
TEST_F(WebExtensionTest, FileInputActivationIsReportedBeforeTheFileChooser) {
  loadMainPage();
  // Script activation needs a user gesture; evaluation from the UI provides one.
  evaluate("document.getElementById('file').click()");
  ASSERT_TRUE(runUntil([&] { return !fileChooserHintsBefore.empty(); }));
  ASSERT_EQ(fileHints.size(), 1u);
  EXPECT_EQ(fileChooserHintsBefore[0], 1u);
  EXPECT_TRUE(fileHints[0].isMainFrame);
  EXPECT_EQ(fileHints[0].frameURI, main.origin());
}

}  // namespace
}  // namespace quintark::gui_test
