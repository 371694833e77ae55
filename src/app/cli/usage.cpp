/*
 * Builds the help text that `tarnwick --help` prints as one string: a fixed block covering the
 * invocations, options, script commands with their exit statuses and the environment variable,
 * followed by a data-file location picked at compile time for the platform. That location is the
 * only part that differs between builds. Everything else is a literal, and nothing here derives it
 * from the parsers, so it changes only when it is edited.
 */
#include "app/cli/usage.hpp"

namespace tarnwick::app {

namespace {

#ifdef __APPLE__
// On macOS builds the data file sits under the user's Application Support folder. The string ends
// in a newline because it is appended as a whole line under the Data heading.
constexpr const char* DATA_LOCATION =
    "  ~/Library/Application Support/qv.nolo.tarnwick/tarnwick.db\n";
#else
// Other platforms get two lines, each indented two spaces like the other entries. They describe
// the XDG Base Directory rule and its fallback under the home directory.
constexpr const char* DATA_LOCATION =
    "  $XDG_DATA_HOME/tarnwick/tarnwick.db when XDG_DATA_HOME is an absolute path,\n"
    "  else ~/.local/share/tarnwick/tarnwick.db\n";
#endif

}  // namespace

// Builds a fresh string on every call, so a caller may change or keep the result freely.
std::string usage_text() {
  // The literal stops right after the "Data:" heading so the platform line lands directly beneath
  // it. The exit statuses it lists, 2 and 3, are the values of EXIT_USAGE and EXIT_STORE, and the
  // descriptions are aligned at one column throughout.
  std::string text =
      "Usage: tarnwick [--incognito]\n"
      "       tarnwick -V | --version\n"
      "       tarnwick --update | --upgrade\n"
      "       tarnwick --export FILE\n"
      "       tarnwick --import FILE [--replace]\n"
      "       tarnwick report [--tab NAME] [--format text|json|csv]\n"
      "       tarnwick where KEY [--format text|json|csv]\n"
      "       tarnwick scan [--tab NAME] [--full] [--password-file FILE]\n"
      "                     [--format text|json|csv]\n"
      "       tarnwick revoke KEY [--yes] [--password-file FILE]\n"
      "                       [--format text|json|csv]\n"
      "       tarnwick -h | --help\n"
      "\n"
      "Manages the user accounts and SSH authorized keys of a fleet of Linux servers in a\n"
      "full-screen terminal interface. Without an option it starts the interface; press ? there\n"
      "for its keys.\n"
      "\n"
      "Options:\n"
      "  --incognito          start the interface with host names, addresses, login users\n"
      "                       and key names masked (for screenshots)\n"
      "  -V, --version        print the version\n"
      "  --update, --upgrade  download the newest release, check its signature and install it\n"
      "  --export FILE        write everything to a TOML file (sudo passwords stay sealed)\n"
      "  --import FILE [--replace]\n"
      "                       restore everything from such a file; --replace is needed when\n"
      "                       tarnwick already has data\n"
      "  -h, --help           print this text\n"
      "\n"
      "Commands (they never touch the terminal):\n"
      "  report [--tab NAME] [--format text|json|csv]\n"
      "                       print the servers, their accounts and keys (of one tab)\n"
      "  where KEY [--format text|json|csv]\n"
      "                       print the tabs, servers and accounts holding the keyring key\n"
      "                       KEY (its name, SHA256 fingerprint or body)\n"
      "  scan [--tab NAME] [--full] [--password-file FILE] [--format text|json|csv]\n"
      "                       scan the servers (of one tab) as the interface does, store the\n"
      "                       results and print each server's outcome; --full also checks\n"
      "                       updates. Sudo tabs need the master password: asked on the\n"
      "                       terminal, or the first line of FILE (private to you, mode\n"
      "                       0600). Refused while the interface runs on the same data.\n"
      "  revoke KEY [--yes] [--password-file FILE] [--format text|json|csv]\n"
      "                       remove the keyring key KEY from every account of every server\n"
      "                       of every tab holding it, after its name is typed on the terminal\n"
      "                       (--yes: unasked); the master password as for scan\n"
      "  Exit status: 0 done, 1 some server failed, 2 usage error, 3 the store could not\n"
      "  be opened, read or locked.\n"
      "\n"
      "Environment:\n"
      "  TARNWICK_PARALLEL    how many servers a scan, action, ping or the key changes\n"
      "                       reach at once: a whole number from 1 to 64 (default 8)\n"
      "\n"
      "Data:\n";
  // The platform's location, already ending in a newline, completes the Data section.
  text += DATA_LOCATION;
  // A blank line separates the data location from the pointer to the manual page.
  text += "\nSee tarnwick(1) for more.\n";
  return text;
}

}  // namespace tarnwick::app
