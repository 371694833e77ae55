#pragma once

#include <string>
#include <string_view>

namespace tarnwick::executor {

// The script as `bash -s` is sent it: bash reads the whole of it before running any of it,
// the script's commands read nothing of the session's input, and a watchdog keeps that input
// open. The input must then stay open until ssh ends: when ssh is killed (a deadline, a stop,
// our own end) the session's input ends while the script still runs, and the watchdog ends
// the script's process group on the server, TERM and two seconds later KILL. A script that
// ended by itself is left alone, and so is what it started to outlive it.
std::string watched_script(std::string_view script);

}  // namespace tarnwick::executor
