#pragma once
// The one command dispatch: every command the pages call, with its argument rules and refusal texts.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/app_handle.h"

namespace orv::commands {

// Settles one page call, once. `resolve` gets the result as compact JSON text (object keys in the
// order the command gives them); `reject` gets the refusal text. Either may be called from a
// worker thread (list_drives), so the host marshals them to its UI thread as needed.
struct Responder {
  std::function<void(std::string json_text)> resolve;
  std::function<void(std::string error_text)> reject;
};

// Runs the command `cmd` with the page's arguments `args` (a JSON object; `raw` when the call
// carried a bytes payload instead). `caller` is the calling window (may be null outside a page
// call). Answers through `respond` and returns true; returns false, answering nothing, when `cmd`
// is not a command: the host then refuses with not_found_text(cmd). smoke_done with a good
// argument ends the process and never answers. No exception leaves this function.
bool dispatch(const std::shared_ptr<host::AppHandle>& app, const std::shared_ptr<host::WindowRef>& caller,
              std::string_view cmd, const nlohmann::json& args, bool raw, Responder respond);

// "Command NAME not found".
std::string not_found_text(std::string_view cmd);

}  // namespace orv::commands
