/*
 * Shows the native dialogs and passes links to the desktop's default handler. Dialog text goes
 * through valid_utf8 first, and the save filter gets its glob from extension_pattern. save_dialog
 * and confirm_dialog wait in a nested main loop and return the user's answer, while message_dialog
 * returns at once. The dialogs share `parent_`, which may still be null; they then open without a
 * parent.
 */
#include "shell/gtk/services.h"

#include <cctype>

namespace vantir::shell::gtk {
namespace {

// GTK refuses text that is not UTF-8; a stray byte must not cost the message.
std::string valid_utf8(const std::string& text) {
  // GLib returns a new buffer that belongs to us: copy it, then free it.
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

}  // namespace

std::string extension_pattern(const std::string& extension) {
  // A name without an extension (a download may have none): every file.
  if (extension.empty()) return "*";
  std::string pattern = "*.";
  for (const char c : extension) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Letters become a pair of cases: "pdf" gives "*.[pP][dD][fF]", while the digit in "7z" stays
    // bare, "*.7[zZ]".
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Brackets make a glob character stand for itself; a bare "*" would match any text.
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

std::optional<std::string> DesktopServices::save_dialog(const SaveDialogRequest& request) {
  // No title and no start folder: the toolkit's defaults apply.
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(nullptr, parent_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  // Modal: the page cannot start a second export while this one asks.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  // The dialog itself asks before an existing file is chosen, so an accepted path may name a file
  // that exists.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, valid_utf8(request.filter_name).c_str());
  gtk_file_filter_add_pattern(filter, extension_pattern(request.extension).c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  gtk_file_chooser_set_current_name(chooser, valid_utf8(request.default_filename).c_str());

  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    // The path is null when the choice has no local file name; the caller then gets the same empty
    // result as for a cancelled dialog.
    if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
      chosen = path;
      g_free(path);
    }
  }
  // A native dialog is a plain object, not a widget, so dropping our reference releases it.
  // `chooser` is the same object and ends here too.
  g_object_unref(native);
  return chosen;
}

bool DesktopServices::confirm_dialog(const std::string& message) {
  // The message is passed as an argument to "%s", so a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, "%s", valid_utf8(message).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), g_get_application_name());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Closing the window or pressing Escape gives another response and counts as a refusal.
  return response == GTK_RESPONSE_OK;
}

void DesktopServices::message_dialog(const std::string& message) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                             GTK_BUTTONS_OK, "%s", valid_utf8(message).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), g_get_application_name());
  // Nothing waits for this dialog, so its own response, including closing the window, destroys it.
  // Without the handler it would stay open after OK.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

std::optional<std::string> DesktopServices::open_uri(const std::string& url) {
  GError* error = nullptr;
  // An empty result means success; a returned string is the error text.
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
  // Copy the message before g_clear_error frees it.
  std::string text = error ? error->message : "Failed to open " + url;
  g_clear_error(&error);
  return text;
}

}  // namespace vantir::shell::gtk
