// GTK implementations of PlatformServices: the real dialogs and the system's
// link handler, and (test builds only) a scripted variant.
#pragma once

#include <gtk/gtk.h>

#include <functional>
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
// (the filter of the save dialog); "*" for no extension.
std::string extension_pattern(const std::string& extension);

// An answer for a request of our own scheme that the backend gives itself
// before the shell sees the request (test hosts only); nothing passes it on.
using ExtraSchemeRoute = std::function<std::optional<SchemeResponse>(const SchemeRequest&)>;

// The GTK backend with the given services (the program's: DesktopServices;
// make_platform() is this with those and no extra route). A test host passes
// its own to the application builder through its platform factory.
std::unique_ptr<Platform> make_gtk_platform(std::unique_ptr<DesktopServices> services,
                                            ExtraSchemeRoute extra_route = {});

}  // namespace vantir::shell::gtk
