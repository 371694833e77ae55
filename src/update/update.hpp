#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "update/notice.hpp"
#include "util/error.hpp"

// The release check at start-up and the installation of a newer release over the running
// program. Releases come from the base address fixed when the program is built; an archive is
// installed only when its detached Ed25519 signature verifies against the build's release key.
namespace tarnwick::update {

// The running program's version, as the release check compares it.
std::string_view running_version();

// The platform key of the versions document and of the archive name: "linux" or "macos".
std::string_view platform_key();

// Build settings: the release base address ("https://host/apps/tarnwick") and the hex of the
// Ed25519 public key that signs releases. Either may be empty.
std::string_view release_base();
std::string_view release_public_key();

// Asks `{base}/tarnwick_versions.json` for the newest version and puts it into the notice when
// it is newer than `running`. Silent in every failure; does nothing when the base is empty.
void check_for_release(UpdateNotice& notice, std::string_view base, std::string_view running);

// The same with the build settings.
void check_for_release(UpdateNotice& notice);

// Runs the check on a detached thread that keeps the notice alive for as long as it runs.
void start_release_check(std::shared_ptr<UpdateNotice> notice);

struct UpdatePlan {
  std::string base;
  std::string public_key_hex;
  // Where the release is downloaded and unpacked; created private to the user.
  std::filesystem::path work_dir;
  // Empty: the path of the running program as the system reports it.
  std::filesystem::path executable;
};

// Downloads `{base}/tarnwick_{platform}.tar.gz` and its `.sig`, checks the signature, unpacks
// the member "tarnwick" and installs it over the executable (with sudo when a plain install is
// refused). Prints "Downloading {archive address}" first; the download shows curl's progress.
[[nodiscard]] util::Status install_release(const UpdatePlan& plan);

// "{temporary directory}/tarnwick-update": TMPDIR, else the system's temporary directory.
std::filesystem::path default_work_dir();

// The path of the running program as the system reports it (links not resolved).
[[nodiscard]] util::Result<std::filesystem::path> running_executable();

// install_release with the build settings, the default work directory and the running program.
[[nodiscard]] util::Status self_update();

}  // namespace tarnwick::update
