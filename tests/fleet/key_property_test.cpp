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
#include <random>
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
// Files per removal run (AuthorizedKeysFile lists them all), runs of each kind per worker.
constexpr int BATCH = 60;
constexpr int REMOVE_RUNS = 8;
constexpr int ADD_CASES = 70;
// Accounts working at once, one per worker.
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
    const int key_at = pick(-1, lines);  // the key's own line: none, first, middle or last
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

// Runs inside the server as root. Each worker w is account prop<w>; its removal runs use
// AuthorizedKeysFile p/0 ... p/<BATCH-1>, its adds a/first a/second (one sshd_config each
// phase). Results go to out/<locale>/, beside the copies of the files: "ok" or "failed", the
// files' owner and mode, and what else the folder holds.
constexpr const char* DRIVER = R"sh(set -eu
S=/var/lib/fleet-shared/prop
B=$1 WORKERS=$2
shift 2
conf() {
  sed -i '/^AuthorizedKeysFile/d' /etc/ssh/sshd_config
  printf 'AuthorizedKeysFile %s\n' "$1" >> /etc/ssh/sshd_config
}
removes() {
  local w=$1 loc=$2 r h=/home/prop$1 o
  for r in "$S"/rm/"$w"/*; do
    r=${r##*/} o=$S/out/$loc/rm/$w/$r
    mkdir -p "$o"
    rm -rf "$h/p"
    install -d -m 700 -o "prop$w" -g "prop$w" "$h/p"
    cp "$S/rm/$w/$r"/* "$h/p/"
    chown "prop$w:" "$h"/p/*
    chmod 600 "$h"/p/*
    if LC_ALL=$loc LANG=$loc bash "$S/remove-$w.sh" > "$o.out" 2> "$o.err" &&
      grep -q '^TARNWICK_OK action=remove' "$o.out"; then echo ok > "$o.result"; else echo failed > "$o.result"; fi
    cp "$h"/p/* "$o/"
    stat -c '%n %U %a' "$h"/p/* | sed "s|^$h/p/||" > "$o.meta"
    ls -A "$h/p" > "$o.ls"
  done
}
adds() {
  local w=$1 loc=$2 c h=/home/prop$1 o v
  for c in "$S"/add/"$w"/*; do
    c=${c##*/} o=$S/out/$loc/add/$w/$c
    mkdir -p "$o"
    rm -rf "$h/a"
    install -d -m 700 -o "prop$w" -g "prop$w" "$h/a"
    for f in first second; do
      if [ -e "$S/add/$w/$c/$f" ]; then
        cp "$S/add/$w/$c/$f" "$h/a/$f"
        chown "prop$w:" "$h/a/$f"
        chmod 600 "$h/a/$f"
      fi
    done
    v=$(cat "$S/add/$w/$c/variant")
    if LC_ALL=$loc LANG=$loc bash "$S/add-$w-$v.sh" > "$o.out" 2> "$o.err" &&
      grep -q '^TARNWICK_OK action=add' "$o.out"; then echo ok > "$o.result"; else echo failed > "$o.result"; fi
    for f in first second; do
      if [ -e "$h/a/$f" ]; then cp "$h/a/$f" "$o/$f"; fi
    done
    stat -c '%n %U %a' "$h"/a/* | sed "s|^$h/a/||" > "$o.meta"
    ls -A "$h/a" > "$o.ls"
  done
}
list=
for i in $(seq 0 $((B - 1))); do list="$list p/$i"; done
conf "$list"
for loc in "$@"; do
  for w in $(seq 1 "$WORKERS"); do removes "$w" "$loc" & done
  wait
done
conf "a/first a/second"
for loc in "$@"; do
  for w in $(seq 1 "$WORKERS"); do adds "$w" "$loc" & done
  wait
done
)sh";

class FleetKeyProperty : public FleetTest {};

TEST_F(FleetKeyProperty, ScriptsKeepEveryByteTheyWereNotAskedToChange) {
  const std::uint64_t seed = env_number("TARNWICK_PROPERTY_SEED", DEFAULT_SEED);
  const int scale =
      static_cast<int>(std::max<std::uint64_t>(1, env_number("TARNWICK_PROPERTY_SCALE", 1)));
  SCOPED_TRACE("TARNWICK_PROPERTY_SEED=" + std::to_string(seed));
  Generator gen(seed);

  Fleet fleet(1);
  const Server& server = fleet[0];
  const fs::path shared = fleet.shared_dir() / "prop";
  for (int w = 1; w <= WORKERS; ++w) server.add_account({.name = "prop" + std::to_string(w)});

  // Inputs: rm/<w>/<run>/<i> and add/<w>/<case>/{first,second,variant}; the scripts per worker.
  std::vector<std::vector<std::vector<std::string>>> removals(WORKERS + 1);
  std::vector<std::vector<std::vector<std::string>>> additions(WORKERS + 1);
  std::vector<std::vector<int>> variants(WORKERS + 1);
  std::size_t files = 0;
  for (int w = 1; w <= WORKERS; ++w) {
    const std::string account = "prop" + std::to_string(w);
    spill(shared / ("remove-" + std::to_string(w) + ".sh"),
          executor::remove_key_script(account, BODY));
    for (std::size_t v = 0; v < ADD_LINES.size(); ++v) {
      spill(shared / ("add-" + std::to_string(w) + "-" + std::to_string(v) + ".sh"),
            executor::add_key_script(account, ADD_LINES[v]));
    }
    for (int r = 0; r < REMOVE_RUNS * scale; ++r) {
      // Most runs without NUL bytes, so that their removals are seen to work; the others must
      // fail and change nothing.
      const bool nul = r % 4 == 3;
      std::vector<std::string> batch;
      for (int i = 0; i < BATCH; ++i) {
        batch.push_back(gen.file(nul));
        spill(shared / "rm" / std::to_string(w) / std::to_string(r) / std::to_string(i),
              batch.back());
      }
      files += batch.size();
      removals[w].push_back(std::move(batch));
    }
    for (int c = 0; c < ADD_CASES * scale; ++c) {
      const fs::path dir = shared / "add" / std::to_string(w) / std::to_string(c);
      std::vector<std::string> pair = {gen.file(true), gen.file(true)};
      // Sometimes the first file is not there yet, sometimes the key is already in the second.
      const bool first_missing = gen.pick(0, 5) == 0;
      const int v = gen.pick(0, static_cast<int>(ADD_LINES.size()) - 1);
      if (gen.pick(0, 5) == 0) pair[1] += ADD_LINES[static_cast<std::size_t>(v)] + "\n";
      if (first_missing) pair[0] = "-";
      if (!first_missing) spill(dir / "first", pair[0]);
      spill(dir / "second", pair[1]);
      spill(dir / "variant", std::to_string(v));
      files += 2;
      variants[w].push_back(v);
      additions[w].push_back(std::move(pair));
    }
  }
  std::cout << "[          ] " << files << " generated key files, seed " << seed << "\n";

  std::vector<std::string> args = {std::to_string(BATCH), std::to_string(WORKERS)};
  args.insert(args.end(), LOCALES.begin(), LOCALES.end());
  server.run(DRIVER, args);

  int failures = 0;
  const auto report = [&](const std::string& what, const std::string& input,
                          const std::string& expected, const std::string& got,
                          const std::string& err) {
    if (++failures > 20) return;
    ADD_FAILURE() << what << "\n  input:    " << shown(input) << "\n  expected: " << shown(expected)
                  << "\n  got:      " << shown(got) << "\n  stderr:   " << err;
  };
  int removed_ok = 0;
  int removed_failed = 0;
  int added = 0;
  for (const std::string& loc : LOCALES) {
    for (int w = 1; w <= WORKERS; ++w) {
      for (std::size_t r = 0; r < removals[w].size(); ++r) {
        const fs::path out = shared / "out" / loc / "rm" / std::to_string(w) / std::to_string(r);
        const std::string base = out.string();
        const std::string result = slurp(base + ".result");
        const std::string err = slurp(base + ".err");
        const auto& batch = removals[w][r];
        bool has_nul = false;
        for (const std::string& f : batch) has_nul = has_nul || f.find('\0') != std::string::npos;
        const std::string where =
            loc + " removal run " + std::to_string(w) + "/" + std::to_string(r);
        if (has_nul) {
          EXPECT_EQ(result, "failed\n") << where;
          EXPECT_NE(err.find("holds a NUL byte"), std::string::npos) << where << ": " << err;
          ++removed_failed;
        } else {
          EXPECT_EQ(result, "ok\n") << where << ": " << err;
          ++removed_ok;
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
          const std::string name = std::to_string(i);
          const std::string got = slurp(out / name);
          const std::string expected = result == "ok\n" ? without_body(batch[i]) : batch[i];
          if (got != expected) {
            report(where + " file " + name + " (" + result.substr(0, result.size() - 1) + ")",
                   batch[i], expected, got, err);
          }
        }
        std::istringstream metas(slurp(base + ".meta"));
        for (std::string line; std::getline(metas, line);) {
          EXPECT_TRUE(line.ends_with(" prop" + std::to_string(w) + " 600"))
              << where << ": " << line;
        }
        const std::string listing = slurp(base + ".ls");
        EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), static_cast<long>(batch.size()))
            << where << ": " << listing;
      }
      for (std::size_t c = 0; c < additions[w].size(); ++c) {
        const fs::path out = shared / "out" / loc / "add" / std::to_string(w) / std::to_string(c);
        const std::string base = out.string();
        const std::string where = loc + " add case " + std::to_string(w) + "/" + std::to_string(c);
        const std::string err = slurp(base + ".err");
        EXPECT_EQ(slurp(base + ".result"), "ok\n") << where << ": " << err;
        const auto& pair = additions[w][c];
        const std::string& line = ADD_LINES[static_cast<std::size_t>(variants[w][c])];
        const bool missing = pair[0] == "-";
        const std::string first = missing ? "" : pair[0];
        std::string expected = first;
        if (!holds_line(first, line) && !holds_line(pair[1], line)) {
          expected += (first.empty() || first.ends_with("\n") ? "" : "\n") + line + "\n";
        }
        const std::string got = fs::exists(out / "first") ? slurp(out / "first") : "-";
        if (got != (missing && expected.empty() ? "-" : expected)) {
          report(where + " first file", first, expected, got, err);
        }
        if (slurp(out / "second") != pair[1]) {
          report(where + " second file", pair[1], pair[1], slurp(out / "second"), err);
        }
        std::istringstream metas(slurp(base + ".meta"));
        for (std::string meta; std::getline(metas, meta);) {
          EXPECT_TRUE(meta.ends_with(" prop" + std::to_string(w) + " 600"))
              << where << ": " << meta;
        }
        ++added;
      }
    }
  }
  std::cout << "[          ] " << removed_ok << " removal runs done, " << removed_failed
            << " refused (NUL bytes), " << added << " adds, " << failures << " wrong files\n";
  EXPECT_EQ(failures, 0) << "rerun with TARNWICK_PROPERTY_SEED=" << seed;
}

}  // namespace
}  // namespace tarnwick::fleet
