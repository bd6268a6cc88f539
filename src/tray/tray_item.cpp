#include "tray/tray_item.hpp"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <system_error>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "agent/icon/window_icon.hpp"
#include "tray/status_area.hpp"

namespace zarn::tray {
namespace {

namespace fs = std::filesystem;
namespace ev = agent::events;

using StartupPromise = std::promise<std::optional<std::string>>;  // none: started

constexpr const char* kOpenLabel = "Open ZarnSupport Host Agent";
constexpr const char* kQuitLabel = "Quit ZarnSupport Host Agent";

// Everything the GTK callbacks need; lives on the tray thread's stack for the main loop's life.
struct TrayContext {
  EventSender events;
  TrayShutdown shutdown;
};

// The embedded icon written as a PNG into a private directory: status items take icon files.
struct IconFile {
  fs::path directory;
  fs::path path;
  ~IconFile() {
    std::error_code ignored;
    if (!directory.empty()) fs::remove_all(directory, ignored);
  }
};

std::optional<IconFile> write_icon_file() {
  agent::WindowIcon icon = agent::host_agent_window_icon();
  if (icon.empty()) return std::nullopt;
  std::string pattern = (fs::temp_directory_path() / "zarn-tray-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  IconFile file;
  file.directory = pattern;
  file.path = file.directory / "zarnsupport-host-agent.png";
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               static_cast<int>(icon.width * 4), nullptr, nullptr);
  if (pixbuf == nullptr) return std::nullopt;
  const gboolean saved = gdk_pixbuf_save(pixbuf, file.path.c_str(), "png", nullptr, nullptr);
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

gboolean poll_shutdown(gpointer data) {
  if (!static_cast<TrayContext*>(data)->shutdown->load()) return G_SOURCE_CONTINUE;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void tray_thread_main(EventSender events, std::shared_ptr<StartupPromise> startup, TrayShutdown shutdown) {
  if (gtk_init_check(nullptr, nullptr) != TRUE) {
    startup->set_value("Failed to initialize GTK for Linux tray integration: no usable display");
    return;
  }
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

  if (Status area = find_status_area(); !area) {
    startup->set_value("Failed to create Linux tray/status item: " + area.error().render());
    gtk_widget_destroy(menu);
    return;
  }
  const std::optional<IconFile> icon = write_icon_file();
  AppIndicator* indicator = app_indicator_new("zarnsupport-host-agent", icon ? icon->path.c_str() : "",
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) {
    startup->set_value("Failed to create Linux tray/status item");
    gtk_widget_destroy(menu);
    return;
  }
  // Status items carry a title; hosts show it as the tooltip.
  app_indicator_set_title(indicator, "Zarn");
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator, GTK_MENU(menu));

  TrayContext context{std::move(events), std::move(shutdown)};
  g_signal_connect(open_item, "activate", G_CALLBACK(on_open), &context);
  g_signal_connect(quit_item, "activate", G_CALLBACK(on_quit), &context);
  startup->set_value(std::nullopt);

  g_timeout_add(100, poll_shutdown, &context);
  gtk_main();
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

Result<TrayShutdown> TrayItem::start(EventSender events) {
  auto startup = std::make_shared<StartupPromise>();
  std::future<std::optional<std::string>> started = startup->get_future();
  // A refused thread ends the process (std::system_error escapes): there is no UI without it.
  thread_ = std::thread(tray_thread_main, std::move(events), startup, shutdown_);
  if (started.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
    return fail("Timed out waiting for Linux tray/status item startup: no answer within 3 s");
  }
  std::optional<std::string> failure = started.get();
  if (failure) return fail(*failure);
  return shutdown_;
}

}  // namespace zarn::tray
