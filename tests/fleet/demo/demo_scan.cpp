/*
 * Runs `tarnwick scan` as its own process, with our environment except that XDG_DATA_HOME points
 * at the demo's data home. It waits up to two minutes and accepts exit codes 0 and 1.
 */
#include "fleet/demo/demo_scan.hpp"

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/process.hpp"

namespace tarnwick::demo {

void scan_all(const std::filesystem::path& data_home) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // An inherited XDG_DATA_HOME is dropped, so the environment holds only the demo's.
    if (!entry.starts_with("XDG_DATA_HOME=")) env.push_back(entry);
  }
  env.push_back("XDG_DATA_HOME=" + data_home.string());
  std::vector<const char*> envp;
  for (const std::string& entry : env) envp.push_back(entry.c_str());
  envp.push_back(nullptr);
  util::ProcessOptions options;
  options.envp = envp.data();
  options.timeout = std::chrono::minutes(2);
  auto scan = util::run_process({TARNWICK_BINARY, "scan"}, "", options);
  if (!scan) throw std::runtime_error("scan: " + scan.error().chain());
  // 1: some server failed, as the one where nothing answers does.
  if (scan->exit_code != 0 && scan->exit_code != 1) {
    throw std::runtime_error("scan: " + scan->err);
  }
}

}  // namespace tarnwick::demo
