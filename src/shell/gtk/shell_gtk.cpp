// Linux backend of the shell: the host's toolkit on GTK 3, with a WebKitGTK 4.1 web view. WebKitGTK
// cannot answer http:// requests itself, so the page origin is the custom scheme tessaril:// (host
// tessaril.localhost), registered as secure and CORS-enabled so the page's module script loads.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "check/gtk/webview_runtime.hpp"
#include "shell/embedded_files.hpp"
#include "shell/geometry.hpp"
#include "shell/host.hpp"
#include "shell/shell.hpp"

namespace tessaril::embedded {
shell::FileTable shellScripts();
shell::FileTable iconFiles();
}  // namespace tessaril::embedded

namespace tessaril::shell {

namespace {

constexpr const char* kScheme = "tessaril";
constexpr std::string_view kOrigin = "tessaril://tessaril.localhost";
constexpr const char* kAllowPattern = "tessaril://tessaril.localhost/*";
constexpr const char* kHandler = "tessaril";
// The script world of the relay: page scripts cannot run in it, so they never see the handler.
constexpr const char* kRelayWorld = "tessaril-bridge";

class GtkWebView final : public WebView {
 public:
  explicit GtkWebView(WebKitWebView* view) : view_(view) {}
  void navigate(std::string_view url) override {
    webkit_web_view_load_uri(view_, std::string(url).c_str());
  }
  void executeScript(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  void makeVisible() override { gtk_widget_show(GTK_WIDGET(view_)); }

 private:
  WebKitWebView* view_;
};

// Page files come from memory, so each request is answered at once.
void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* events = static_cast<WebViewEvents*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  Response response = events->resourceRequest(method ? method : "GET", uri ? uri : "");
  // The bodies live as long as the process: the stream borrows them.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      response.body.data(), static_cast<gssize>(response.body.size()), nullptr);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status),
                                        std::string(reasonPhrase(response.status)).c_str());
  if (!response.contentType.empty()) {
    std::string type(response.contentType);
    webkit_uri_scheme_response_set_content_type(answer, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    if (!response.contentSecurityPolicy.empty()) {
      std::string policy(response.contentSecurityPolicy);
      soup_message_headers_replace(headers, "Content-Security-Policy", policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
}

// No new window opens, and every navigation is put to the host before anything is fetched.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!static_cast<WebViewEvents*>(data)->navigationAllowed(uri ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
  return TRUE;  // no menu
}

// The web view turns the mouse's back and forward buttons into history navigation.
gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer) {
  return event->button == 8 || event->button == 9;
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer) {
  gtk_main_quit();
  return TRUE;
}

gboolean onQuitSignal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

gboolean runLater(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void dropLater(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

// The executable's file name, for the web data folder.
std::string executableName() {
  gchar* target = g_file_read_link("/proc/self/exe", nullptr);
  std::string name = target ? std::string(std::strrchr(target, '/') + 1) : g_get_prgname();
  g_free(target);
  return name;
}

void setIcons(GtkWindow* window) {
  GList* icons = nullptr;
  for (const EmbeddedFile& file : embedded::iconFiles()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(file.data.data()),
                                file.data.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        icons = g_list_append(icons, g_object_ref(pixbuf));
      }
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (icons) gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

// Hidden, white, with its outer size at the monitor's scale, centred in that monitor's work area.
GtkWidget* makeMainWindow(const Settings& settings) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, settings.title.c_str());
  // The title bar is drawn by GTK, so the window's size is its outer size, title bar included.
  GtkWidget* titleBar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(titleBar), settings.title.c_str());
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(titleBar), TRUE);
  gtk_widget_show(titleBar);
  gtk_window_set_titlebar(w, titleBar);
  setIcons(w);

  GtkCssProvider* css = gtk_css_provider_new();
  // No shadow or resize margin around the drawn frame: the window's size is then its outer size
  // on every desktop, with or without a compositor.
  gtk_css_provider_load_from_data(css,
                                  "window { background-color: #ffffff; } decoration { margin: 0; "
                                  "padding: 0; border-width: 0; box-shadow: none; }",
                                  -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  // GTK sizes and positions in application pixels (device pixels / scale); the rules are in
  // device pixels, as on Windows. With a whole scale both agree exactly.
  Size device = scaleForDpi({settings.width, settings.height}, 96 * scale);
  Size outer{device.width / scale, device.height / scale};
  // GTK's default size leaves out the title bar and the frame it draws around the window. Realizing
  // the hidden window lays it out once, which shows how much they add to the default size.
  gtk_window_set_default_size(w, outer.width, outer.height);
  gtk_widget_realize(window);
  GdkWindow* drawn = gtk_widget_get_window(window);
  int extraWidth = gdk_window_get_width(drawn) - outer.width;
  int extraHeight = gdk_window_get_height(drawn) - outer.height;
  gtk_window_set_default_size(w, std::max(1, outer.width - extraWidth),
                              std::max(1, outer.height - extraHeight));
  if (monitor) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    Point at =
        centreIn({area.x * scale, area.y * scale, area.width * scale, area.height * scale}, device);
    gtk_window_move(w, at.x / scale, at.y / scale);
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), nullptr);
  return window;
}

// The host's toolkit on GTK. Made once, never freed, like the host.
class GtkToolkit final : public Toolkit {
 public:
  std::string_view pageOrigin() const override { return kOrigin; }
  Status prepare() override { return {}; }
  Status checkRuntime() override { return check::checkWebViewRuntime(); }
  Status open() override {
    if (!gtk_init_check(nullptr, nullptr)) return Error("cannot open the display");
    return {};
  }

  Status makeWindow(const Settings& settings) override {
    window_ = makeMainWindow(settings);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(onFocusIn), this);
    return {};
  }

  Result<std::unique_ptr<WebView>> makeWebView(WebViewEvents& events) override {
    events_ = &events;
    WebKitUserContentManager* content = makeContentManager();
    if (!content) return Error("cannot register the bridge's message handler");
    WebKitWebContext* context = makeWebContext();
    WebKitSettings* viewSettings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "enable-back-forward-navigation-gestures", FALSE,
        "enable-caret-browsing", FALSE, "javascript-can-open-windows-automatically", FALSE,
        nullptr);
    GObject* made =
        G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                              content, "settings", viewSettings, nullptr));
    g_object_unref(viewSettings);
    g_object_unref(content);
    g_object_unref(context);
    if (!made || !WEBKIT_IS_WEB_VIEW(made)) return Error(std::string(kWebViewFailed));
    view_ = WEBKIT_WEB_VIEW(made);
    GdkRGBA white = {1.0, 1.0, 1.0, 1.0};
    webkit_web_view_set_background_color(view_, &white);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), &events);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), &events);
    g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), nullptr);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), &events);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(onButtonPress), nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    // Usable at once; reported from the loop, as the host expects of every web view.
    later([&events] { events.webViewReady(); });
    return std::unique_ptr<WebView>(std::make_unique<GtkWebView>(view_));
  }

  void webViewReady() override {}

  void later(std::function<void()> work) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, runLater, new std::function<void()>(std::move(work)),
                    dropLater);
  }

  void showWindow() override {
    gtk_widget_show(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  void errorBox(std::string_view title, std::string_view text) override {
    GtkWidget* box =
        gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                               GTK_BUTTONS_OK, "%s", std::string(text).c_str());
    gtk_window_set_title(GTK_WINDOW(box), std::string(title).c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  }

  void runLoop() override {
    // Interrupt and termination quit at once, like closing the window.
    g_unix_signal_add(SIGINT, onQuitSignal, nullptr);
    g_unix_signal_add(SIGTERM, onQuitSignal, nullptr);
    gtk_main();
    gtk_widget_hide(window_);
  }

  [[noreturn]] void endProcess(int status) override { _exit(status); }

 private:
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer data) {
    auto* self = static_cast<GtkToolkit*>(data);
    // The relay exists only in the page origin's top frame; a message sent just before the page
    // navigated elsewhere can still arrive after, and is dropped for its source.
    const char* source = webkit_web_view_get_uri(self->view_);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    std::optional<std::string> text;
    if (jsc_value_is_string(value)) {
      char* chars = jsc_value_to_string(value);
      text = chars ? chars : "";
      g_free(chars);
    }
    self->events_->webMessage(source ? source : "", std::move(text));
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* events = static_cast<WebViewEvents*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) events->documentReplaced();
    if (event == WEBKIT_LOAD_FINISHED) events->navigationCompleted();
  }

  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                     gpointer data) {
    static_cast<WebViewEvents*>(data)->renderProcessExited();
  }

  static gboolean onFocusIn(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* self = static_cast<GtkToolkit*>(data);
    if (self->view_) gtk_widget_grab_focus(GTK_WIDGET(self->view_));
    return FALSE;
  }

  WebKitWebContext* makeWebContext() {
    gchar* dataDir = g_build_filename(g_get_user_data_dir(), executableName().c_str(), nullptr);
    gchar* cacheDir = g_build_filename(dataDir, "cache", nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dataDir, "base-cache-directory", cacheDir, nullptr);
    g_free(cacheDir);
    g_free(dataDir);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // One small page from memory: no cache worth keeping.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kScheme, onSchemeRequest, events_, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    return context;
  }

  // Null when the bridge's message handler cannot be registered.
  WebKitUserContentManager* makeContentManager() {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    std::string handlerSignal = std::string("script-message-received::") + kHandler;
    g_signal_connect(manager, handlerSignal.c_str(), G_CALLBACK(onScriptMessage), this);
    if (!webkit_user_content_manager_register_script_message_handler_in_world(manager, kHandler,
                                                                              kRelayWorld)) {
      g_object_unref(manager);
      return nullptr;
    }
    const EmbeddedFile* relay = findFile(embedded::shellScripts(), "relay.js");
    std::string relaySource = relay ? std::string(relay->data) : std::string();
    const gchar* allow[] = {kAllowPattern, nullptr};
    WebKitUserScript* script = webkit_user_script_new_for_world(
        relaySource.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kRelayWorld, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    return manager;
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebViewEvents* events_ = nullptr;
};

}  // namespace

Status run(Settings settings) {
  return runHost(std::move(settings), *new GtkToolkit);
}

}  // namespace tessaril::shell
