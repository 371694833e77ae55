/*
 * Builds, as text, the bash scripts the executor runs on servers. Constant pieces are joined by
 * concat, and account names, key lines, key bodies and groups enter only through shell_quote. The
 * key scripts wrap the shared key-file pieces between a "set -eu" header holding the quoted
 * parameters and a closing part that prints a TARNWICK_OK marker. Under set -eu, a failing command
 * ends a script before any marker that follows it, which is how the parsers tell a failed run.
 */
#include "executor/scripts.hpp"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "executor/key_file_scripts.hpp"

namespace tarnwick::executor {
namespace {

// The catalogue, line for line as it runs on the servers. Collectors already installed on
// servers and the parsers depend on these exact texts: change nothing without need.

constexpr std::string_view SCAN_FIRST_PART = R"sh(set -eu
. /etc/os-release 2>/dev/null || true
os_ver="${VERSION:-${VERSION_ID:-}}"
# On Debian, /etc/debian_version carries the point release (e.g. 13.5) that
# os-release only reports as a major; pair it with the codename → "13.5 (trixie)".
if [ -r /etc/debian_version ]; then
  dv=$(cat /etc/debian_version 2>/dev/null || echo '')
  case "$dv" in
    [0-9]*) os_ver="$dv${VERSION_CODENAME:+ (${VERSION_CODENAME})}" ;;
  esac
fi
printf 'TARNWICK_FACT os_name %s\n' "${NAME:-unknown}"
printf 'TARNWICK_FACT os_version %s\n' "$os_ver"
printf 'TARNWICK_FACT kernel %s\n' "$(uname -r 2>/dev/null || echo '?')"
printf 'TARNWICK_FACT arch %s\n' "$(uname -m 2>/dev/null || echo '?')"
if [ -f /var/run/reboot-required ]; then printf 'TARNWICK_FACT reboot 1\n'; else printf 'TARNWICK_FACT reboot 0\n'; fi
)sh";

// Runs only where apt-get exists. Updates counts the "Inst" lines of a simulated upgrade, and
// security counts those among them that contain "security" in any case. grep -c exits 1 when it
// counts nothing, so "|| true" keeps set -e from ending the scan. History lines that are blank or
// start with # are skipped.
constexpr std::string_view SCAN_UPDATE_BLOCK = R"sh(if command -v apt-get >/dev/null 2>&1; then
  apt-get update >/dev/null 2>&1 || true
  sim=$(apt-get -s upgrade 2>/dev/null || true)
  u=$(printf '%s\n' "$sim" | grep -c '^Inst' || true)
  sec=$(printf '%s\n' "$sim" | grep '^Inst' | grep -Eic 'security' || true)
  printf 'TARNWICK_FACT updates %s\n' "${u:-0}"
  printf 'TARNWICK_FACT security %s\n' "${sec:-0}"
  last=$(grep -h '^End-Date:' /var/log/apt/history.log 2>/dev/null | tail -1 | sed 's/^End-Date: //')
  printf 'TARNWICK_FACT last_update %s\n' "$last"
fi
if [ -x /etc/cron.daily/tarnwick-stats ]; then printf 'TARNWICK_FACT collector 1\n'; else printf 'TARNWICK_FACT collector 0\n'; fi
if [ -r /var/lib/tarnwick/history.csv ]; then
  while IFS= read -r hl; do
    case "$hl" in ''|\#*) ;; *) printf 'TARNWICK_HIST %s\n' "$hl" ;; esac
  done < /var/lib/tarnwick/history.csv
fi
)sh";

// The account's entry read once: every process a key job starts is time on each server of a
// fill-down, which runs one server after another.
constexpr std::string_view ACCOUNT_ENTRY = R"sh(entry=$(getent passwd "$ACCT" || true)
IFS=: read -r _ _ uid gid _ home _ <<< "$entry"
if [ -z "$home" ]; then echo "no such user: $ACCT" >&2; exit 1; fi
)sh";

// For root, once the key is added, PermitRootLogin is brought to prohibit-password. A drop-in file
// is tried first; if sshd -T still reports another value, the line in the main config is
// rewritten, or appended when there is none. sshd is restarted only when the first reading
// differed.
constexpr std::string_view ADD_KEY_REST = R"sh(add_key_line
if [ "$ACCT" = root ]; then
  WANT=prohibit-password
  cur=$(sshd -T 2>/dev/null | awk '$1=="permitrootlogin"{print $2}')
  if [ "$cur" != "$WANT" ]; then
    mkdir -p /etc/ssh/sshd_config.d
    printf 'PermitRootLogin %s\n' "$WANT" > /etc/ssh/sshd_config.d/00-tarnwick.conf
    cur2=$(sshd -T 2>/dev/null | awk '$1=="permitrootlogin"{print $2}')
    if [ "$cur2" != "$WANT" ]; then
      if grep -qiE '^[[:space:]]*PermitRootLogin' /etc/ssh/sshd_config; then
        sed -ri "s/^[[:space:]]*PermitRootLogin.*/PermitRootLogin $WANT/I" /etc/ssh/sshd_config
      else
        printf 'PermitRootLogin %s\n' "$WANT" >> /etc/ssh/sshd_config
      fi
    fi
    systemctl restart ssh 2>/dev/null || systemctl restart sshd 2>/dev/null || service ssh restart
  fi
fi
printf 'TARNWICK_OK action=add account=%s\n' "$ACCT"
)sh";

constexpr std::string_view REMOVE_KEY_REST = R"sh(remove_key_body
printf 'TARNWICK_OK action=remove account=%s\n' "$ACCT"
)sh";

// Creates the account only when getent finds none, with bash as its shell when present and with
// its password locked. The entry is read afterwards either way, so an existing account gets the
// key as well; created goes into the marker.
constexpr std::string_view CREATE_ACCOUNT_BODY = R"sh(created=0
if ! getent passwd "$ACCT" >/dev/null 2>&1; then
  shell=/bin/sh
  if [ -x /bin/bash ]; then shell=/bin/bash; fi
  useradd -m -s "$shell" "$ACCT"
  passwd -l "$ACCT" >/dev/null 2>&1 || true
  created=1
fi
entry=$(getent passwd "$ACCT" || true)
if [ -z "$entry" ]; then echo "useradd failed for $ACCT" >&2; exit 1; fi
uid=$(printf '%s\n' "$entry" | cut -d: -f3)
home=$(printf '%s\n' "$entry" | cut -d: -f6)
gid=$(printf '%s\n' "$entry" | cut -d: -f4)
)sh";

constexpr std::string_view CREATE_ACCOUNT_REST =
    R"sh(add_key_line
printf 'TARNWICK_OK action=useradd account=%s uid=%s created=%s\n' "$ACCT" "$uid" "$created"
)sh";

// The home is taken without trailing slashes, so that rm never follows a home that is a link.
// Mount points are compared as the mount table writes them (space, tab, line feed and
// backslash as octal escapes) with the home's links resolved: a directory mounted at or inside
// the home, also from the same file system (a bind mount, which rm's --one-file-system cannot
// tell), refuses the delete before anything changes. One mounted after the check on another
// file system is still skipped by rm, and the job then fails with rm's report.
constexpr std::string_view DELETE_ACCOUNT_BODY =
    R"sh(refuse() { printf 'TARNWICK_OK action=userdel account=%s refused=%s\n' "$ACCT" "$1"; exit 0; }
unsafe() {
  case "$1" in
    ''|/|/root|/home|/var/*|/usr/*|/etc/*|/bin/*|/sbin/*|/lib/*|/boot/*|/dev/*|/proc/*|/sys/*) return 0 ;;
  esac
  return 1
}
entry=$(getent passwd "$ACCT" || true)
[ -n "$entry" ] || refuse no_such_user
uid=$(printf '%s\n' "$entry" | cut -d: -f3)
gid=$(printf '%s\n' "$entry" | cut -d: -f4)
home=$(printf '%s\n' "$entry" | cut -d: -f6)
[ "$uid" -ge 1000 ] || refuse system_account
bare=$home
while [ "${#bare}" -gt 1 ] && [ "${bare%/}" != "$bare" ]; do bare=${bare%/}; done
if unsafe "$bare"; then refuse unsafe_home; fi
if [ -d "$home" ]; then
  owner=$(stat -c %u "$home" 2>/dev/null || echo -1)
  [ "$owner" = "$uid" ] || refuse home_not_owned
fi
rc=0
has_key_lines || rc=$?
[ "$rc" != 0 ] || refuse keys_present
[ "$rc" = 1 ] || refuse keys_unknown
if pgrep -u "$ACCT" >/dev/null 2>&1; then refuse user_busy; fi
if [ -e "$home" ]; then
  real=$(realpath -e -- "$home" 2>/dev/null || true)
  [ -n "$real" ] && [ -r /proc/self/mountinfo ] || refuse mounts_unknown
  enc=${real//\\/\\134}; enc=${enc// /\\040}; enc=${enc//$'\t'/\\011}; enc=${enc//$'\n'/\\012}
  while IFS=' ' read -r _ _ _ _ mp _; do
    case "$mp" in "$enc"|"$enc"/*) refuse home_has_mount ;; esac
  done < /proc/self/mountinfo
fi
crontab -r -u "$ACCT" >/dev/null 2>&1 || true
userdel "$ACCT"
if [ -d "$home" ] && ! gone=$(rm -rf --one-file-system -- "$bare" 2>&1); then
  printf '%s was deleted, but its home %s was not removed completely:\n%s\n' "$ACCT" "$home" "$gone" >&2
  exit 1
fi
rm -f "/var/mail/$ACCT" "/var/spool/mail/$ACCT" 2>/dev/null || true
printf 'TARNWICK_OK action=userdel account=%s\n' "$ACCT"
)sh";

// The three angle-bracketed slots are filled by group_script.
constexpr std::string_view GROUP_SCRIPT = R"sh(set -eu
ACCT=<quoted account>
GRP=<quoted group>
gpasswd <flag> "$ACCT" "$GRP"
printf 'TARNWICK_GROUPS %s\n' "$(id -nG "$ACCT" 2>/dev/null || true)"
echo TARNWICK_GROUP_OK
)sh";

// The marker is printed before anything else. The reboot then runs detached under nohup after a 2
// s sleep, so the script exits 0 before the machine goes down; it tries systemctl, then shutdown,
// then reboot.
constexpr std::string_view REBOOT_SCRIPT = R"sh(set -eu
printf 'TARNWICK_OK action=reboot host=%s\n' "$(hostname 2>/dev/null || echo '?')"
nohup sh -c 'sleep 2; systemctl reboot || shutdown -r now || reboot' </dev/null >/dev/null 2>&1 &
exit 0
)sh";

// Prints one tab-separated row for each account of uid 0 or 1000 and up. Directories under /home
// that no passwd home claims, compared without trailing slashes, are printed as orphans. Size
// stays 0 where the directory is not measurable, mtime is 0 when stat fails, and busy means some
// process runs as that uid. du -x stays on one file system.
constexpr std::string_view HOMES_SCRIPT = R"sh(set -eu
# Sizes are measured as root: du only walks a directory that no account can make lead
# elsewhere (not a link itself, every directory above it root's and writable by root alone).
measurable() {
  case "$1" in /*) ;; *) return 1 ;; esac
  [ -d "$1" ] && [ ! -L "$1" ] || return 1
  up=$(cd -P -- "${1%/*}/" 2>/dev/null && pwd) || return 1
  while :; do
    st=$(stat -c '%u %a' -- "$up" 2>/dev/null) || return 1
    [ "${st% *}" = 0 ] && [ $((0${st#* } & 022)) -eq 0 ] || return 1
    [ "$up" = / ] && return 0
    up=${up%/*}
    up=${up:-/}
  done
}
# Without trailing slashes, through which a path would resolve a final link.
bare() {
  p=$1
  while [ "${#p}" -gt 1 ] && [ "${p%/}" != "$p" ]; do p=${p%/}; done
  printf '%s' "$p"
}
getent passwd | while IFS=: read -r acct _ uid _ _ home _; do
  if [ "$uid" -eq 0 ] || [ "$uid" -ge 1000 ]; then
    ex=0; sz=0; mt=0; busy=0
    if [ -d "$home" ]; then
      ex=1
      h=$(bare "$home")
      if measurable "$h"; then sz=$(du -skx -- "$h" 2>/dev/null | cut -f1 || true); fi
      mt=$(stat -c %Y -- "$h" 2>/dev/null || echo 0)
    fi
    if pgrep -u "$uid" >/dev/null 2>&1; then busy=1; fi
    printf 'TARNWICK_HOME %s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$acct" "$uid" "$home" "$ex" "${sz:-0}" "${mt:-0}" "$busy"
  fi
done
claimed=$(getent passwd | cut -d: -f6 | while IFS= read -r c; do bare "$c"; echo; done)
for d in /home/*; do
  [ -d "$d" ] || continue
  if ! printf '%s\n' "$claimed" | grep -qxF -- "$d"; then
    osz=0
    if measurable "$d"; then osz=$(du -skx -- "$d" 2>/dev/null | cut -f1 || true); fi
    omt=$(stat -c %Y -- "$d" 2>/dev/null || echo 0)
    printf 'TARNWICK_ORPHAN %s\t%s\t%s\n' "$d" "${osz:-0}" "${omt:-0}"
  fi
done
printf 'TARNWICK_HOMES_DONE\n'
)sh";

// The quoted heredoc delimiter keeps every $ and backquote of the collector text literal, so they
// expand when cron runs the file rather than at install. The text must hold no line equal to the
// delimiter.
constexpr std::string_view COLLECTOR_WRAPPER_FIRST = R"sh(set -eu
install -d -m 700 /var/lib/tarnwick
cat > /etc/cron.daily/tarnwick-stats <<'TARNWICK_COLLECTOR_EOF'
)sh";

// Keeps one line per day: any earlier line for today is dropped, the fresh one is appended, and
// only the last 400 lines are kept. grep exits 1 when it writes nothing, for example when the file
// holds only today's line, and that is not an error; an exit above 1 ends the run before the spool
// is rewritten.
constexpr std::string_view COLLECTOR_TEXT = R"sh(#!/bin/sh
# tarnwick-stats v1 — daily patch-state sampler for tarnwick history.
# Appends "date,security,updates,reboot" to the spool, one line per day.
set -eu
dir=/var/lib/tarnwick
file="$dir/history.csv"
mkdir -p "$dir"
d=$(date +%F)
sec=0
upd=0
if command -v apt-get >/dev/null 2>&1; then
  apt-get update >/dev/null 2>&1 || true
  sim=$(apt-get -s upgrade 2>/dev/null || true)
  upd=$(printf '%s\n' "$sim" | grep -c '^Inst' || true)
  sec=$(printf '%s\n' "$sim" | grep '^Inst' | grep -Eic 'security' || true)
fi
rb=0
[ -f /var/run/reboot-required ] && rb=1
tmp=$(mktemp)
rc=0
if [ -f "$file" ]; then LC_ALL=C grep -a -v "^$d," "$file" > "$tmp" || rc=$?; fi
if [ "$rc" -gt 1 ]; then rm -f "$tmp"; exit 1; fi
printf '%s,%s,%s,%s\n' "$d" "$sec" "$upd" "$rb" >> "$tmp"
tail -n 400 "$tmp" > "$file"
rm -f "$tmp"
chmod 600 "$file"
)sh";

// The executable bit lets cron.daily run the file, and it is also what the scan's collector fact
// tests with -x.
constexpr std::string_view COLLECTOR_WRAPPER_LAST = R"sh(TARNWICK_COLLECTOR_EOF
chmod 755 /etc/cron.daily/tarnwick-stats
echo TARNWICK_INSTALLED
)sh";

// A spool that is not there has nothing to clear; one that cannot be emptied (a read-only
// file system) ends the script before its marker, so the server counts as failed.
constexpr std::string_view SPOOL_CLEAR_SCRIPT = R"sh(set -eu
spool=/var/lib/tarnwick/history.csv
if [ -e "$spool" ]; then : > "$spool"; fi
echo TARNWICK_CLEARED
)sh";

// Reserves the total size once before appending the parts.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string_view p : parts) out.append(p);
  return out;
}

// "set -eu", "umask 077" and the two quoted parameters of the add-key and create scripts.
std::string account_key_prefix(std::string_view account, std::string_view key_line) {
  // umask 077 applies to whatever the script and the programs it starts create, unless they set
  // modes themselves.
  return concat({"set -eu\numask 077\nACCT=", shell_quote(account),
                 "\nKEY_LINE=", shell_quote(key_line), "\n"});
}

}  // namespace

// Wraps the value in single quotes and turns each ' into '\'' (close, escaped quote, reopen): it's
// becomes 'it'\''s', and an empty value becomes ''.
std::string shell_quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('\'');
  for (char c : value) {
    if (c == '\'') {
      out.append("'\\''");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

// Gives "algo body", plus " comment" only when there is a comment, so there is never a trailing
// space.
std::string key_line_of(const store::KeyringKey& key) {
  std::string line = concat({key.algo, " ", key.body});
  if (!key.comment.empty()) line.append(" ").append(key.comment);
  return line;
}

// With full, the apt update block sits between the OS facts and the key scan.
std::string scan_script(bool full) {
  return concat(
      {SCAN_FIRST_PART, full ? SCAN_UPDATE_BLOCK : std::string_view(), key_files::scan_part()});
}

std::string add_key_script(std::string_view account, std::string_view key_line) {
  return concat(
      {account_key_prefix(account, key_line), ACCOUNT_ENTRY, key_files::add_part(), ADD_KEY_REST});
}

std::string remove_key_script(std::string_view account, std::string_view key_body) {
  // Unlike add, there is no umask line; BODY is the key body alone, which remove_key_body matches.
  return concat({"set -eu\nACCT=", shell_quote(account), "\nBODY=", shell_quote(key_body), "\n",
                 ACCOUNT_ENTRY, key_files::remove_part(), REMOVE_KEY_REST});
}

std::string create_account_script(std::string_view account, std::string_view key_line) {
  // The account body takes the place of ACCOUNT_ENTRY because the account may exist only after
  // useradd; it sets uid, gid and home itself before add_key_line runs.
  return concat({account_key_prefix(account, key_line), CREATE_ACCOUNT_BODY, key_files::add_part(),
                 CREATE_ACCOUNT_REST});
}

std::string delete_account_script(std::string_view account) {
  // keys_part comes first so that has_key_lines is defined before the body calls it; the body sets
  // uid and home, which has_key_lines reads, before that call.
  return concat({"set -eu\nACCT=", shell_quote(account), "\n", key_files::keys_part(),
                 DELETE_ACCOUNT_BODY});
}

std::string group_script(std::string_view account, std::string_view group, bool add) {
  std::string out;
  std::string_view rest = GROUP_SCRIPT;
  const std::string_view slots[] = {"<quoted account>", "<quoted group>", "<flag>"};
  const std::string values[] = {shell_quote(account), shell_quote(group), add ? "-a" : "-d"};
  // Each slot occurs once, in this order; values are never scanned again.
  for (std::size_t i = 0; i < 3; ++i) {
    // For account deploy, group adm and add set, the result holds ACCT='deploy', GRP='adm' and
    // gpasswd -a "$ACCT" "$GRP".
    const std::size_t at = rest.find(slots[i]);
    out.append(rest.substr(0, at)).append(values[i]);
    rest.remove_prefix(at + slots[i].size());
  }
  out.append(rest);
  return out;
}

std::string reboot_script() { return std::string(REBOOT_SCRIPT); }

std::string homes_script() { return std::string(HOMES_SCRIPT); }

// The collector text lies between the heredoc opening of the first wrapper and the delimiter line
// of the last.
std::string collector_install_script() {
  return concat({COLLECTOR_WRAPPER_FIRST, COLLECTOR_TEXT, COLLECTOR_WRAPPER_LAST});
}

std::string spool_clear_script() { return std::string(SPOOL_CLEAR_SCRIPT); }

}  // namespace tarnwick::executor
