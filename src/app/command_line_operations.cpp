/*
 * Each of the export, import and self-update entry points ignores its arguments and returns a
 * failed Status whose message names its option.
 */
#include "app/command_line_operations.hpp"

namespace tarnwick::app {

util::Status run_export(const std::string&) { return util::fail("--export is not built yet"); }

util::Status run_import(const std::string&, bool) {
  return util::fail("--import is not built yet");
}

util::Status run_self_update() { return util::fail("--update is not built yet"); }

}  // namespace tarnwick::app
