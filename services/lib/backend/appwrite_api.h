// The backend stand-in's REST subset under /v1, as the Appwrite Web SDK calls
// it: file upload (one request up to 5 MiB, then 5 MiB chunks with
// content-range and x-appwrite-id), the file view with a lookup's token,
// document creation in the share collection and the share lookup as a
// synchronous function execution (see share_lookup.h for that contract).
// Everything else a client might try (listing, reading, updating or deleting
// records and files) is refused with the SDK's error body
// {message, code, type, version}. Calls from a page origin that is not
// allowed are refused; allowed ones get credentialed CORS.
#pragma once

#include <memory>
#include <string>

#include "lib/http/router.h"
#include "settings.h"

namespace vantir::services::backend {

class Backend;

// The SDK's error body {message, code, type, version}, `code` as the status.
void send_error(Response& res, int code, const std::string& type, const std::string& message);

// Gives an error answer of a /v1 request that is not in the SDK's shape yet
// (the server's own refusals: an oversized body, a malformed target, a fault
// while answering) the SDK's error body for its status.
void shape_error(const Request& req, Response& res);

// Registers the /v1 routes. Returns nullptr and sets error when the data
// folder cannot be set up. The returned object owns the store; the routes
// keep it alive.
std::shared_ptr<Backend> add_backend(Router& router, BackendSettings settings, std::string& error);

}  // namespace vantir::services::backend
