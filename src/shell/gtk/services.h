// GTK implementations of PlatformServices: the real dialogs and the system's
// link handler, and (test builds only) a scripted variant.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "shell/platform.h"

namespace vantir::shell::gtk {

class DesktopServices : public PlatformServices {
 public:
  // Dialogs are kept above the main window once it exists.
  void set_parent(GtkWindow* parent) { parent_ = parent; }

  std::optional<std::string> save_dialog(const SaveDialogRequest& request) override;
  bool confirm_dialog(const std::string& message) override;
  void message_dialog(const std::string& message) override;
  std::optional<std::string> open_uri(const std::string& url) override;

 protected:
  GtkWindow* parent_ = nullptr;
};

// The glob that matches names ending in "." + `extension`, in any letter case
// (the filter of the save dialog).
std::string extension_pattern(const std::string& extension);

// The services of the program: DesktopServices (shipped.cpp). The test host
// links test_services.cpp ahead of this library, whose definitions of these two
// functions then take the place of the shipped ones.
std::unique_ptr<DesktopServices> make_services();

// An answer for a request of our own scheme that the backend gives itself
// before the shell sees the request; the shipped program has none.
std::optional<SchemeResponse> extra_scheme_route(const SchemeRequest& request);

}  // namespace vantir::shell::gtk
