/*
 * Builds the application's single GTK window around a WebKit view that loads bundled page files
 * from a custom URI scheme and bridges the page to the native backend. serve_asset answers each
 * request on that scheme from the embedded assets. Page messages arrive through a script message
 * handler, and on_script_message passes them to Impl::handle, which routes commands to the Backend
 * and other operations to shell_operation. Replies travel back through PageReply on the main
 * thread, once per message. decide-policy keeps navigation on the app's own pages, and emit pushes
 * events into the page by running a script, checked against a shared alive flag.
 */
#include "shell/app_window.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <string_view>
#include <utility>

#include "common/config.h"
#include "common/links.h"
#include "contract/message.h"
#include "platform/memory.h"
#include "shell/assets.h"
#include "shell/gobject.h"
#include "shell/main_thread.h"

namespace gd::shell {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kScheme = "glimmerdock";
// The first page the view loads; is_own_page and on_decide_policy accept only URIs under this
// scheme and host.
constexpr const char* kEntryUri = "glimmerdock://app/index.html";
constexpr const char* kHandlerName = "glimmerdock";

// Hands clicks on links with target "_blank" to the system instead of the web view.
constexpr const char* kLinkScript = R"JS(
document.addEventListener('click', function (event) {
  var link = event.target && event.target.closest ? event.target.closest('a') : null;
  if (!link || link.target !== '_blank') return;
  var address = link.href || '';
  if (!/^(https?:\/\/|mailto:|tel:)/.test(address)) return;
  event.preventDefault();
  window.webkit.messageHandlers.glimmerdock.postMessage(
    JSON.stringify({ kind: 'shell', op: 'open_url', args: { url: address } }));
}, true);
)JS";

// The page's current URI must start with the app's scheme and host; a null URI, before any load,
// counts as foreign.
bool is_own_page(WebKitWebView* view) {
  const gchar* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri).starts_with("glimmerdock://app/");
}

// The address passes through link_for_handler first; any launch error is collected and freed
// without being returned.
void open_externally(std::string_view address) {
  GErrorPtr error;
  GError* raw = nullptr;
  g_app_info_launch_default_for_uri(link_for_handler(address).c_str(), nullptr, &raw);
  error.reset(raw);
}

// Needs an object with a string url that is_openable_link allows, then launches it; success
// returns JSON null.
contract::Reply open_url(const json& args) {
  const json* url = args.is_object() && args.contains("url") ? &args["url"] : nullptr;
  if (url == nullptr || !url->is_string()) return fail("open_url needs a url text");
  const auto address = url->get<std::string>();
  if (!is_openable_link(address)) return fail("Not allowed to open " + address);
  open_externally(address);
  return ordered_json(nullptr);
}

// One pending reply to the page: holds the reply handle, and the message value whose JS
// context must outlive it. Main thread only; sends at most once.
class PageReply {
 public:
  // Takes its own references on both handles, so they outlive the signal emission that supplied
  // them.
  PageReply(WebKitScriptMessageReply* reply, JSCValue* message)
      : reply_(webkit_script_message_reply_ref(reply)), message_(JSC_VALUE(g_object_ref(message))) {}
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  ~PageReply() { webkit_script_message_reply_unref(reply_); }

  void send(const contract::Reply& result) {
    // std::exchange marks the reply sent and reports whether it already was, so a second send does
    // nothing.
    if (std::exchange(sent_, true)) return;
    ordered_json body;
    if (result) {
      body["ok"] = *result;
    } else {
      body["err"] = result.error();
    }
    // Invalid UTF-8 in the result is replaced instead of throwing, and non-ASCII stays raw; the
    // page receives the JSON as a string.
    const std::string text = body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    // The reply value must be made in the message's JavaScript context, which is why message_ is
    // kept.
    GObjectPtr<JSCValue> value(jsc_value_new_string(jsc_value_get_context(message_.get()), text.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCValue> message_;
  bool sent_ = false;
};

}  // namespace

// Builds a script that calls the page's event hook only if the page has defined it, so events sent
// earlier are dropped. ensure_ascii escapes non-ASCII, and the JSON is inserted as an object
// literal. For name "x" and payload 1 the call argument is {"event":"x","payload":1}.
std::string event_script(const std::string& name, const ordered_json& payload) {
  ordered_json event;
  event["event"] = name;
  event["payload"] = payload;
  const std::string text = event.dump(-1, ' ', true, ordered_json::error_handler_t::replace);
  return "if (typeof window.__glimmerdockEvent === 'function') window.__glimmerdockEvent(" + text + ");";
}

struct AppWindow::Impl {
  Backend* backend = nullptr;
  ShellActions actions;
  WebKitWebView* view = nullptr;
  // Shared with the scripts queued by emit; the destructor clears it so those scripts skip the
  // view.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

  // Replies on the main thread, whatever thread the result comes from, exactly once; a
  // reply dropped unanswered answers the page with a failure.
  contract::ReplyFn responder(WebKitScriptMessageReply* reply, JSCValue* message) {
    // The shared_ptr lets every copy of the reply closure reach one PageReply, which lives until
    // the last copy is gone.
    auto page = std::make_shared<PageReply>(reply, message);
    return contract::reply_once("page message", [page](contract::Reply result) {
      run_on_main_thread([page, result = std::move(result)] { page->send(result); });
    });
  }

  // The sending page is checked first, then the message type, then decoding; each failure answers
  // the page and stops. Commands go to the backend, everything else to shell_operation.
  void handle(JSCValue* message, const contract::ReplyFn& respond) {
    if (!is_own_page(view)) return respond(fail("The page is not allowed to call the application"));
    if (!jsc_value_is_string(message)) return respond(fail("invalid message: expected a JSON text"));
    GCharPtr raw(jsc_value_to_string(message));
    auto decoded = contract::decode_message(raw.get(), contract::Carrier::PageBridge);
    if (!decoded.request) return respond(fail(decoded.request.error()));
    const auto& request = *decoded.request;
    if (request.target == contract::Target::Command)
      return backend->invoke(request.name, request.args, respond);
    shell_operation(request.name, request.args, respond);
  }

  void shell_operation(const std::string& op, const json& args, const contract::ReplyFn& respond) {
    // run_guarded turns a throw inside open_url into a failed reply.
    if (op == "open_url") return respond(contract::run_guarded(op, [&args] { return open_url(args); }));
    if (op == "restart") {
      // The reply is sent before the restart action runs, so the page is answered first.
      respond(ordered_json(nullptr));
      if (actions.restart) actions.restart();
      return;
    }
    // Operations not handled here go to the backend; if it does not take one either, the page gets
    // an unknown-operation failure.
    if (!backend->shell_operation(op, args, respond)) respond(fail(contract::unknown_operation_text(op)));
  }
};

namespace {

// Strips leading slashes from the request path, and an empty path means index.html. If no asset
// matches or inflate_asset yields nothing, the request finishes with a not-found error.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  const EmbeddedAsset* asset = find_asset(path);
  std::optional<std::string> bytes = asset != nullptr ? inflate_asset(*asset) : std::nullopt;
  if (!bytes) {
    // %.*s with an explicit length is used because the string_view is not NUL-terminated.
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No page file %.*s",
                                static_cast<int>(path.size()), path.data()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const gsize length = bytes->size();
  // The bytes are copied with g_memdup2, so GBytes owns memory that outlives the local string.
  GBytesPtr data(g_bytes_new_take(g_memdup2(bytes->data(), length), length));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(data.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  std::string content_type = asset->mime_type;
  // Text types and JSON get an explicit charset, so text/html becomes "text/html; charset=utf-8".
  if (content_type.starts_with("text/") || content_type == "application/json")
    content_type += "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* impl = static_cast<AppWindow::Impl*>(data);
  // The responder is made before handle runs, so even a failure thrown inside handle has a reply
  // to use.
  const auto respond = impl->responder(reply, message);
  // A reply already given wins over the failure: the page is answered once.
  auto handled = contract::run_guarded("page message", [&]() -> contract::Reply {
    impl->handle(message, respond);
    return ordered_json(nullptr);
  });
  if (!handled) respond(std::move(handled));
  // TRUE tells WebKit that the message is answered through reply, now or later.
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  // Response decisions keep WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view address = uri != nullptr ? uri : "";
  // Navigation within the app's pages and to about:blank proceeds with default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (address.starts_with("glimmerdock://app/") || address == "about:blank")) {
    return FALSE;
  }
  // target="_blank" links that escaped the page script still leave by the system; every
  // other navigation away from the page is refused.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && is_openable_link(address) &&
      webkit_navigation_action_is_user_gesture(action)) {
    open_externally(address);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The start's transient memory (WebKit's first backing stores, the page files, the boot
// screen's work) is freed by the time the page has settled, but the allocator keeps it; a
// window that then sits idle should not hold it. Ten seconds is when WebKit's web process
// releases its own start-up memory too.
constexpr guint kSettleAfterLoadSeconds = 10;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // One timer is scheduled per finished load, and G_SOURCE_REMOVE makes it fire only once.
  g_timeout_add_seconds(
      kSettleAfterLoadSeconds,
      [](gpointer) -> gboolean {
        platform::return_free_memory();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// A WebDriver session drives the one window we have instead of opening a new one.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

// Gives the WebDriver session the product name and version. Its requests for a new view receive
// the existing view passed as view.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, config::kProductName);
  webkit_application_info_set_version(info, config::kVersionParts[0], config::kVersionParts[1],
                                      config::kVersionParts[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), view);
}

}  // namespace

// Each step needs the one before: the scheme handler on the default context, then the content
// manager with its message handler and link script, then the view built on both, then the GTK
// window around it. The page load starts only after the view's signals are connected, and any
// failure returns before a window is shown.
Result<std::unique_ptr<AppWindow>> AppWindow::create(const WindowSpec& spec, Backend& backend,
                                                     ShellActions actions) {
  std::unique_ptr<AppWindow> window(new AppWindow());
  window->label_ = spec.label;
  window->impl_ = std::make_unique<Impl>();
  Impl& impl = *window->impl_;
  impl.backend = &backend;
  impl.actions = std::move(actions);

  WebKitWebContext* context = webkit_web_context_get_default();
  // Registered on the default context, which the view below is created with, so it can load the
  // entry URI.
  webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, nullptr, nullptr);

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kHandlerName,
                                                                              nullptr)) {
    return fail("Cannot register the page bridge");
  }
  // The handler gets a raw pointer to Impl, which stays at one address while impl_ owns it.
  g_signal_connect(content.get(), "script-message-with-reply-received::glimmerdock",
                   G_CALLBACK(on_script_message), &impl);
  WebKitUserScript* links =
      webkit_user_script_new(kLinkScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), links);
  webkit_user_script_unref(links);

  // The context and the view take the same automation flag from spec.
  webkit_web_context_set_automation_allowed(context, spec.allow_automation ? TRUE : FALSE);
  GtkWidget* view_widget = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(), "web-context", context,
                   "is-controlled-by-automation", spec.allow_automation ? TRUE : FALSE, nullptr));
  if (view_widget == nullptr) return fail("Cannot create the web view");
  impl.view = WEBKIT_WEB_VIEW(view_widget);
  if (spec.allow_automation) {
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), impl.view);
  }
  g_signal_connect(impl.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(impl.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (gtk_window == nullptr) return fail("Cannot create the window");
  window->window_ = GTK_WINDOW(gtk_window);
  gtk_window_set_title(window->window_, spec.title.c_str());
  gtk_window_set_default_size(window->window_, spec.width, spec.height);
  GdkGeometry limits{};
  limits.min_width = spec.min_width;
  limits.min_height = spec.min_height;
  // GDK_HINT_MIN_SIZE makes GTK read only min_width and min_height from limits.
  gtk_window_set_geometry_hints(window->window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window->window_, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window->window_, TRUE);
  gtk_window_set_decorated(window->window_, TRUE);
  gtk_container_add(GTK_CONTAINER(gtk_window), view_widget);

  webkit_web_view_load_uri(impl.view, kEntryUri);
  gtk_widget_show_all(gtk_window);
  gtk_window_present(window->window_);
  gtk_widget_grab_focus(view_widget);
  return window;
}

// Only clears the alive flag; scripts already queued by emit see it and skip the view.
AppWindow::~AppWindow() { impl_->alive->store(false); }

// The script is built on the calling thread and evaluated on the main thread. The closure captures
// the view pointer and the shared alive flag rather than this.
void AppWindow::emit(const std::string& name, const ordered_json& payload) {
  std::string script = event_script(name, payload);
  run_on_main_thread([view = impl_->view, alive = impl_->alive, script = std::move(script)] {
    if (!alive->load()) return;
    // No callback is passed, so the script's result is never read.
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace gd::shell
