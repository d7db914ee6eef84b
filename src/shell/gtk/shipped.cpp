// The services of the shipped program. Alone in this file so that the test
// host can replace exactly these two definitions (see test_services.cpp).
#include "shell/gtk/services.h"

namespace vantir::shell::gtk {

std::unique_ptr<DesktopServices> make_services() { return std::make_unique<DesktopServices>(); }

std::optional<SchemeResponse> extra_scheme_route(const SchemeRequest&) { return std::nullopt; }

}  // namespace vantir::shell::gtk
