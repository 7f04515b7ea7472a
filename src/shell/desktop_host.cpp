#include "shell/desktop_host.hpp"

// The casts of the GTK headers' macros stay plain casts: they would call the types' functions,
// which this file reaches only through the library it loads.
#define G_DISABLE_CAST_CHECKS 1

#include <dlfcn.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/events.hpp"
#include "app/invoke_call.hpp"
#include "app/lockdown.hpp"
#include "app/startup.hpp"
#include "base/result.hpp"
#include "codecs/json_writer.hpp"
#include "shell/asset_request.hpp"
#include "shell/invoke_router.hpp"

namespace veldcrawl::shell {
namespace {

// --- WebKitGTK, loaded when the windows open -------------------------------------------------------
//
// The program does not link WebKitGTK and GTK: it loads them only to open its windows. Every
// process of the program, its parse helpers among them, would otherwise map and relocate some 180
// libraries at its start (some 56 ms, and 11 MiB of memory of its own, where a helper needs 6 ms
// and 3 MiB: bench/helper_start.sh), and the loopback host would need them too. Each function this file calls is a
// pointer of the same name below, which hides the library's own declaration here; the headers
// still give every type and signature.
#define VELDCRAWL_DESKTOP_FUNCTIONS(X)                                                               \
  X(g_bytes_get_data) X(g_bytes_new_with_free_func) X(g_bytes_unref) X(g_clear_error) X(g_error_free) \
  X(g_error_new_literal) X(g_free) X(g_get_monotonic_time) X(g_idle_add_full) X(g_io_error_quark)    \
  X(g_memory_input_stream_new_from_bytes) X(g_object_class_find_property) X(g_object_new)            \
  X(g_object_ref) X(g_object_unref) X(g_signal_connect_data) X(g_signal_lookup) X(g_source_remove)   \
  X(g_timeout_add_seconds) X(g_unix_signal_add) X(g_variant_dict_end) X(g_variant_dict_init)         \
  X(g_variant_dict_insert) X(gdk_display_get_default) X(gdk_keymap_get_entries_for_keycode)          \
  X(gdk_keymap_get_for_display) X(gdk_pixbuf_loader_close) X(gdk_pixbuf_loader_get_pixbuf)           \
  X(gdk_pixbuf_loader_new_with_type) X(gdk_pixbuf_loader_set_size) X(gdk_pixbuf_loader_write)        \
  X(gdk_window_get_display) X(gtk_container_add) X(gtk_init_check) X(gtk_main) X(gtk_main_quit)      \
  X(gtk_widget_destroy) X(gtk_widget_set_size_request) X(gtk_widget_show) X(gtk_window_fullscreen)   \
  X(gtk_window_maximize) X(gtk_window_new) X(gtk_window_present) X(gtk_window_set_decorated)         \
  X(gtk_window_set_default_size) X(gtk_window_set_deletable) X(gtk_window_set_focus_on_map)          \
  X(gtk_window_set_geometry_hints) X(gtk_window_set_icon) X(gtk_window_set_keep_above)               \
  X(gtk_window_set_position) X(gtk_window_set_resizable) X(gtk_window_set_skip_pager_hint)           \
  X(gtk_window_set_skip_taskbar_hint) X(gtk_window_set_title) X(jsc_value_get_context)               \
  X(jsc_value_is_object) X(jsc_value_is_string) X(jsc_value_is_undefined) X(jsc_value_new_string)    \
  X(jsc_value_object_get_property) X(jsc_value_to_string) X(jsc_value_to_string_as_bytes)            \
  X(soup_message_headers_new) X(soup_message_headers_replace) X(webkit_navigation_action_get_request) \
  X(webkit_navigation_policy_decision_get_navigation_action) X(webkit_policy_decision_ignore)        \
  X(webkit_script_message_reply_ref) X(webkit_script_message_reply_return_value)                     \
  X(webkit_script_message_reply_unref) X(webkit_security_manager_register_uri_scheme_as_cors_enabled) \
  X(webkit_security_manager_register_uri_scheme_as_secure) X(webkit_settings_new)                    \
  X(webkit_settings_set_enable_back_forward_navigation_gestures)                                     \
  X(webkit_settings_set_enable_developer_extras) X(webkit_settings_set_enable_javascript)            \
  X(webkit_settings_set_javascript_can_open_windows_automatically) X(webkit_uri_request_get_uri)     \
  X(webkit_uri_scheme_request_finish_error) X(webkit_uri_scheme_request_finish_with_response)        \
  X(webkit_uri_scheme_request_get_http_method) X(webkit_uri_scheme_request_get_uri)                  \
  X(webkit_uri_scheme_response_new) X(webkit_uri_scheme_response_set_content_type)                   \
  X(webkit_uri_scheme_response_set_http_headers) X(webkit_uri_scheme_response_set_status)            \
  X(webkit_user_content_manager_add_script) X(webkit_user_content_manager_new)                       \
  X(webkit_user_content_manager_register_script_message_handler_with_reply) X(webkit_user_script_new) \
  X(webkit_user_script_unref) X(webkit_web_context_get_security_manager)                             \
  X(webkit_web_context_new_with_website_data_manager) X(webkit_web_context_register_uri_scheme)      \
  X(webkit_web_view_call_async_javascript_function)                                                  \
  X(webkit_web_view_call_async_javascript_function_finish) X(webkit_web_view_get_settings)           \
  X(webkit_web_view_get_type) X(webkit_web_view_get_uri) X(webkit_web_view_load_uri)                 \
  X(webkit_web_view_reload) X(webkit_web_view_set_background_color) X(webkit_website_data_manager_new)

#define VELDCRAWL_DESKTOP_POINTER(name) decltype(&::name) name = nullptr;
VELDCRAWL_DESKTOP_FUNCTIONS(VELDCRAWL_DESKTOP_POINTER)
#undef VELDCRAWL_DESKTOP_POINTER

// The library that brings WebKitGTK, GTK, GDK, GLib and libsoup with it.
constexpr const char* kDesktopLibrary = "libwebkit2gtk-4.1.so.0";

// Loads the library once and every function above; the error text when it or one of them is
// missing. On the main thread only, as every call of GTK.
Result<void> load_desktop_library() {
  static std::optional<std::string> failure;
  static bool loaded = false;
  if (loaded) return base::ok();
  if (failure) return fail(*failure);
  // Global, so that the modules GTK and WebKit load later find what they were linked against.
  void* library = ::dlopen(kDesktopLibrary, RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) {
    const char* text = ::dlerror();
    failure = std::string(kDesktopLibrary) + " could not be loaded: " + (text != nullptr ? text : "unknown error");
    return fail(*failure);
  }
  std::string missing;
#define VELDCRAWL_DESKTOP_LOAD(name)                                                   \
  name = reinterpret_cast<decltype(name)>(::dlsym(library, #name));                   \
  if (name == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(#name);
  VELDCRAWL_DESKTOP_FUNCTIONS(VELDCRAWL_DESKTOP_LOAD)
#undef VELDCRAWL_DESKTOP_LOAD
  if (!missing.empty()) {
    failure = std::string(kDesktopLibrary) + " lacks " + missing;
    return fail(*failure);
  }
  loaded = true;
  return base::ok();
}

// The application's own origin (is_own_origin) is the only one the desktop host serves; the
// http(s) host name the interface has on other platforms is not served here, so it counts as
// foreign.
constexpr const char* kScheme = kAppScheme;
constexpr const char* kOriginPrefix = kAppOriginPrefix;
constexpr const char* kBridgeName = "veldcrawl";
constexpr guint kSplashDelaySeconds = 5;
constexpr int kIconSize = 32;

constexpr std::string_view kLockdownUnavailableText =
    "Required WebView security settings are unavailable. Update Microsoft Edge WebView2 Runtime.";
constexpr std::string_view kForeignPageText =
    "Application commands are only answered for the application's own pages.";
constexpr std::string_view kMalformedMessageText =
    "invalid call: expected {command: string, args: string} from the page's bridge";
constexpr std::string_view kUnansweredText = "The command ended without an answer.";

// The page script of both windows, injected at document start into the top frame of our own
// pages. It defines the bridge object the interface calls and the link opener's click handler.
// The native side never trusts anything this script sends beyond the command name and the
// argument text: the window label comes from the web view that received the message.
constexpr const char* kPageScript = R"JS((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__VELDCRAWL__")) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veldcrawl;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const hasOwn = (value, key) => Object.prototype.hasOwnProperty.call(value, key);
  const errorText = (reason) => (reason instanceof Error ? reason.message : String(reason));

  const invoke = (name, args) => new Promise((resolve, reject) => {
    let text;
    try {
      text = stringify(args ?? {});
    } catch (reason) {
      reject(errorText(reason));
      return;
    }
    if (typeof text !== "string") {
      reject("invalid arguments: expected one JSON object");
      return;
    }
    post({ command: String(name), args: text }).then((answer) => {
      let envelope;
      try {
        envelope = parse(answer);
      } catch (reason) {
        reject("Malformed reply to " + String(name) + ": " + errorText(reason));
        return;
      }
      if (envelope !== null && typeof envelope === "object") {
        if (hasOwn(envelope, "ok")) { resolve(envelope.ok); return; }
        if (hasOwn(envelope, "error")) { reject(String(envelope.error)); return; }
      }
      reject("Malformed reply to " + String(name) + ": expected \"ok\" or \"error\"");
    }, (reason) => reject(errorText(reason)));
  });

  Object.defineProperty(window, "__VELDCRAWL__", {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // Links that leave the application open in the system's default handler: a primary-button
  // click the page has not handled, without Meta or Alt, on a link with target "_blank" or made
  // with Ctrl or Shift held, to an http, https, mailto or tel address.
  const openedSchemes = ["http:", "https:", "mailto:", "tel:"];
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const origin = event.target instanceof Element ? event.target
                 : (event.target instanceof Node ? event.target.parentElement : null);
    const link = origin ? origin.closest("a") : null;
    if (!(link instanceof HTMLAnchorElement) || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch (reason) {
      return;
    }
    if (!openedSchemes.includes(url.protocol)) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: link.href }).catch(() => {});
  }, true);
})();
)JS";

// The test setting VELDCRAWL_SHELL_PROBE=1 makes the host report window maps, finished loads and
// the outcome of one bridge call per finished load on stdout, one line each. The desktop host
// test reads them; nothing else uses it.
constexpr const char* kProbeVariable = "VELDCRAWL_SHELL_PROBE";
constexpr const char* kProbeScript = R"JS(
try {
  const reply = await window.__VELDCRAWL__.invoke("list_projects", { query: {} });
  return "ok " + JSON.stringify(reply);
} catch (reason) {
  return "error " + (reason instanceof Error ? reason.message : String(reason));
}
)JS";

struct DesktopHost;

// One window with its web view. The pointers are cleared when GTK destroys the window.
struct HostWindow {
  DesktopHost* host = nullptr;
  std::string label{};
  std::string start_uri{};
  GtkWidget* window = nullptr;
  WebKitWebView* web_view = nullptr;
};

struct DesktopHost {
  ShellCore core;
  WebKitWebContext* web_context = nullptr;
  GdkPixbuf* icon = nullptr;
  std::vector<std::unique_ptr<HostWindow>> windows{};
  int open_windows = 0;
  bool lockdown_failed = false;
  bool probe = false;
  gint64 started_us = 0;

  [[nodiscard]] HostWindow* find(std::string_view label) const {
    for (const auto& window : windows) {
      if (window->label == label && window->window != nullptr) return window.get();
    }
    return nullptr;
  }
};

// --- small helpers -----------------------------------------------------------------------------

void probe_line(const DesktopHost& host, const std::string& line) {
  if (!host.probe) return;
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string probe_millis(const DesktopHost& host) {
  return std::to_string((g_get_monotonic_time() - host.started_us) / 1000);
}

// The address a window's configured page loads from: an embedded path below our origin.
std::string page_uri(std::string_view url) {
  while (url.starts_with('/')) url.remove_prefix(1);
  return kOriginPrefix + std::string(url);
}

// The exact bytes of a JavaScript string value (a NUL inside stays, so that a name cannot be cut
// short into another command's name); nullopt for any other value.
std::optional<std::string> js_string(JSCValue* value) {
  if (value == nullptr || !jsc_value_is_string(value)) return std::nullopt;
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (bytes == nullptr) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data != nullptr ? data : "", data != nullptr ? size : 0);
  g_bytes_unref(bytes);
  return text;
}

// --- the invoke bridge's replies -----------------------------------------------------------------

// One reply on its way to the main thread.
struct ReplyDelivery {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
  std::string envelope{};
};

gboolean deliver_reply_on_main(gpointer data) {
  std::unique_ptr<ReplyDelivery> delivery(static_cast<ReplyDelivery*>(data));
  JSCValue* value = jsc_value_new_string(delivery->js, delivery->envelope.c_str());
  webkit_script_message_reply_return_value(delivery->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(delivery->reply);
  g_object_unref(delivery->js);
  return G_SOURCE_REMOVE;
}

// Holds the page's reply object until the call is answered. WebKit objects are touched on the
// main thread only: every answer, including one given on a worker, is queued to the main loop.
// A call dropped without an answer is answered with an error when its last resolver goes.
class ReplySlot {
 public:
  ReplySlot(WebKitScriptMessageReply* reply, JSCContext* js) : pending_(new ReplyDelivery) {
    pending_->reply = webkit_script_message_reply_ref(reply);
    pending_->js = JSC_CONTEXT(g_object_ref(js));
  }
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot() { send(error_envelope(kUnansweredText)); }

  // Queues the first envelope; later ones are ignored.
  void send(std::string envelope) {
    ReplyDelivery* delivery = nullptr;
    {
      const std::lock_guard lock(mutex_);
      delivery = std::exchange(pending_, nullptr);
    }
    if (delivery == nullptr) return;
    delivery->envelope = std::move(envelope);
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver_reply_on_main, delivery, nullptr);
  }

 private:
  std::mutex mutex_;
  ReplyDelivery* pending_;
};

app::Resolver resolver_for(const std::shared_ptr<ReplySlot>& slot) {
  return app::Resolver([slot](app::InvokeAnswer answer) {
    slot->send(answer_envelope(answer));
  });
}

gboolean on_script_message(WebKitUserContentManager* /*manager*/, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<HostWindow*>(data);
  auto slot = std::make_shared<ReplySlot>(reply, jsc_value_get_context(message));
  const app::Resolver resolver = resolver_for(slot);
  slot.reset();

  // Only a web view that shows one of our own pages may call; the label is the owning window's.
  const char* current_uri = window->web_view != nullptr ? webkit_web_view_get_uri(window->web_view) : nullptr;
  if (current_uri == nullptr || !is_own_origin(current_uri)) {
    resolver.reject(std::string(kForeignPageText));
    return TRUE;
  }
  if (!jsc_value_is_object(message)) {
    resolver.reject(std::string(kMalformedMessageText));
    return TRUE;
  }
  JSCValue* command_value = jsc_value_object_get_property(message, "command");
  JSCValue* args_value = jsc_value_object_get_property(message, "args");
  std::optional<std::string> command = js_string(command_value);
  std::optional<std::string> args_text = (args_value == nullptr || jsc_value_is_undefined(args_value))
                                             ? std::optional<std::string>("")
                                             : js_string(args_value);
  if (command_value != nullptr) g_object_unref(command_value);
  if (args_value != nullptr) g_object_unref(args_value);
  if (!command || !args_text) {
    resolver.reject(std::string(kMalformedMessageText));
    return TRUE;
  }
  auto args = parse_call_arguments(*command, *args_text);
  if (!args) {
    resolver.reject(args.error());
    return TRUE;
  }
  app::InvokeCall call;
  call.command = std::move(*command);
  call.window_label = window->label;
  call.args = std::move(args).value();
  call.resolver = resolver;
  route_invoke(window->host->core, std::move(call), /*local_content=*/true);
  return TRUE;
}

// --- the embedded files --------------------------------------------------------------------------

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* host = static_cast<const DesktopHost*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && std::string_view(method) != "GET") {
    finish_with_error(request, G_IO_ERROR_NOT_SUPPORTED, "Only GET requests are served.");
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::optional<std::string> path = uri == nullptr ? std::nullopt : asset_request_path(uri);
  if (!path) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "Not found.");
    return;
  }
  auto served = config::serve_embedded_file(host->core.context.assets, *path,
                                            host->core.context.config.content_security_policy);
  if (!served) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "Not found.");
    return;
  }

  auto* body = new std::string(std::move(served->body));
  const gsize size = body->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", served->content_type.c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  if (served->content_security_policy) {
    soup_message_headers_replace(headers, "Content-Security-Policy",
                                 served->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The window icon: "/favicon.svg" drawn at 32 by 32 pixels; nullptr when it cannot be drawn.
GdkPixbuf* load_window_icon(const config::EmbeddedAssetTable& assets) {
  auto svg = assets.get("/favicon.svg");
  if (!svg || svg->empty()) return nullptr;
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", &error);
  if (loader == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  gdk_pixbuf_loader_set_size(loader, kIconSize, kIconSize);
  GdkPixbuf* icon = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg->data()),
                                               svg->size(), &error) != FALSE;
  g_clear_error(&error);
  const bool closed = gdk_pixbuf_loader_close(loader, &error) != FALSE;
  g_clear_error(&error);
  if (written && closed) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    if (icon != nullptr) g_object_ref(icon);
  }
  g_object_unref(loader);
  return icon;
}

// --- the lock-down -------------------------------------------------------------------------------

gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

GtkWidget* refuse_new_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Only veldcrawl://localhost/ is allowed: the http(s) host name of the shared rule is where
      // the interface lives on other platforms, and nothing of ours answers there on this one.
      // Frames are filtered as well as the top-level document: the policy forbids frames anyway,
      // and a frame from another origin must not be able to reach the bridge.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
      const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
      if (uri != nullptr && app::is_navigation_allowed(uri, app::AppOrigins{}) && is_own_origin(uri))
        return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
    default:
      return FALSE;
  }
}

// The keysym of the key's Latin group at level 0, so that Ctrl+P is Ctrl+P on a Cyrillic layout
// too; keys without a Latin meaning (function keys, the numeric pad) keep the event's own keysym.
guint latin_keysym(const GdkEventKey* event) {
  GdkDisplay* display =
      event->window != nullptr ? gdk_window_get_display(event->window) : gdk_display_get_default();
  GdkKeymap* keymap = display != nullptr ? gdk_keymap_get_for_display(display) : nullptr;
  GdkKeymapKey* keys = nullptr;
  guint* keyvals = nullptr;
  gint count = 0;
  guint chosen = event->keyval;
  if (keymap != nullptr &&
      gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, &keys, &keyvals, &count) != FALSE) {
    gint best_group = G_MAXINT;
    for (gint i = 0; i < count; ++i) {
      if (keys[i].level != 0) continue;
      const guint keyval = keyvals[i];
      if (keyval < 0x21 || keyval > 0x7E) continue;  // printable ASCII: letters, digits, punctuation
      if (keys[i].group < best_group) {
        best_group = keys[i].group;
        chosen = keyval;
      }
    }
  }
  g_free(keys);
  g_free(keyvals);
  return chosen;
}

gboolean reload_web_view(gpointer data) {
  auto* web_view = static_cast<WebKitWebView*>(data);
  webkit_web_view_reload(web_view);
  return G_SOURCE_REMOVE;
}

gboolean filter_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
  const auto virtual_key = app::virtual_key_for_keysym(latin_keysym(event));
  if (!virtual_key) return FALSE;
  const app::KeyModifiers modifiers{
      .ctrl = (event->state & GDK_CONTROL_MASK) != 0,
      .shift = (event->state & GDK_SHIFT_MASK) != 0,
      .alt = (event->state & GDK_MOD1_MASK) != 0,
  };
  if (!app::should_suppress_key(*virtual_key, modifiers)) return FALSE;
  const auto kind = event->type == GDK_KEY_PRESS ? app::KeyEventKind::key_down : app::KeyEventKind::key_up;
  if (app::is_reload_key(*virtual_key, kind, modifiers)) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, reload_web_view, g_object_ref(widget), g_object_unref);
  }
  return TRUE;
}

[[noreturn]] void exit_lockdown_failure() {
  std::cerr << kLockdownUnavailableText << std::endl;
  std::fflush(stdout);
  std::_Exit(1);
}

// Applies the lock-down to one web view; false when a needed setting or signal is missing or a
// handler cannot be connected.
bool apply_webview_security(HostWindow& window) {
  WebKitWebView* web_view = window.web_view;
  WebKitSettings* settings = webkit_web_view_get_settings(web_view);
  if (settings == nullptr) return false;
  GObjectClass* settings_class = G_OBJECT_GET_CLASS(settings);
  if (g_object_class_find_property(settings_class, "enable-developer-extras") == nullptr) return false;
  if (g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW) == 0 ||
      g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW) == 0 ||
      g_signal_lookup("create", WEBKIT_TYPE_WEB_VIEW) == 0 ||
      g_signal_lookup("key-press-event", WEBKIT_TYPE_WEB_VIEW) == 0 ||
      g_signal_lookup("key-release-event", WEBKIT_TYPE_WEB_VIEW) == 0) {
    return false;
  }

  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  const gulong handlers[] = {
      g_signal_connect(web_view, "context-menu", G_CALLBACK(refuse_context_menu), nullptr),
      g_signal_connect(web_view, "decide-policy", G_CALLBACK(decide_policy), nullptr),
      g_signal_connect(web_view, "create", G_CALLBACK(refuse_new_web_view), nullptr),
      g_signal_connect(web_view, "key-press-event", G_CALLBACK(filter_key), nullptr),
      g_signal_connect(web_view, "key-release-event", G_CALLBACK(filter_key), nullptr),
  };
  for (const gulong id : handlers) {
    if (id == 0) return false;
  }
  return true;
}

// Posted once per web view after the setup hook: locks the web view down, then loads its page.
// A web view that cannot be locked down ends the program with exit code 1.
gboolean run_lockdown(gpointer data) {
  auto* window = static_cast<HostWindow*>(data);
  DesktopHost& host = *window->host;
  if (host.lockdown_failed || window->web_view == nullptr) return G_SOURCE_REMOVE;
  if (!apply_webview_security(*window)) {
    // Ask the loop to end first; the process then ends with exit code 1 (exit_lockdown_failure).
    host.lockdown_failed = true;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  // The page loads only once its web view is locked down.
  webkit_web_view_load_uri(window->web_view, window->start_uri.c_str());
  return G_SOURCE_REMOVE;
}

// --- the splash sequence and the probe -----------------------------------------------------------

gboolean finish_splash(gpointer data) {
  auto* host = static_cast<DesktopHost*>(data);
  if (HostWindow* splash = host->find(config::kSplashWindowLabel)) gtk_widget_destroy(splash->window);
  if (HostWindow* main_window = host->find(config::kMainWindowLabel)) {
    gtk_widget_show(main_window->window);
    gtk_window_present(GTK_WINDOW(main_window->window));
  }
  return G_SOURCE_REMOVE;
}

struct ProbeCall {
  DesktopHost* host = nullptr;
  std::string label{};
};

void on_probe_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ProbeCall> call(static_cast<ProbeCall*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string line = "probe " + call->label + " ";
  if (value == nullptr) {
    line += "error ";
    line += error != nullptr && error->message != nullptr ? error->message : "no answer";
    g_clear_error(&error);
  } else {
    gchar* text = jsc_value_to_string(value);
    line += text != nullptr ? text : "error no answer";
    g_free(text);
    g_object_unref(value);
  }
  probe_line(*call->host, line);
}

void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* window = static_cast<HostWindow*>(data);
  DesktopHost& host = *window->host;
  probe_line(host, "loaded " + window->label + " " + probe_millis(host));
  // One splash task per finished load of the splash page; loads of the main window start nothing.
  if (window->label == config::kSplashWindowLabel) {
    g_timeout_add_seconds(kSplashDelaySeconds, finish_splash, &host);
  }
  if (host.probe) {
    auto* call = new ProbeCall{&host, window->label};
    webkit_web_view_call_async_javascript_function(web_view, kProbeScript, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_probe_answer, call);
  }
}

gboolean on_window_mapped(GtkWidget*, GdkEvent*, gpointer data) {
  const auto* window = static_cast<HostWindow*>(data);
  probe_line(*window->host, "mapped " + window->label + " " + probe_millis(*window->host));
  return FALSE;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* window = static_cast<HostWindow*>(data);
  window->window = nullptr;
  window->web_view = nullptr;
  DesktopHost& host = *window->host;
  if (--host.open_windows <= 0) gtk_main_quit();
}

// A termination request (SIGTERM from the session or a service manager, SIGINT, SIGHUP) closes
// every window, so that the program ends the way it does when the user closes its last window.
gboolean close_all_windows(gpointer data) {
  auto* host = static_cast<DesktopHost*>(data);
  for (const auto& window : host->windows) {
    if (window->window != nullptr) gtk_widget_destroy(window->window);
  }
  return G_SOURCE_CONTINUE;
}

// --- windows -------------------------------------------------------------------------------------

void install_page_script(WebKitUserContentManager* manager) {
  const gchar* const allow_list[] = {"veldcrawl://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

HostWindow& create_window(DesktopHost& host, const config::WindowSettings& settings) {
  auto owned = std::make_unique<HostWindow>();
  HostWindow& window = *owned;
  host.windows.push_back(std::move(owned));
  window.host = &host;
  window.label = settings.label;
  window.start_uri = page_uri(settings.url);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  install_page_script(manager);
  g_signal_connect(manager, "script-message-with-reply-received::veldcrawl", G_CALLBACK(on_script_message),
                   &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeName, nullptr);

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  if (settings.javascript_disabled) webkit_settings_set_enable_javascript(web_settings, FALSE);
  window.web_view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.web_context,
                                   "user-content-manager", manager, "settings", web_settings, nullptr));
  g_object_unref(manager);
  g_object_unref(web_settings);

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window.window = widget;
  GtkWindow* gtk_window = GTK_WINDOW(widget);
  gtk_window_set_title(gtk_window, settings.title.c_str());
  gtk_window_set_default_size(gtk_window, settings.width, settings.height);
  if (settings.min_width || settings.min_height || settings.max_width || settings.max_height) {
    GdkGeometry geometry{};
    int hints = 0;
    if (settings.min_width || settings.min_height) {
      geometry.min_width = settings.min_width.value_or(0);
      geometry.min_height = settings.min_height.value_or(0);
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (settings.max_width || settings.max_height) {
      geometry.max_width = settings.max_width.value_or(G_MAXSHORT);
      geometry.max_height = settings.max_height.value_or(G_MAXSHORT);
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
  if (!settings.resizable) {
    // A window that cannot be resized takes its size from its content.
    gtk_widget_set_size_request(GTK_WIDGET(window.web_view), settings.width, settings.height);
    gtk_window_set_resizable(gtk_window, FALSE);
  }
  if (settings.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(gtk_window, settings.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(gtk_window, settings.closable ? TRUE : FALSE);
  if (settings.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(gtk_window, TRUE);
    gtk_window_set_skip_pager_hint(gtk_window, TRUE);
  }
  if (settings.always_on_top) gtk_window_set_keep_above(gtk_window, TRUE);
  if (settings.maximized) gtk_window_maximize(gtk_window);
  if (settings.fullscreen) gtk_window_fullscreen(gtk_window);
  gtk_window_set_focus_on_map(gtk_window, settings.focus ? TRUE : FALSE);
  if (settings.theme == config::WindowTheme::dark) {
    // The window has no frame to theme; its web view is dark until the page draws.
    const GdkRGBA dark{0.027, 0.067, 0.122, 1.0};
    webkit_web_view_set_background_color(window.web_view, &dark);
  }
  if (host.icon != nullptr) gtk_window_set_icon(gtk_window, host.icon);

  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(window.web_view));
  gtk_widget_show(GTK_WIDGET(window.web_view));
  g_signal_connect(widget, "destroy", G_CALLBACK(on_window_destroyed), &window);
  g_signal_connect(widget, "map-event", G_CALLBACK(on_window_mapped), &window);
  g_signal_connect(window.web_view, "load-changed", G_CALLBACK(on_load_changed), &window);
  ++host.open_windows;
  if (settings.visible) gtk_widget_show(widget);
  return window;
}

// One web context for both windows, so that they share one data folder (start-up points every
// window's data folder at the same place) and one registration of the scheme.
WebKitWebContext* create_web_context(DesktopHost& host) {
  std::string data_directory;
  for (const config::WindowSettings& settings : host.core.context.config.windows) {
    if (settings.data_directory) {
      data_directory = settings.data_directory->string();
      break;
    }
  }
  WebKitWebsiteDataManager* data_manager =
      data_directory.empty()
          ? webkit_website_data_manager_new(nullptr)
          : webkit_website_data_manager_new("base-data-directory", data_directory.c_str(),
                                            "base-cache-directory", data_directory.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  webkit_web_context_register_uri_scheme(web_context, kScheme, serve_scheme_request, &host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return web_context;
}

}  // namespace

bool desktop_display_available() {
  if (auto loaded = load_desktop_library(); !loaded) {
    std::cerr << "The desktop windows need WebKitGTK: " << loaded.error() << std::endl;
    return false;
  }
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

// --- crawl events -------------------------------------------------------------------------------

// Crawl events reach every page as a DOM event named after the crawl event ("crawl:progress"),
// its `detail` the payload. Name and payload travel as arguments of the page function, never as
// script text, so nothing a crawled site puts into a URL can run in the page.
constexpr const char* kDispatchEventScript =
    "window.dispatchEvent(new CustomEvent(name, { detail: JSON.parse(payload) }));";

struct EventDelivery {
  DesktopHost* host;
  app::Event event;
};

gboolean deliver_event_on_main(gpointer data) {
  std::unique_ptr<EventDelivery> delivery(static_cast<EventDelivery*>(data));
  for (const auto& window : delivery->host->windows) {
    if (window->web_view == nullptr) continue;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "name", "s", delivery->event.name.c_str());
    g_variant_dict_insert(&arguments, "payload", "s", delivery->event.data.c_str());
    webkit_web_view_call_async_javascript_function(window->web_view, kDispatchEventScript, -1,
                                                   g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

// Moves the hub's events onto the main loop until stopped; a slow page never holds up a crawl.
class EventForwarder {
 public:
  explicit EventForwarder(DesktopHost& host) : subscription_(app::event_hub().subscribe()) {
    thread_ = std::thread([this, &host] {
      while (!stopping_.load()) {
        auto event = subscription_->next(std::chrono::milliseconds(250));
        if (!event) continue;
        g_idle_add_full(G_PRIORITY_DEFAULT, deliver_event_on_main, new EventDelivery{&host, std::move(*event)},
                        nullptr);
      }
    });
  }
  ~EventForwarder() {
    stopping_.store(true);
    thread_.join();
  }
  EventForwarder(const EventForwarder&) = delete;
  EventForwarder& operator=(const EventForwarder&) = delete;

 private:
  std::unique_ptr<app::EventSubscription> subscription_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

int run_desktop_host(config::AppContext& context, app::ManagedState& state) {
  if (auto loaded = load_desktop_library(); !loaded) {
    app::fail_startup("setup failed", "the desktop windows need WebKitGTK: " + loaded.error());
  }
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    app::fail_startup("setup failed", "no display is available for the desktop windows");
  }
  DesktopHost host{.core = ShellCore{context, state}};
  const char* probe = std::getenv(kProbeVariable);
  host.probe = probe != nullptr && std::string_view(probe) == "1";
  host.started_us = g_get_monotonic_time();
  host.web_context = create_web_context(host);
  host.icon = load_window_icon(context.assets);

  // "main" first and hidden, then "splashscreen" visible, as the configuration lists them.
  for (const config::WindowSettings& settings : context.config.windows) {
    if (settings.create) create_window(host, settings);
  }

  if (auto setup = app::setup_app(state); !setup) app::fail_startup("setup failed", setup.error());

  for (const auto& window : host.windows) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_lockdown, window.get(), nullptr);
  }

  const guint signal_sources[] = {g_unix_signal_add(SIGTERM, close_all_windows, &host),
                                  g_unix_signal_add(SIGINT, close_all_windows, &host),
                                  g_unix_signal_add(SIGHUP, close_all_windows, &host)};
  {
    EventForwarder events(host);
    if (host.open_windows > 0) gtk_main();
  }
  for (const guint source : signal_sources) g_source_remove(source);
  if (host.lockdown_failed) exit_lockdown_failure();

  if (host.icon != nullptr) g_object_unref(host.icon);
  g_object_unref(host.web_context);
  app::shut_down_app(state);
  return 0;
}

}  // namespace veldcrawl::shell
