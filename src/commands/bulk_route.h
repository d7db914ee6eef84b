// The bulk route of the shell's scheme: POST vantir-app://localhost/ipc/<cmd>
// carries the two commands whose payloads are bytes, so a 50 MiB file never
// becomes a JSON array. Arguments travel in the X-Vantir-Args header
// (percent-encoded JSON); bytes in the body (export) or the answer (read).
#pragma once

#include "shell/app.h"

namespace vantir::commands {

// read_file_content: the raw bytes (200, application/octet-stream), or the JSON
// envelope {ok:false,error} (application/json) with the command's error text.
// export_file: the JSON envelope with the chosen path or null.
shell::SchemeResponse handle_bulk_request(const shell::SchemeRequest& request,
                                          shell::AppHandle& app);

}  // namespace vantir::commands
