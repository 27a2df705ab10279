#include "check/gtk/webview_runtime.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "check/engine_check.hpp"
#include "check/runtime_check.hpp"

#ifndef TESSARIL_WEBKIT_MIN_VERSION
#error "TESSARIL_WEBKIT_MIN_VERSION must be defined by the build"
#endif

namespace tessaril::check {
namespace {

Answer showBox(const Box& box) {
  if (!gtk_init_check(nullptr, nullptr)) return Answer::Cancel;  // no display to show it on

  GtkWidget* dialog = gtk_message_dialog_new(
      nullptr, GTK_DIALOG_MODAL, box.icon == Icon::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_OTHER,
      box.buttons == Buttons::OkCancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
      box.text.c_str());
  GtkWindow* window = GTK_WINDOW(dialog);
  gtk_window_set_title(window, box.title.c_str());
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (box.icon == Icon::Error) {
    gtk_window_set_icon_name(window, "dialog-error");
    // GTK 3 message dialogs no longer draw the icon of their type by themselves; the image
    // setter is the only way to have one, and it is deprecated for that reason alone.
    GtkWidget* image = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    gtk_widget_show(image);
  }

  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Let the box leave the screen before start-up goes on or the process ends.
  while (gtk_events_pending()) gtk_main_iteration();
  return response == GTK_RESPONSE_OK ? Answer::Ok : Answer::Cancel;
}

}  // namespace

std::string_view webKitMinimumVersion() {
  return TESSARIL_WEBKIT_MIN_VERSION;
}

std::string webKitVersion() {
  return std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

Status checkWebViewRuntime() {
  return checkLinkedEngine("WebKitGTK", webKitVersion(), webKitMinimumVersion(),
                           [](const Box& box) { showBox(box); });
}

}  // namespace tessaril::check
