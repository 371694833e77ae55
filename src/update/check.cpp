/*
 * Looks for a newer release, using curl to fetch the release base's versions list. It passes that
 * list to newer_release with the running version and platform, and puts any newer version into the
 * shared notice.
 */
#include <thread>

#include "update/update.hpp"
#include "update/version.hpp"
#include "util/process.hpp"
#include "util/utf8.hpp"

namespace tarnwick::update {

std::string_view running_version() { return TARNWICK_RUNNING_VERSION; }

std::string_view platform_key() {
#ifdef __APPLE__
  return "macos";
#else
  return "linux";
#endif
}

void check_for_release(UpdateNotice& notice, std::string_view base, std::string_view running) {
  if (base.empty() || !parse_version(running)) return;
  const std::string url = std::string(base) + "/tarnwick_versions.json";
  // curl's -f turns HTTP errors into failure, and the check gives up after three seconds.
  auto result = util::run_process({"curl", "-fsSL", "--max-time", "3", url}, "");
  if (!result || !result->success()) return;
  auto version = newer_release(running, util::lossy_utf8(result->out), platform_key());
  if (version) notice.put(std::move(*version));
}

void check_for_release(UpdateNotice& notice) {
  check_for_release(notice, release_base(), running_version());
}

void start_release_check(std::shared_ptr<UpdateNotice> notice) {
  try {
    // The thread holds its own shared_ptr, so the notice lives on if the caller drops its copy.
    std::thread([notice = std::move(notice)] { check_for_release(*notice); }).detach();
  } catch (const std::system_error&) {
    // No thread, no notice: the check is silent in every failure.
  }
}

}  // namespace tarnwick::update
