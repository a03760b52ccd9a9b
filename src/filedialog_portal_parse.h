// The parts of the portal exchange that need no bus: the options sent with a request and the
// reading of the Response signal. Kept apart so they can be checked on hand-made variants.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform.h"

namespace platform {

struct DialogRequest {
    std::string method;  // "OpenFile" or "SaveFile"
    std::string title;
    std::vector<FileFilter> filters;
    std::string current_folder;
    std::string current_name;
    bool multiple = false;
    bool directory = false;
};

// The "a{sv}" options of a request with the given handle token (floating reference).
GVariant* dialog_options(const DialogRequest& req, const std::string& token);
// "/org/freedesktop/portal/desktop/request/<sender>/<token>" for a unique bus name ":1.42".
std::string request_path(const std::string& unique_name, const std::string& token);
// Reads a Response body. False when it is not "(ua{sv})" (to be ignored); otherwise true, and
// paths receives the local files of a successful answer (non-file URIs dropped).
bool parse_response(GVariant* body, std::vector<std::string>* paths);
// The Response handler's decision: true (the exchange ends, paths filled) only for a body of the
// right type sent by portal_owner, the unique name that owned the portal's name when the request
// went out; anything else is logged and ignored.
bool take_response(const std::string& portal_owner, const char* sender, GVariant* body,
                   std::vector<std::string>* paths);

}  // namespace platform
