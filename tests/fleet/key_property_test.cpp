// The key scripts against thousands of generated key files: random bytes, NUL bytes, bytes that
// are not UTF-8, CR/LF mixes, no final line feed, very long lines, options with quotes and
// commas, duplicates, the key at the start, in the middle and at the end. Each file goes through
// the real add or remove script in bash on one harness server, run by root for an unprivileged
// account whose files they are, under LC_ALL=C and under C.UTF-8. The result is always the input
// with exactly the lines holding the body removed (or the key line added on a line of its own),
// or the input unchanged with a failure reported.
//
// TARNWICK_PROPERTY_SEED=N runs with another seed (the failing seed is printed);
// TARNWICK_PROPERTY_SCALE=N generates N times as many cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "executor/scripts.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"
#include "support/temp_dir.hpp"

namespace tarnwick::fleet {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t DEFAULT_SEED = 21;
constexpr const char* BODY = "AAAAC3NzaC1lZDI1NTE5AAAAIPropertyKeyBody0123456789";
const std::string KEY = std::string("ssh-ed25519 ") + BODY + " prop@test";
// The key lines the add is asked for: plain, with options holding quotes, commas and spaces.
const std::vector<std::string> ADD_LINES = {
    KEY,
    std::string("ssh-ed25519 ") + BODY,
    "from=\"10.0.0.1,10.0.0.2\",command=\"echo hi, there\",no-pty " + KEY,
    "environment=\"A=b c\" " + KEY + " caf\xc3\xa9",
};
// Key files sshd reads in every case: k/0 ... k/<FILES-1> under the case account's home. A
// removal case fills them all; an add case fills k/0 (the file written to) and k/1.
constexpr int FILES = 60;
// Cases of each kind per run of the test (TARNWICK_PROPERTY_SCALE multiplies them).
constexpr int REMOVE_CASES = 24;
constexpr int ADD_CASES = 100;
// Cases run at once.
constexpr int WORKERS = 2;
const std::vector<std::string> LOCALES = {"C", "C.UTF-8"};

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::strtoull(value, nullptr, 10);
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // A key file; without NUL bytes unless `nul` allows them.
  std::string file(bool nul) {
    std::string out;
    const int lines = pick(0, 9);
    // Half the files hold the key: on the first, a middle or the last line.
    const int key_at = pick(0, 1) == 0 ? -1 : pick(0, std::max(0, lines - 1));
    for (int i = 0; i < lines; ++i) {
      out += i == key_at ? key_variant() : line(nul);
      if (i + 1 < lines || pick(0, 3) > 0) out += ending();
    }
    if (pick(0, 7) == 0 && !out.empty()) {
      // A whole line again, somewhere else.
      const std::size_t end = out.find('\n');
      const std::string dup = end == std::string::npos ? out + "\n" : out.substr(0, end + 1);
      out = out.ends_with("\n") ? out + dup : dup + out;
    }
    return out;
  }

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

 private:
  std::string key_variant() {
    switch (pick(0, 6)) {
      case 0:
        return KEY;
      case 1:
        return "from=\"1.2.3.4\",command=\"echo \\\"a, b\\\"\" " + KEY;
      case 2:
        return std::string("ssh-ed25519 ") + BODY;
      case 3:
        return KEY + "\r";
      case 4:
        return std::string("ssh-ed25519 ") + BODY + " R\xe9my \xabold\xbb";
      case 5:
        return std::string("# ") + KEY;
      default:
        return "  " + KEY + "  trailing";
    }
  }

  std::string line(bool nul) {
    switch (pick(0, 11)) {
      case 0:
        return "";
      case 1:
        return "# a comment with \"quotes\", commas, and 'apostrophes'";
      case 2:
        return "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQOther" + std::to_string(pick(0, 9)) +
               " other@host";
      case 3: {  // a near miss: the body with one character changed
        std::string near = BODY;
        near[static_cast<std::size_t>(pick(12, static_cast<int>(near.size()) - 1))] = '_';
        return "ssh-ed25519 " + near + " near";
      }
      case 4:
        return "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI Latin-1 \xe9\xe8\xff\xfe";
      case 5:
        return std::string(static_cast<std::size_t>(pick(1000, 120000)), 'A');
      case 6:
        return "command=\"printf '%s\\n' a,b\",no-agent-forwarding ssh-rsa AAAAB3Nza x";
      case 7:
        return "\t \t";
      case 8:
        return "caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x94\x91 \xed\xa0\x80 \xc0\xaf";
      default: {  // random bytes, the line feed aside
        std::string bytes;
        const int n = pick(0, 80);
        for (int i = 0; i < n; ++i) {
          char c = static_cast<char>(pick(nul ? 0 : 1, 255));
          if (c == '\n') c = '\r';
          bytes += c;
        }
        return bytes;
      }
    }
  }

  std::string ending() {
    switch (pick(0, 5)) {
      case 0:
        return "\r\n";
      case 1:
        return "\r\r\n";
      default:
        return "\n";
    }
  }

  std::mt19937_64 rng_;
};

// The file split after each line feed; the last piece may have none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  return lines;
}

std::string without_body(const std::string& text) {
  std::string out;
  for (const std::string& line : lines_of(text)) {
    if (line.find(BODY) == std::string::npos) out += line;
  }
  return out;
}

bool holds_line(const std::string& text, const std::string& wanted) {
  for (std::string line : lines_of(text)) {
    if (line.ends_with("\n")) line.pop_back();
    if (line == wanted) return true;
  }
  return false;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void spill(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A short, printable picture of bytes for a failure message.
std::string shown(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes.substr(0, 300)) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (bytes.size() > 300) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

// Runs inside the server as root. Case c is account pc<c> (all of one unprivileged uid), home
// /home/pp/pc<c>, script scripts/<c>.sh. For each locale the homes are copied in afresh, the
// cases run (WORKERS at once), and the homes copied out with the owner and mode of every file.
constexpr const char* DRIVER = R"sh(set -eu
S=/var/lib/fleet-shared/prop
n=$1 workers=$2 files=$3
shift 3
sed -i '/^AuthorizedKeysFile/d' /etc/ssh/sshd_config
printf 'AuthorizedKeysFile' >> /etc/ssh/sshd_config
for i in $(seq 0 $((files - 1))); do printf ' k/%d' "$i" >> /etc/ssh/sshd_config; done
echo >> /etc/ssh/sshd_config
groupadd -g 5000 pp
for c in $(seq 0 $((n - 1))); do
  printf 'pc%d:x:5000:5000::/home/pp/pc%d:/bin/bash\n' "$c" "$c" >&3
  printf 'pc%d:*:19000:0:99999:7:::\n' "$c" >&4
done 3>> /etc/passwd 4>> /etc/shadow
run() {
  local w=$1 loc=$2 c
  for c in $(seq "$w" "$workers" $((n - 1))); do
    LC_ALL=$loc LANG=$loc bash "$S/scripts/$c.sh" > "$S/out/$loc/$c.out" 2> "$S/out/$loc/$c.err" || true
  done
}
for loc in "$@"; do
  rm -rf /home/pp
  cp -a "$S/in" /home/pp
  chown -R 5000:5000 /home/pp
  find /home/pp -type d -exec chmod 700 {} +
  find /home/pp -type f -exec chmod 600 {} +
  mkdir -p "$S/out/$loc"
  for w in $(seq 0 $((workers - 1))); do run "$w" "$loc" & done
  wait
  cp -a /home/pp "$S/out/$loc/homes"
  find /home/pp -mindepth 2 -printf '%P %U %m\n' > "$S/out/$loc/meta"
done
)sh";

class FleetKeyProperty : public FleetTest {};

struct Case {
  bool add = false;
  std::size_t variant = 0;                        // the add's key line
  std::vector<std::optional<std::string>> files;  // k/0 ...; none: not there
};

TEST_F(FleetKeyProperty, ScriptsKeepEveryByteTheyWereNotAskedToChange) {
  const std::uint64_t seed = env_number("TARNWICK_PROPERTY_SEED", DEFAULT_SEED);
  const int scale =
      static_cast<int>(std::max<std::uint64_t>(1, env_number("TARNWICK_PROPERTY_SCALE", 1)));
  SCOPED_TRACE("TARNWICK_PROPERTY_SEED=" + std::to_string(seed));
  Generator gen(seed);

  std::vector<Case> cases;
  std::size_t files = 0;
  for (int r = 0; r < REMOVE_CASES * scale; ++r) {
    // Most without NUL bytes, so that their removals are seen to work; the others must fail and
    // change nothing.
    Case c;
    for (int i = 0; i < FILES; ++i) c.files.emplace_back(gen.file(r % 4 == 3));
    files += c.files.size();
    cases.push_back(std::move(c));
  }
  for (int a = 0; a < ADD_CASES * scale; ++a) {
    // Sometimes the first file is not there yet, sometimes the line is already in the second.
    Case c{true,
           static_cast<std::size_t>(gen.pick(0, static_cast<int>(ADD_LINES.size()) - 1)),
           {gen.file(true), gen.file(true)}};
    if (gen.pick(0, 5) == 0) c.files[0].reset();
    if (gen.pick(0, 5) == 0) *c.files[1] += ADD_LINES[c.variant] + "\n";
    files += 2;
    cases.push_back(std::move(c));
  }
  std::cout << "[          ] " << files << " generated key files in " << cases.size()
            << " cases, seed " << seed << "\n";

  Fleet fleet(1);
  const Server& server = fleet[0];
  const fs::path shared = fleet.shared_dir() / "prop";
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const std::string account = "pc" + std::to_string(c);
    fs::create_directories(shared / "in" / account / "k");
    for (std::size_t i = 0; i < cases[c].files.size(); ++i) {
      if (cases[c].files[i])
        spill(shared / "in" / account / "k" / std::to_string(i), *cases[c].files[i]);
    }
    spill(shared / "scripts" / (std::to_string(c) + ".sh"),
          cases[c].add ? executor::add_key_script(account, ADD_LINES[cases[c].variant])
                       : executor::remove_key_script(account, BODY));
  }
  std::vector<std::string> args = {std::to_string(cases.size()), std::to_string(WORKERS),
                                   std::to_string(FILES)};
  args.insert(args.end(), LOCALES.begin(), LOCALES.end());
  server.run(DRIVER, args);

  int wrong = 0;
  const auto report = [&](const std::string& what, const std::string& input,
                          const std::string& expected, const std::string& got,
                          const std::string& err) {
    if (++wrong > 20) return;
    ADD_FAILURE() << what << "\n  input:    " << shown(input) << "\n  expected: " << shown(expected)
                  << "\n  got:      " << shown(got) << "\n  stderr:   " << err;
  };
  int removed = 0;
  int refused = 0;
  for (const std::string& loc : LOCALES) {
    const fs::path out = shared / "out" / loc;
    // Every file and folder left in the homes: each case's own, nothing beside them.
    std::set<std::string> left;
    std::istringstream meta(slurp(out / "meta"));
    for (std::string line; std::getline(meta, line);) {
      const std::size_t space = line.find(' ');
      left.insert(line.substr(0, space));
      const bool folder = line.substr(0, space).ends_with("/k");
      EXPECT_EQ(line.substr(space), folder ? " 5000 700" : " 5000 600") << loc << ": " << line;
    }
    for (std::size_t c = 0; c < cases.size(); ++c) {
      const Case& k = cases[c];
      const std::string account = "pc" + std::to_string(c);
      const std::string where = loc + " case " + std::to_string(c);
      const std::string stdout_text = slurp(out / (std::to_string(c) + ".out"));
      const std::string err = slurp(out / (std::to_string(c) + ".err"));
      const bool ok = stdout_text.find(k.add ? "TARNWICK_OK action=add"
                                             : "TARNWICK_OK action=remove") != std::string::npos;
      std::vector<std::optional<std::string>> expected = k.files;
      if (k.add) {
        EXPECT_TRUE(ok) << where << ": " << err;
        const std::string& line = ADD_LINES[k.variant];
        const std::string first = k.files[0].value_or("");
        if (!holds_line(first, line) && !holds_line(*k.files[1], line)) {
          expected[0] = first + (first.empty() || first.ends_with("\n") ? "" : "\n") + line + "\n";
        }
      } else {
        bool nul = false;
        for (const auto& f : k.files) nul = nul || f->find('\0') != std::string::npos;
        EXPECT_EQ(ok, !nul) << where << ": " << err;
        if (nul) {
          EXPECT_NE(err.find("holds a NUL byte"), std::string::npos) << where << ": " << err;
          ++refused;
        } else {
          for (auto& f : expected) f = without_body(*f);
          ++removed;
        }
      }
      for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string name = account + "/k/" + std::to_string(i);
        const bool there = left.erase(name) == 1;
        const std::string got = there ? slurp(out / "homes" / name) : "(none)";
        const std::string want = expected[i].value_or("(none)");
        if (got != want) {
          report(where + " k/" + std::to_string(i) + (ok ? " (done)" : " (failed)"),
                 k.files[i].value_or("(none)"), want, got, err);
        }
      }
      left.erase(account + "/k");
      left.erase(account);
    }
    EXPECT_TRUE(left.empty()) << loc << ": left beside the key files: " << *left.begin();
  }
  std::cout << "[          ] " << removed << " removals done, " << refused
            << " refused (NUL bytes), " << LOCALES.size() * (cases.size() - REMOVE_CASES * scale)
            << " adds, " << wrong << " wrong files\n";
  EXPECT_EQ(wrong, 0) << "rerun with TARNWICK_PROPERTY_SEED=" << seed;
}

}  // namespace
}  // namespace tarnwick::fleet
