// Decisions of the GTK backend that need no toolkit: which addresses the web
// view may load, which ones go to the system's handler, how request paths are
// decoded, how an IPC reply is written for the page and under which name a
// download is saved. Kept free of GTK so
// they can be tested without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/percent_decode.h"  // percent_decode, used by split_scheme_uri
#include "shell/platform.h"

namespace vantir::shell::gtk {

enum class NavigationVerdict {
  kAllow,           // our own origin (or a document that inherits it)
  kOpenExternally,  // a web, mail or telephone link: the system's handler opens it
  kRefuse,          // anything else
};

// `own_origin` is "<scheme>://localhost". `user_click` is true when the user
// activated a link; other navigations away from the origin are refused
// without opening anything.
NavigationVerdict classify_navigation(std::string_view uri, std::string_view own_origin,
                                      bool user_click);

// True for the addresses that window.open / target="_blank" hand to the
// system: http, https, mailto and tel.
bool is_external_link(std::string_view uri);

// True when `uri` lies inside `origin` ("vantir-app://localhost"): the origin
// itself followed by nothing, "/", "?" or "#".
bool is_inside_origin(std::string_view uri, std::string_view origin);

// The origin ("scheme://host[:port]") of an absolute hierarchical address, or
// "null" for anything else (about:, data:, malformed text).
std::string origin_of(std::string_view uri);

// Splits an address of our scheme into its host, decoded path (always
// starting with "/") and raw query. False when it is not of `scheme`.
bool split_scheme_uri(std::string_view uri, std::string_view scheme, std::string* host,
                      std::string* path, std::string* query);

// The name a download the page started is saved under: the name the page
// suggested as a name, never a path (separators, NUL and other control
// characters become "_", leading dots and spaces go, so it is neither "..",
// a hidden file nor a folder above), cut to a length every file system
// takes; "download" when nothing is left. A name without an extension gets
// the one its media type implies (PDF, PNG, JPEG, WebP, DOCX).
std::string download_file_name(std::string_view suggested_filename, std::string_view mime_type);

// The name of the `n`-th try for `name` when it is taken: "merged.pdf",
// "merged (1).pdf", "merged (2).pdf", ...; "notes (1)" for a name without an
// extension.
std::string numbered_file_name(std::string_view name, int n);

// A new, empty file of `folder` under `name` or, when that is taken, the
// first free numbered name, made exclusively: an existing file is never
// opened or replaced, not even one another program makes meanwhile. Its path,
// or nothing with `*error` set to the system's text.
std::optional<std::string> create_free_file(const std::string& folder, std::string_view name,
                                            std::string* error);

// A JSON string literal for `text` (quotes included); invalid UTF-8 becomes
// U+FFFD so the page always receives parseable JSON.
std::string json_quote(std::string_view text);

// The envelope the page's transport expects: {"ok":true,"value":...} or
// {"ok":false,"error":"..."}.
std::string ipc_envelope(const IpcReply& reply);

}  // namespace vantir::shell::gtk
