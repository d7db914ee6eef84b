// The GTK 3 + WebKitGTK 4.1 backend of the window shell: one window with one
// web view, our own secure scheme serving the bundle and the bulk IPC route,
// a script-message handler with reply for `invoke`, and a navigation policy
// that keeps the view on its own origin.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "shell/gtk/policy.h"
#include "shell/gtk/services.h"
#include "shell/platform.h"

namespace vantir::shell {
namespace gtk {
namespace {

constexpr char kMessageHandler[] = "vantir";
// Data kept on a download: the file made for it, and that it failed.
constexpr char kDownloadPath[] = "vantir-download-path";
constexpr char kDownloadFailed[] = "vantir-download-failed";

// The user's Downloads folder: the XDG one, else ~/Downloads.
std::string downloads_folder() {
  if (const gchar* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return xdg;
  return std::string(g_get_home_dir()) + "/Downloads";
}

// Queues `task` for the main loop, also when called from the main thread.
void queue_on_main(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `task` on the main thread: at once when already there, else queued.
void run_on_main(std::function<void()> task) {
  if (g_main_context_is_owner(g_main_context_default())) {
    task();
    return;
  }
  queue_on_main(std::move(task));
}

// One page message waiting for its reply. The page's promise must settle
// exactly once, whatever the shell does with the ReplyFn: a reply that is
// never given settles it with an error.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!answered_) send({false, "null", "The host gave no reply"});
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  void send(const IpcReply& reply) {
    if (answered_) return;
    answered_ = true;
    const std::string envelope = ipc_envelope(reply);
    // JSON text never holds a NUL byte.
    JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

// Deleter that always releases on the main thread (a worker may hold the last
// reference to a reply).
struct MainThreadDelete {
  void operator()(PendingReply* pending) const {
    run_on_main([pending] { delete pending; });
  }
};

class GtkPlatform final : public Platform {
 public:
  GtkPlatform(std::unique_ptr<DesktopServices> services, ExtraSchemeRoute extra_route)
      : services_(std::move(services)), extra_route_(std::move(extra_route)) {}

  ~GtkPlatform() override {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    if (window_ != nullptr) gtk_widget_destroy(window_);
    g_clear_object(&context_);
  }

  bool init(std::string* error) override {
    if (gtk_init_check(nullptr, nullptr)) return true;
    if (error != nullptr) {
      const char* display = g_getenv("DISPLAY");
      *error = std::string("cannot open display: ") + (display ? display : "(DISPLAY is not set)");
    }
    return false;
  }

  void create_window(const WindowSpec& spec, const PlatformOptions& options,
                     ShellCallbacks callbacks) override;
  int run() override;

  void request_exit(int code) override {
    run_on_main([this, code] {
      if (exiting_) return;
      exiting_ = true;
      exit_code_ = code;
      emit({RunEvent::Kind::kExitRequested, code, {}, {}});
      quit();
    });
  }

  void post_to_main(std::function<void()> task) override {
    // Always queued, also from the main thread: the caller's stack unwinds first.
    queue_on_main(std::move(task));
  }

  void evaluate_script(const std::string& script) override {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  PlatformServices& services() override { return *services_; }

  WindowState window_state() override {
    WindowState state;
    if (window_ == nullptr) return state;
    GtkWindow* window = GTK_WINDOW(window_);
    const int scale = gtk_widget_get_scale_factor(window_);
    state.scale_factor = scale;
    state.title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
    state.visible = gtk_widget_get_visible(window_);
    state.focused = gtk_window_is_active(window);
    state.decorated = gtk_window_get_decorated(window);
    state.resizable = gtk_window_get_resizable(window);
    state.maximized = gtk_window_is_maximized(window);
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window != nullptr) {
      const GdkWindowState flags = gdk_window_get_state(gdk_window);
      state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
      state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      state.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0;
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk_window, &frame);
      state.outer_x = frame.x * scale;
      state.outer_y = frame.y * scale;
      state.outer_width = frame.width * scale;
      state.outer_height = frame.height * scale;
    }
    if (view_ != nullptr) {
      GtkWidget* view = GTK_WIDGET(view_);
      GtkAllocation area{};
      gtk_widget_get_allocation(view, &area);
      GdkWindow* view_window = gtk_widget_get_window(view);
      int x = 0, y = 0;
      if (view_window != nullptr) gdk_window_get_origin(view_window, &x, &y);
      state.inner_x = x * scale;
      state.inner_y = y * scale;
      state.inner_width = area.width * scale;
      state.inner_height = area.height * scale;
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      state.theme = dark ? "dark" : "light";
    }
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* current =
        gdk_window != nullptr ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      const int monitor_scale = gdk_monitor_get_scale_factor(monitor);
      GdkRectangle geometry{}, work{};
      gdk_monitor_get_geometry(monitor, &geometry);
      gdk_monitor_get_workarea(monitor, &work);
      const char* model = gdk_monitor_get_model(monitor);
      MonitorInfo info;
      info.name = model ? model : "";
      info.scale_factor = monitor_scale;
      info.x = geometry.x * monitor_scale;
      info.y = geometry.y * monitor_scale;
      info.width = geometry.width * monitor_scale;
      info.height = geometry.height * monitor_scale;
      info.work_x = work.x * monitor_scale;
      info.work_y = work.y * monitor_scale;
      info.work_width = work.width * monitor_scale;
      info.work_height = work.height * monitor_scale;
      if (monitor == current) state.current_monitor = state.monitors.size();
      if (gdk_monitor_is_primary(monitor) || (i == 0 && !state.primary_monitor)) {
        state.primary_monitor = state.monitors.size();
      }
      state.monitors.push_back(std::move(info));
    }
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer != nullptr) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      state.cursor_x = x * scale;
      state.cursor_y = y * scale;
    }
    return state;
  }

  void toggle_maximize() override {
    if (window_ == nullptr) return;
    GtkWindow* window = GTK_WINDOW(window_);
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
  }

  std::optional<RgbaImage> decode_image(const std::string& bytes) override {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool written = gdk_pixbuf_loader_write(
        loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<RgbaImage> image;
    if (pixbuf != nullptr && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
        gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB) {
      image.emplace();
      image->width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
      image->height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
      const int channels = gdk_pixbuf_get_n_channels(pixbuf);
      const int stride = gdk_pixbuf_get_rowstride(pixbuf);
      const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
      image->rgba.reserve(std::size_t{image->width} * image->height * 4);
      for (std::uint32_t y = 0; y < image->height; ++y) {
        const guchar* row = pixels + static_cast<std::size_t>(y) * stride;
        for (std::uint32_t x = 0; x < image->width; ++x) {
          const guchar* px = row + static_cast<std::size_t>(x) * channels;
          image->rgba.push_back(static_cast<char>(px[0]));
          image->rgba.push_back(static_cast<char>(px[1]));
          image->rgba.push_back(static_cast<char>(px[2]));
          image->rgba.push_back(static_cast<char>(channels == 4 ? px[3] : 255));
        }
      }
    }
    g_object_unref(loader);
    return image;
  }

 private:
  void emit(const RunEvent& event) {
    if (callbacks_.on_run_event) callbacks_.on_run_event(event);
  }
  void window_event(const std::string& event) {
    emit({RunEvent::Kind::kWindowEvent, std::nullopt, label_, event});
  }
  void quit() {
    if (loop_ != nullptr && g_main_loop_is_running(loop_))
      g_main_loop_quit(loop_);
    else
      quit_before_run_ = true;
  }
  void open_externally(const std::string& uri) {
    if (auto failure = services_->open_uri(uri)) {
      std::printf("Failed to open %s: %s\n", uri.c_str(), failure->c_str());
      std::fflush(stdout);
    }
  }

  // Signal handlers.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  // A request of our own scheme whose body is still being read; holds a
  // reference on the request, the body stream and the cancellable.
  struct BodyRead {
    GtkPlatform* platform;
    WebKitURISchemeRequest* request;
    GInputStream* body;
    GCancellable* cancellable;
    SchemeRequest in;
    ~BodyRead() {
      g_object_unref(body);
      g_object_unref(request);
      g_object_unref(cancellable);
    }
  };
  static void read_body(BodyRead* read);
  void answer_scheme_request(WebKitURISchemeRequest* request, const SchemeRequest& in);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static void on_download_failed(WebKitDownload* download, GError* error, gpointer self);
  void tell_download_failed(const std::string& path, const std::string& reason);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_filename,
                                        gpointer self);

  std::unique_ptr<DesktopServices> services_;
  ExtraSchemeRoute extra_route_;
  ShellCallbacks callbacks_;
  std::string scheme_;
  std::string origin_;  // "<scheme>://localhost"
  std::string label_ = "main";
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Cancelled when the platform goes: body reads still under way then
  // finish without touching it.
  GCancellable* cancellable_ = g_cancellable_new();
  GtkWidget* window_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool quit_before_run_ = false;
  bool exiting_ = false;
  bool focused_ = false;
  int width_ = 0;
  int height_ = 0;
  int exit_code_ = 0;
  int reloads_after_crash_ = 0;
};

void GtkPlatform::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkPlatform*>(self_ptr);
  SchemeRequest in;
  std::string host;
  const gchar* method = webkit_uri_scheme_request_get_http_method(request);
  in.method = method ? method : "GET";
  const bool ours = webkit_uri_scheme_request_get_web_view(request) == self->view_ &&
                    split_scheme_uri(webkit_uri_scheme_request_get_uri(request), self->scheme_,
                                     &host, &in.path, &in.query) &&
                    host == "localhost";
  if (!ours) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Refused");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer out) {
          gchar* lowered = g_ascii_strdown(name, -1);
          static_cast<SchemeRequest*>(out)->headers.emplace_back(lowered, value);
          g_free(lowered);
        },
        &in);
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) {
    self->answer_scheme_request(request, in);
    return;
  }
  // The body is read in pieces between other work: the main loop also serves
  // the view's messages and the automation session, and reading an export's
  // tens of MiB in one go held them for a second and more.
  read_body(new BodyRead{self, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), body,
                         G_CANCELLABLE(g_object_ref(self->cancellable_)), std::move(in)});
}

void GtkPlatform::read_body(BodyRead* read) {
  // One piece per turn of the main loop, read on the main thread: the stream
  // holds a body the view has already handed over, so a piece never waits.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* read = static_cast<BodyRead*>(data);
        GError* error = nullptr;
        gssize count = -1;
        if (!g_cancellable_set_error_if_cancelled(read->cancellable, &error)) {
          constexpr std::size_t kPiece = 1024 * 1024;
          const std::size_t had = read->in.body.size();
          read->in.body.resize(had + kPiece);
          count =
              g_input_stream_read(read->body, read->in.body.data() + had, kPiece, nullptr, &error);
          read->in.body.resize(had + static_cast<std::size_t>(count > 0 ? count : 0));
        }
        if (count > 0) return G_SOURCE_CONTINUE;
        if (count < 0) {
          // A body cut short is not handed on as if whole (an export would
          // write a truncated file). When cancelled, the platform is gone.
          webkit_uri_scheme_request_finish_error(read->request, error);
          g_error_free(error);
        } else {
          read->platform->answer_scheme_request(read->request, read->in);
        }
        return G_SOURCE_REMOVE;
      },
      read, [](gpointer data) { delete static_cast<BodyRead*>(data); });
}

void GtkPlatform::answer_scheme_request(WebKitURISchemeRequest* request, const SchemeRequest& in) {
  if (view_ == nullptr || webkit_uri_scheme_request_get_web_view(request) != view_) {
    // The view went away while the body arrived: nothing to answer for.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "Cancelled");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  SchemeResponse out;
  std::optional<SchemeResponse> own_answer;
  if (extra_route_) own_answer = extra_route_(in);
  if (own_answer) {
    out = std::move(*own_answer);
  } else if (callbacks_.on_scheme_request) {
    out = callbacks_.on_scheme_request(in);
  } else {
    out = {404, "text/plain", {}, {}};
  }

  // Hand the body over without copying it (read_file_content replies reach 50 MiB).
  auto* owned = new std::string(std::move(out.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(out.status), nullptr);
  if (!out.mime_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, out.mime_type.c_str());
  }
  // The media type also goes into the header fields: without them a page's
  // fetch() sees no Content-Type at all (the transport tells byte replies from
  // JSON envelopes by it).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool has_type = false;
  for (const auto& [name, value] : out.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    has_type = has_type || g_ascii_strcasecmp(name.c_str(), "content-type") == 0;
  }
  if (!has_type && !out.mime_type.empty()) {
    soup_message_headers_append(headers, "Content-Type", out.mime_type.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean GtkPlatform::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer self_ptr) {
  auto* self = static_cast<GtkPlatform*>(self_ptr);
  std::shared_ptr<PendingReply> pending(new PendingReply(reply, jsc_value_get_context(value)),
                                        MainThreadDelete{});
  if (!jsc_value_is_string(value)) {
    // Typed arrays and objects never reach the dispatcher: the transport
    // always posts JSON text.
    pending->send({false, "null", "The message must be JSON text"});
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  const std::string message(text);
  g_free(text);
  // The handler cannot tell which frame posted. The navigation policy admits
  // only documents of our own origin into the view, so the main document's
  // origin stands for every frame that can exist in it.
  const gchar* page_uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
  const std::string origin = origin_of(page_uri ? page_uri : "");
  if (!self->callbacks_.on_ipc) {
    pending->send({false, "null", "No command handler"});
    return TRUE;
  }
  self->callbacks_.on_ipc(origin, message, [pending](IpcReply answer) {
    run_on_main([pending, answer = std::move(answer)] { pending->send(answer); });
  });
  return TRUE;
}

gboolean GtkPlatform::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self_ptr) {
  auto* self = static_cast<GtkPlatform*>(self_ptr);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // target="_blank" and named targets: never a second window.
    webkit_policy_decision_ignore(decision);
    if (is_external_link(uri)) self->open_externally(uri);
    return TRUE;
  }
  const bool click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  switch (classify_navigation(uri, self->origin_, click)) {
    case NavigationVerdict::kAllow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::kOpenExternally:
      webkit_policy_decision_ignore(decision);
      self->open_externally(uri);
      break;
    case NavigationVerdict::kRefuse:
      std::printf("Refused navigation to %s\n", uri.c_str());
      std::fflush(stdout);
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

GtkWidget* GtkPlatform::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                  gpointer self_ptr) {
  // window.open(): the address goes to the system's handler; no web view is made.
  auto* self = static_cast<GtkPlatform*>(self_ptr);
  const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (raw != nullptr && is_external_link(raw)) self->open_externally(raw);
  return nullptr;
}

void GtkPlatform::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                        gpointer self_ptr) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_get_prgname());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session drives the one existing view; it never gets a second one.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                     return static_cast<GtkPlatform*>(p)->view_;
                   }),
                   self_ptr);
}

void GtkPlatform::on_download_started(WebKitWebContext*, WebKitDownload* download,
                                      gpointer self_ptr) {
  // Downloads the page starts (a merged PDF, Markdown to PDF) are saved as a
  // browser saves them: into the Downloads folder without asking, under a
  // free name, so no file there is replaced. The page cannot learn how a
  // download ended; a failure is told to the user here.
  auto* self = static_cast<GtkPlatform*>(self_ptr);
  if (webkit_download_get_web_view(download) != self->view_) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer) {
                     if (g_object_get_data(G_OBJECT(d), kDownloadFailed) != nullptr) return;
                     if (const gchar* destination = webkit_download_get_destination(d)) {
                       gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
                       std::printf("Saved download to %s\n", path ? path : destination);
                       std::fflush(stdout);
                       g_free(path);
                     }
                   }),
                   nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), self);
}

gboolean GtkPlatform::on_decide_destination(WebKitDownload* download, gchar* suggested_filename,
                                            gpointer self_ptr) {
  auto* self = static_cast<GtkPlatform*>(self_ptr);
  WebKitURIResponse* response = webkit_download_get_response(download);
  const gchar* mime_type = response ? webkit_uri_response_get_mime_type(response) : nullptr;
  const std::string name =
      download_file_name(suggested_filename ? suggested_filename : "", mime_type ? mime_type : "");
  const std::string folder = downloads_folder();
  std::string error;
  std::optional<std::string> path;
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    error = g_strerror(errno);
  } else {
    path = create_free_file(folder, name, &error);
  }
  gchar* uri = path ? g_filename_to_uri(path->c_str(), nullptr, nullptr) : nullptr;
  if (uri == nullptr) {
    g_object_set_data(G_OBJECT(download), kDownloadFailed, GINT_TO_POINTER(1));
    webkit_download_cancel(download);
    self->tell_download_failed(folder + "/" + name, error.empty() ? "invalid file name" : error);
    return TRUE;
  }
  // The file made for it is empty and ours: the download takes its place.
  g_object_set_data_full(G_OBJECT(download), kDownloadPath, g_strdup(path->c_str()), g_free);
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void GtkPlatform::on_download_failed(WebKitDownload* download, GError* error, gpointer self_ptr) {
  auto* self = static_cast<GtkPlatform*>(self_ptr);
  g_object_set_data(G_OBJECT(download), kDownloadFailed, GINT_TO_POINTER(1));
  const auto* path =
      static_cast<const gchar*>(g_object_get_data(G_OBJECT(download), kDownloadPath));
  if (path != nullptr) {
    // The empty file made for the download goes again; one that holds bytes
    // by now is left alone.
    GStatBuf info;
    if (g_lstat(path, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) g_unlink(path);
  }
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    return;
  }
  self->tell_download_failed(path ? path : "", error ? error->message : "unknown error");
}

void GtkPlatform::tell_download_failed(const std::string& path, const std::string& reason) {
  const std::string text = "Download failed: " + path + ": " + reason;
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  // Not from inside WebKit's signal: the message box returns at once, but
  // the main loop shows it.
  GCancellable* alive = G_CANCELLABLE(g_object_ref(cancellable_));
  queue_on_main([this, alive, text] {
    if (!g_cancellable_is_cancelled(alive)) services_->message_dialog(text);
    g_object_unref(alive);
  });
}

void GtkPlatform::create_window(const WindowSpec& spec, const PlatformOptions& options,
                                ShellCallbacks callbacks) {
  callbacks_ = std::move(callbacks);
  scheme_ = options.scheme;
  origin_ = scheme_ + "://localhost";
  label_ = spec.label;

  // Local storage and IndexedDB live in a persistent folder of our own.
  std::string data_dir = options.data_dir;
  if (data_dir.empty()) data_dir = std::string(g_get_user_data_dir()) + "/vantirpdf";
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/vantirpdf";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  // A secure, CORS-enabled origin: IndexedDB, crypto.subtle, the clipboard and
  // module workers need a secure context.
  webkit_web_context_register_uri_scheme(context_, scheme_.c_str(), on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_.c_str());

  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);

  if (options.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);
  const std::string allowed_pattern = origin_ + "/*";
  const gchar* const allow_list[] = {allowed_pattern.c_str(), nullptr};
  for (const std::string& source : options.init_scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
      "is-controlled-by-automation", static_cast<gboolean>(options.automation), nullptr));
  g_object_unref(content);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent load, gpointer p) {
                     auto* self = static_cast<GtkPlatform*>(p);
                     if (load == WEBKIT_LOAD_COMMITTED && self->callbacks_.on_page_load) {
                       self->callbacks_.on_page_load();
                     }
                   }),
                   this);
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) {
                     auto* self = static_cast<GtkPlatform*>(p);
                     if (self->window_ != nullptr) gtk_window_close(GTK_WINDOW(self->window_));
                   }),
                   this);
  g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer p) {
        auto* self = static_cast<GtkPlatform*>(p);
        self->window_event(std::string("WebProcessTerminated(") +
                           (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "other") + ")");
        // A page that keeps crashing its process is not reloaded forever.
        if (++self->reloads_after_crash_ <= 3) webkit_web_view_reload(view);
      }),
      this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), spec.width, spec.height);
  if (spec.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (spec.icon_rgba != nullptr) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(spec.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32,
                                               32 * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  }
  if (spec.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  // Files dropped on the window are left to the page (drag_drop_enabled is
  // off by configuration); a drop the page ignores would navigate to a file:
  // address, which the navigation policy refuses.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  services_->set_parent(GTK_WINDOW(window_));

  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     static_cast<GtkPlatform*>(p)->window_event("CloseRequested");
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* self = static_cast<GtkPlatform*>(p);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     self->services_->set_parent(nullptr);
                     self->window_event("Destroyed");
                     if (self->exiting_) return;
                     // The last window is gone: the program ends without a code.
                     self->exiting_ = true;
                     self->emit({RunEvent::Kind::kExitRequested, std::nullopt, {}, {}});
                     self->quit();
                   }),
                   this);
  g_signal_connect(window_, "focus-in-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     auto* self = static_cast<GtkPlatform*>(p);
                     if (!self->focused_) self->window_event("Focused(true)");
                     self->focused_ = true;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-out-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     auto* self = static_cast<GtkPlatform*>(p);
                     if (self->focused_) self->window_event("Focused(false)");
                     self->focused_ = false;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer p) -> gboolean {
                     auto* self = static_cast<GtkPlatform*>(p);
                     if (event->width != self->width_ || event->height != self->height_) {
                       self->width_ = event->width;
                       self->height_ = event->height;
                       self->window_event("Resized(" + std::to_string(event->width) + "x" +
                                          std::to_string(event->height) + ")");
                     }
                     return FALSE;
                   }),
                   this);

  // The entry page opens as the origin's root: the client router reads the
  // address, and "/index.html" is no route of the interface.
  std::string page = spec.url;
  while (!page.empty() && page.front() == '/') page.erase(page.begin());
  if (page == "index.html") page.clear();
  webkit_web_view_load_uri(view_, (origin_ + "/" + page).c_str());
  gtk_widget_show_all(window_);
}

int GtkPlatform::run() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* self = static_cast<GtkPlatform*>(p);
        self->emit({RunEvent::Kind::kReady, std::nullopt, {}, {}});
        if (self->callbacks_.on_ready) self->callbacks_.on_ready();
        return G_SOURCE_REMOVE;
      },
      this);
  if (!quit_before_run_) g_main_loop_run(loop_);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  if (window_ != nullptr) gtk_widget_destroy(window_);
  emit({RunEvent::Kind::kExit, exit_code_, {}, {}});
  return exit_code_;
}

}  // namespace
}  // namespace gtk

namespace gtk {
std::unique_ptr<Platform> make_gtk_platform(std::unique_ptr<DesktopServices> services,
                                            ExtraSchemeRoute extra_route) {
  return std::make_unique<GtkPlatform>(std::move(services), std::move(extra_route));
}
}  // namespace gtk

std::unique_ptr<Platform> make_platform() {
  return gtk::make_gtk_platform(std::make_unique<gtk::DesktopServices>());
}

}  // namespace vantir::shell
