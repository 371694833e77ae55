/*
 * Downloads a release and checks its signature, then installs it over the running program.
 * install_release makes a private work directory and fetches the platform's archive and detached
 * signature with curl. It verifies the signature with the plan's public key before unpacking only
 * the program with tar. It then copies the program with install and, if that fails, again under
 * sudo. Each failing step returns its reason and stops the update. self_update fills the plan from
 * the built-in address and key and the default work directory.
 */
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "update/signature.hpp"
#include "update/update.hpp"
#include "util/file.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tarnwick::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view NAME = "tarnwick";

// Turns an errno value into the system's message for it.
util::Error os_error(int code) { return util::Error(std::system_category().message(code)); }

// The work directory must be ours alone: in a shared temporary directory another user could
// otherwise swap the archive or the unpacked program between the check and the install.
util::Status make_private_dir(const fs::path& dir) {
  auto failed = [](util::Error cause) {
    return util::fail("failed to create a temp dir", std::move(cause));
  };
  std::error_code error;
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), error);
    if (error) return failed(util::Error(error.message()));
  }
  // An existing directory is accepted here because the checks below decide whether it may be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return failed(os_error(errno));
  struct stat info {};
  // lstat does not follow links, so a symlink at this path fails the directory test.
  if (::lstat(dir.c_str(), &info) != 0) return failed(os_error(errno));
  // The directory must be owned by the effective user and must have no group or other write bit.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
    return failed(util::Error(
        fmt::format("{} is not a directory that only this user can write to", dir.string())));
  }
  return {};
}

// Runs a step with the terminal inherited, so its progress, errors and prompts are seen.
util::Result<bool> run_visible(const std::vector<std::string>& argv) {
  // Output is not captured and stdin is inherited. An error means the process could not run;
  // otherwise the result is its success.
  auto result = util::run_process(argv, "", {.capture_output = false, .inherit_stdin = true});
  if (!result) return std::unexpected(result.error());
  return result->success();
}

util::Status fetch_signature(const std::string& url, const fs::path& path) {
  ::unlink(path.c_str());
  auto result = util::run_process({"curl", "-fsSL", "-o", path.string(), url}, "");
  if (!result) return util::fail("failed to run curl", result.error());
  if (!result->success()) {
    // curl's stderr is trimmed and its control characters are replaced before it goes into the
    // message.
    const std::string reason = util::printable(util::trim(result->err));
    return util::fail(
        "release signature does not verify",
        util::Error(reason.empty() ? "the signature could not be downloaded"
                                   : "the signature could not be downloaded: " + reason));
  }
  return {};
}

util::Status check_signature(const fs::path& archive_path, const fs::path& signature_path,
                             std::string_view public_key_hex) {
  auto archive = util::read_file(archive_path);
  if (!archive) return util::fail("release signature does not verify", archive.error());
  auto signature = util::read_file(signature_path);
  if (!signature) return util::fail("release signature does not verify", signature.error());
  // Both files are read whole into memory; verify_release decides whether they match the key.
  return verify_release(*archive, *signature, public_key_hex);
}

}  // namespace

fs::path default_work_dir() {
  fs::path temporary = "/tmp";
  // TMPDIR wins when set and non-empty. On macOS the per-user temp directory comes next, then
  // /tmp. TMPDIR=/var/t gives /var/t/tarnwick-update.
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') {
    temporary = tmpdir;
  } else {
#ifdef __APPLE__
    char buffer[1024];
    const std::size_t size = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
    // confstr returns the size it needs, including the terminator. It returns 0 when there is no
    // value, and a larger size when the value was cut, so both cases keep /tmp.
    if (size > 0 && size <= sizeof buffer) temporary = buffer;
#endif
  }
  return temporary / fmt::format("{}-update", NAME);
}

util::Result<fs::path> running_executable() {
#ifdef __APPLE__
  std::uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);
  // The first call only reports the needed size; this buffer takes it for the second call.
  std::string buffer(size, '\0');
  if (::_NSGetExecutablePath(buffer.data(), &size) != 0) {
    return util::fail("cannot locate the running binary",
                      util::Error("the executable path does not fit"));
  }
  return fs::path(buffer.c_str());
#else
  std::error_code error;
  // On Linux the running program is the target of the /proc/self/exe link.
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return util::fail("cannot locate the running binary", util::Error(error.message()));
  return path;
#endif
}

util::Status install_release(const UpdatePlan& plan) {
  if (plan.base.empty()) return util::fail("this build has no release address");
  // Without a usable key nothing could be checked: refuse before downloading anything.
  if (auto usable = check_release_key(plan.public_key_hex); !usable) return usable;

  // A base B gives B/tarnwick_linux.tar.gz on Linux and that name plus ".sig" for the signature.
  const std::string archive_url = fmt::format("{}/{}_{}.tar.gz", plan.base, NAME, platform_key());
  const std::string signature_url = archive_url + ".sig";
  const fs::path archive_path = plan.work_dir / fmt::format("{}.tar.gz", NAME);
  const fs::path signature_path = plan.work_dir / fmt::format("{}.tar.gz.sig", NAME);
  const fs::path unpacked = plan.work_dir / NAME;

  if (auto made = make_private_dir(plan.work_dir); !made) return made;

  fmt::print("Downloading {}\n", archive_url);
  std::fflush(stdout);
  auto downloaded =
      run_visible({"curl", "-fSL", "--progress-bar", "-o", archive_path.string(), archive_url});
  if (!downloaded) return util::fail("failed to run curl", downloaded.error());
  if (!*downloaded) return util::fail("download failed");

  if (auto fetched = fetch_signature(signature_url, signature_path); !fetched) return fetched;
  if (auto checked = check_signature(archive_path, signature_path, plan.public_key_hex); !checked) {
    return checked;
  }

  // A program left from an earlier run must not be installed if this archive lacks one.
  ::unlink(unpacked.c_str());
  // Only the archive member named tarnwick is extracted into the work directory.
  auto unpacked_ok = run_visible(
      {"tar", "-xzf", archive_path.string(), "-C", plan.work_dir.string(), std::string(NAME)});
  if (!unpacked_ok) return util::fail("failed to run tar", unpacked_ok.error());
  if (!*unpacked_ok) return util::fail("unpack failed");

  fs::path executable = plan.executable;
  if (executable.empty()) {
    // An empty executable in the plan means the running program is replaced.
    auto located = running_executable();
    if (!located) return std::unexpected(located.error());
    executable = std::move(*located);
  }

  // If the plain install fails or cannot run, sudo is tried. Its password prompt is seen because
  // the terminal is inherited.
  auto installed = run_visible({"install", "-m", "755", unpacked.string(), executable.string()});
  if (installed && *installed) return {};
  auto elevated =
      run_visible({"sudo", "install", "-m", "755", unpacked.string(), executable.string()});
  if (!elevated) return util::fail("failed to run sudo install", elevated.error());
  if (!*elevated) return util::fail("install failed");
  return {};
}

util::Status self_update() {
  return install_release({.base = std::string(release_base()),
                          .public_key_hex = std::string(release_public_key()),
                          .work_dir = default_work_dir(),
                          .executable = {}});
}

}  // namespace tarnwick::update
