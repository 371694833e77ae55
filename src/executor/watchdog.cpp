#include "executor/watchdog.hpp"

namespace tarnwick::executor {
namespace {

// One compound command followed by its exit, on one line: bash parses up to that line's end
// before it runs anything, so the watchdog's read of fd 9 can never take script text.
// The watchdog is no child of the script's shell, so that a script's bare `wait` never waits
// for it. `kill -0 $$` tells whether that shell still runs: only a session that ended under a
// running script is a reason to kill.
constexpr std::string_view HEAD =
    "{ exec 9<&0 </dev/null\n"
    "( (trap '' TERM; while IFS= read -r -u 9 _; do :; done;"
    " if kill -0 $$ 2>/dev/null; then kill -TERM 0; sleep 2; kill -KILL 0; fi"
    ") >/dev/null 2>&1 & )\n"
    "exec 9<&-\n";
constexpr std::string_view TAIL = "\n} ; exit $?\n";

}  // namespace

std::string watched_script(std::string_view script) {
  std::string text;
  text.reserve(HEAD.size() + script.size() + TAIL.size());
  text.append(HEAD).append(script).append(TAIL);
  return text;
}

}  // namespace tarnwick::executor
