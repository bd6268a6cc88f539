#include "tray/tray_item.hpp"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "icon/window_icon.hpp"
#include "tray/status_area.hpp"

namespace zarn::tray {
namespace {

namespace fs = std::filesystem;
namespace ev = agent::events;

using StartupPromise = std::promise<std::optional<std::string>>;  // none: started

// How long a StatusNotifierWatcher may take to accept the item.
constexpr guint kRegistrationLimitMs = 10000;

// The desktop's answer to the item, written by the tray thread and read by any thread.
class RegistrationState {
 public:
  std::optional<Status> read() const {
    switch (phase_.load(std::memory_order_acquire)) {
      case kRegistered: return Status{};
      case kFailed: return Status(Error(failure_));
      default: return std::nullopt;
    }
  }
  // Tray thread only; the first answer stands.
  void registered() {
    int pending = kPending;
    phase_.compare_exchange_strong(pending, kRegistered, std::memory_order_acq_rel);
  }
  void failed(std::string why) {
    if (phase_.load(std::memory_order_acquire) != kPending) return;
    failure_ = std::move(why);
    phase_.store(kFailed, std::memory_order_release);
  }

 private:
  static constexpr int kPending = 0;
  static constexpr int kRegistered = 1;
  static constexpr int kFailed = 2;
  std::atomic<int> phase_{kPending};
  std::string failure_;  // written once before the phase turns kFailed
};

constexpr const char* kOpenLabel = "Open ZarnSupport Host Agent";
constexpr const char* kQuitLabel = "Quit ZarnSupport Host Agent";

// Everything the GTK callbacks need; lives on the tray thread's stack for the main loop's life.
struct TrayContext {
  EventSender events;
  TrayShutdown shutdown;
  std::shared_ptr<RegistrationState> registration;
  guint overdue = 0;  // the pending registration time-out, if any
};

// The embedded icon written as a PNG into a private directory: status items take icon files.
// The directory goes with the object, so it is move-only: a copy would delete the file while
// the item still shows it.
class IconFile {
 public:
  explicit IconFile(fs::path directory) : directory_(std::move(directory)) {}
  IconFile(IconFile&& other) noexcept : directory_(std::exchange(other.directory_, {})) {}
  IconFile& operator=(IconFile&&) = delete;
  IconFile(const IconFile&) = delete;
  IconFile& operator=(const IconFile&) = delete;
  ~IconFile() {
    std::error_code ignored;
    if (!directory_.empty()) fs::remove_all(directory_, ignored);
  }

  fs::path path() const { return directory_ / "zarnsupport-host-agent.png"; }

 private:
  fs::path directory_;
};

std::optional<IconFile> write_icon_file() {
  icon::WindowIcon picture = icon::host_agent_window_icon();
  if (picture.empty()) return std::nullopt;
  // The error_code form: a TMPDIR that is not a directory must not end the process from here.
  std::error_code unusable;
  fs::path temp = fs::temp_directory_path(unusable);
  if (unusable) temp = "/tmp";
  std::string pattern = (temp / "zarn-tray-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  std::optional<IconFile> file;
  file.emplace(fs::path(pattern));
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(picture.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(picture.width), static_cast<int>(picture.height),
                                               static_cast<int>(picture.width * 4), nullptr, nullptr);
  if (pixbuf == nullptr) return std::nullopt;
  const gboolean saved = gdk_pixbuf_save(pixbuf, file->path().c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (saved != TRUE) return std::nullopt;
  return file;
}

void on_open(GtkMenuItem*, gpointer data) {
  (void)static_cast<TrayContext*>(data)->events->send(ev::ActivateWindow{});
}

void on_quit(GtkMenuItem*, gpointer data) {
  (void)static_cast<TrayContext*>(data)->events->send(ev::QuitRequested{});
}

// The watcher accepted the item (true), or went away (false).
void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
  auto* context = static_cast<TrayContext*>(data);
  if (connected == TRUE) {
    context->registration->registered();
  } else {
    context->registration->failed("the StatusNotifierWatcher went away before it took the status item");
  }
}

gboolean registration_overdue(gpointer data) {
  auto* context = static_cast<TrayContext*>(data);
  context->overdue = 0;
  context->registration->failed("the StatusNotifierWatcher did not take the status item within 10 s");
  return G_SOURCE_REMOVE;
}

gboolean poll_shutdown(gpointer data) {
  if (!static_cast<TrayContext*>(data)->shutdown->load()) return G_SOURCE_CONTINUE;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// The session bus stays referenced for the thread's whole life. GIO shares one connection per
// bus and drops it with its last reference; dropping it here while the item asks GIO for the
// bus again can hand the item a connection that is being finalised (the item then never
// registers).
class BusReference {
 public:
  BusReference() : bus_(session_bus()) {}
  BusReference(const BusReference&) = delete;
  BusReference& operator=(const BusReference&) = delete;
  ~BusReference() {
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  GDBusConnection* get() const { return bus_; }

 private:
  GDBusConnection* bus_;
};

void tray_thread_main(EventSender events, std::shared_ptr<StartupPromise> startup, TrayShutdown shutdown,
                      std::shared_ptr<RegistrationState> registration) {
  if (gtk_init_check(nullptr, nullptr) != TRUE) {
    startup->set_value("Failed to initialize GTK for Linux tray integration: no usable display");
    return;
  }
  const BusReference bus;
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* open_item = gtk_menu_item_new_with_label(kOpenLabel);
  GtkWidget* separator = gtk_separator_menu_item_new();
  GtkWidget* quit_item = gtk_menu_item_new_with_label(kQuitLabel);
  if (menu == nullptr || open_item == nullptr) {
    startup->set_value("Failed to add Linux tray Open item");
    return;
  }
  if (separator == nullptr) {
    startup->set_value("Failed to add Linux tray separator");
    return;
  }
  if (quit_item == nullptr) {
    startup->set_value("Failed to add Linux tray Quit item");
    return;
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), open_item);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), separator);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit_item);
  gtk_widget_show_all(menu);

  auto area = find_status_area(bus.get());
  if (!area) {
    startup->set_value("Failed to create Linux tray/status item: " + area.error().render());
    gtk_widget_destroy(menu);
    return;
  }
  // Lives until the item is gone: hosts read the file whenever they draw the item.
  const std::optional<IconFile> icon = write_icon_file();
  AppIndicator* indicator = app_indicator_new("zarnsupport-host-agent", icon ? icon->path().c_str() : "",
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) {
    startup->set_value("Failed to create Linux tray/status item");
    gtk_widget_destroy(menu);
    return;
  }
  TrayContext context{std::move(events), std::move(shutdown), registration};
  if (*area == StatusArea::Watcher) {
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed), &context);
    context.overdue = g_timeout_add(kRegistrationLimitMs, registration_overdue, &context);
  } else {
    registration->registered();
  }
  // Status items carry a title; hosts show it as the tooltip.
  app_indicator_set_title(indicator, "Zarn");
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator, GTK_MENU(menu));

  g_signal_connect(open_item, "activate", G_CALLBACK(on_open), &context);
  g_signal_connect(quit_item, "activate", G_CALLBACK(on_quit), &context);
  startup->set_value(std::nullopt);

  g_timeout_add(100, poll_shutdown, &context);
  gtk_main();
  if (context.overdue != 0) g_source_remove(context.overdue);
  g_signal_handlers_disconnect_by_data(indicator, &context);
  g_object_unref(indicator);
  gtk_widget_destroy(menu);
  // Let the bus see the item go before the thread ends.
  for (int pending = 0; pending < 100 && g_main_context_iteration(nullptr, FALSE) == TRUE; ++pending) {
  }
}

}  // namespace

TrayItem::~TrayItem() {
  shutdown_->store(true);
  if (thread_.joinable()) thread_.join();
}

Result<TrayStarted> TrayItem::start(EventSender events) {
  auto startup = std::make_shared<StartupPromise>();
  std::future<std::optional<std::string>> started = startup->get_future();
  auto registration = std::make_shared<RegistrationState>();
  // A refused thread ends the process (std::system_error escapes): there is no UI without it.
  thread_ = std::thread(tray_thread_main, std::move(events), startup, shutdown_, registration);
  if (started.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
    return fail("Timed out waiting for Linux tray/status item startup: no answer within 3 s");
  }
  std::optional<std::string> failure = started.get();
  if (failure) return fail(*failure);
  return TrayStarted{shutdown_, [registration] { return registration->read(); }};
}

}  // namespace zarn::tray
