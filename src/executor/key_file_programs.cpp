#include <string_view>

#include "executor/key_file_scripts.hpp"

namespace tarnwick::executor::key_files {

// Every program here sits between single quotes in the scripts: none may hold one.

// The scan's reader, run as the account: for each file "ok" and its bytes, "absent", "unsure"
// (whether it is there cannot be seen) or "bad" (there, but not a regular file, holding a NUL
// byte or more than MAX - 1 bytes), each ended by a NUL byte; then "end". Only a regular file is
// opened; one swapped for a FIFO after the test blocks the open until the scan's deadline.
const std::string_view READER_PROGRAM = R"sh(export LC_ALL=C
m=$1
shift
for f in "$@"; do
  if [ ! -e "$f" ]; then
    d=$f s=absent
    if [ -L "$d" ]; then d=$(readlink -m -- "$d") || s=unsure; fi
    d=${d%/*}
    while [ "$s" = absent ] && [ -n "$d" ]; do
      if [ -e "$d" ]; then [ -x "$d" ] || s=unsure; break; fi
      [ ! -L "$d" ] || s=unsure
      d=${d%/*}
    done
    printf "%s\0" "$s"
    continue
  fi
  if [ ! -f "$f" ] || ! { exec 3< "$f"; } 2>/dev/null; then printf "bad\0"; continue; fi
  c=
  if [ ! -f /dev/fd/3 ] || IFS= read -r -d "" -n "$m" -u 3 c; then printf "bad\0"; else printf "ok\0%s\0" "$c"; fi
  exec 3<&-
done
printf "end\0")sh";

// add_line LINE APPEND NEWMODE INHOME FIRST OTHERS...: exits 0 when a file holds LINE as a whole
// line; else, with APPEND 1, appends it to FIRST on a line of its own (a last line without a line
// feed gets one first) and exits 0; with APPEND 0 exits 1. A new FIRST gets mode NEWMODE; with
// INHOME 1 its folder is made when missing, a .ssh folder is set to 700 and FIRST to NEWMODE.
// Exits 2 with the reason on standard error when FIRST cannot be checked or written. Nothing is
// rewritten: the line is appended in one write.
const std::string_view ADD_PROGRAM = R"sh(set -u
export LC_ALL=C
line=$1 append=$2 newmode=$3 inhome=$4
shift 4
first=$1
cap=16777216
printf -v nl "\n"
fail() { printf "%s\n" "$*" >&2; exit 2; }
# Whether $1 is there: 0 yes, 1 no, 2 cannot be told (why in unseen).
there() {
  local d=$1
  if [ -e "$d" ]; then return 0; fi
  if [ -L "$d" ]; then d=$(readlink -m -- "$d") || { unseen="cannot follow $1"; return 2; }; fi
  d=${d%/*}
  while [ -n "$d" ]; do
    if [ -e "$d" ]; then
      [ -x "$d" ] || { unseen="cannot look into $d"; return 2; }
      return 1
    fi
    [ ! -L "$d" ] || { unseen="cannot follow $d"; return 2; }
    d=${d%/*}
  done
  return 1
}
last=
for f in "$@"; do
  must=
  if [ "$append" = 1 ] && [ "$f" = "$first" ]; then must=1; fi
  rc=0
  there "$f" || rc=$?
  [ "$rc" != 2 ] || [ -z "$must" ] || fail "$unseen"
  [ "$rc" = 0 ] || continue
  if [ ! -f "$f" ]; then [ -z "$must" ] || fail "$f is not a regular file"; continue; fi
  if ! { exec {fd}< "$f"; } 2>/dev/null; then [ -z "$must" ] || fail "cannot read $f"; continue; fi
  if [ ! -f /dev/fd/$fd ]; then [ -z "$must" ] || fail "$f is not a regular file"; continue; fi
  data=
  if IFS= read -r -d "" -n $((cap + 1)) -u $fd data; then
    rc=0
    grep -a -qxF -e "$line" /dev/fd/$fd 2>/dev/null || rc=$?
    [ "$rc" != 0 ] || exit 0
    [ "$rc" = 1 ] || [ -z "$must" ] || fail "cannot read $f"
    if [ -n "$must" ]; then
      last=$(tail -c 1 /dev/fd/$fd | od -An -tx1) || fail "cannot read $f"
      last=${last// /}
    fi
  else
    case "$nl$data$nl" in *"$nl$line$nl"*) exit 0 ;; esac
    if [ -n "$must" ] && [ -n "$data" ]; then last=x; [ "${data: -1}" != "$nl" ] || last=0a; fi
  fi
  exec {fd}<&-
done
[ "$append" = 1 ] || exit 1
d=${first%/*}
if [ "$inhome" = 1 ] && [ ! -e "$d" ] && [ ! -L "$d" ]; then
  mkdir -p -m 700 -- "$d" 2>/dev/null || fail "cannot create $d"
fi
if [ "$inhome" = 1 ] && [ "${d##*/}" = .ssh ]; then chmod 700 -- "$d" 2>/dev/null || true; fi
new=1 rc=0
there "$first" || rc=$?
[ "$rc" != 2 ] || fail "$unseen"
if [ "$rc" = 0 ]; then
  [ -f "$first" ] || fail "$first is not a regular file"
  new=0
fi
{ exec {fd}>> "$first"; } 2>/dev/null || fail "cannot write to $first"
[ -f /dev/fd/$fd ] || fail "$first is not a regular file"
if [ "$new" = 1 ]; then
  chmod "$newmode" /dev/fd/$fd 2>/dev/null || fail "cannot set the mode of $first"
elif [ "$inhome" = 1 ]; then
  chmod "$newmode" /dev/fd/$fd 2>/dev/null || true
fi
sep=
if [ -n "$last" ] && [ "$last" != 0a ]; then sep=$nl; fi
printf "%s%s\n" "$sep" "$line" >&$fd 2>/dev/null || fail "cannot write to $first"
exit 0)sh";

// remove_lines BODY check|apply FILES...: every file that is there must be a regular file of at
// most 16 MiB without a NUL byte, else it fails before any change. With apply, each file holding
// BODY is rewritten without the lines (line feed included) that hold it: the new file is written
// beside the old one with its mode (and owner, as root), read back and checked to be exactly the
// old lines less the removed ones, and renamed over the old one only while that is still the file
// read (same inode, same bytes). Lines the owner appends meanwhile are taken in; any other change
// makes it try again, six times in all, then fail. What the owner still appends to the old file
// through the rename is carried over to the new one; any other change to it puts it back.
const std::string_view REMOVE_PROGRAM = R"sh(set -u
export LC_ALL=C
body=$1 phase=$2
shift 2
cap=16777216
printf -v nl "\n"
tmps=() settling= msg=
renamed=() rfd=() rdata=()
trap "[ \${#tmps[@]} = 0 ] || rm -f -- \"\${tmps[@]}\"" EXIT
trap "exit 1" TERM INT HUP
fail() {
  [ -n "$msg" ] || msg="$*"
  [ -n "$settling" ] || settle
  printf "%s\n" "$msg" >&2
  exit 1
}
there() {
  local d=$1
  if [ -e "$d" ]; then return 0; fi
  if [ -L "$d" ]; then d=$(readlink -m -- "$d") || fail "cannot follow $1"; fi
  d=${d%/*}
  while [ -n "$d" ]; do
    if [ -e "$d" ]; then [ -x "$d" ] || fail "cannot look into $d"; return 1; fi
    [ ! -L "$d" ] || fail "cannot follow $d"
    d=${d%/*}
  done
  return 1
}
# lines_of TEXT NAME [FILE]: the lines of TEXT, each with its line feed, into L. Split from FILE
# when it still holds TEXT (no copy of a large text is made), else from TEXT itself.
lines_of() {
  local n joined
  if [ -n "${3:-}" ]; then
    mapfile L < "$3"
    printf -v joined %s "${L[@]}"
    [ "$joined" != "$1" ] || return 0
  fi
  mapfile L <<< "$1"
  n=${#L[@]}
  if [ -z "$1" ] || [ "${1: -1}" = "$nl" ]; then unset "L[n-1]"; else L[n-1]=${L[n-1]%"$nl"}; fi
  printf -v joined %s "${L[@]}"
  [ "$joined" == "$1" ] || fail "cannot split $2 into lines: not rewritten"
}
open_regular() {
  [ -f "$1" ] || fail "$1 is not a regular file: not rewritten"
  { exec {fd}< "$1"; } 2>/dev/null || fail "cannot read $1"
  [ -f /dev/fd/$fd ] || fail "$1 is not a regular file: not rewritten"
}
read_whole() {
  data=
  if IFS= read -r -d "" -n $((cap + 1)) -u "$1" data; then
    [ ${#data} -le $cap ] || fail "$2 is larger than $cap bytes: not rewritten"
    fail "$2 holds a NUL byte: not rewritten"
  fi
}
# What became of the file at $1 since $3 was read from it (open on fd $2), into state: "same",
# "grown" (only appended to: the new bytes in tail) or "changed".
since() {
  local now c rc=0
  state=changed tail=
  [ "$1" -ef /dev/fd/$2 ] || return 0
  { exec {c}< "$1"; } 2>/dev/null || return 0
  IFS= read -r -d "" -n $((cap + 1)) -u $c now || rc=$?
  exec {c}<&-
  [ "$rc" != 0 ] || return 0
  if [ "$now" == "$3" ]; then
    state=same
  elif [ ${#now} -gt ${#3} ] && [ "${now:0:${#3}}" == "$3" ]; then
    state=grown tail=${now:${#3}}
  fi
}
new_tmp() {
  local rc=0
  tmp=${1%/*}/.tarnwick-$$-$RANDOM$RANDOM
  set -C
  { : > "$tmp"; } 2>/dev/null || rc=1
  set +C
  [ "$rc" = 0 ] || fail "cannot write beside $1: not rewritten"
  tmps+=("$tmp")
}
# The owner may still write to a replaced file through a descriptor opened before the rename:
# what is appended there is carried over to the new file; any other change puts the old file
# back as its owner left it.
settle() {
  settling=1
  local round k fd real now rc size keep=("${!renamed[@]}") next
  for round in 1 2 3 4 5; do
    [ ${#keep[@]} -gt 0 ] || return 0
    sleep 0.05
    next=()
    for k in "${keep[@]}"; do
      fd=${rfd[k]} real=${renamed[k]}
      exec {c}< /dev/fd/$fd
      rc=0 now=
      IFS= read -r -d "" -n $((cap + 1)) -u $c now || rc=$?
      exec {c}<&-
      [ "$rc" = 0 ] || [ "$now" != "${rdata[k]}" ] || continue
      if [ "${now:0:${#rdata[k]}}" == "${rdata[k]}" ] && [ ${#now} -ge ${#rdata[k]} ]; then
        if [ "$rc" != 0 ]; then
          printf %s "${now:${#rdata[k]}}" >> "$real" && rdata[k]=$now && next+=("$k") && continue
        else
          size=$(stat -L -c %s /dev/fd/$fd) &&
            tail -c +$((${#rdata[k]} + 1)) /dev/fd/$fd | head -c $((size - ${#rdata[k]})) >> "$real" &&
            continue
        fi
        msg="cannot carry over to $real what was appended to it meanwhile"
      else
        new_tmp "$real"
        if cat /dev/fd/$fd > "$tmp" && chmod --reference=/dev/fd/$fd -- "$tmp" &&
          { [ "$EUID" != 0 ] || chown --reference=/dev/fd/$fd -- "$tmp"; } && mv -fT -- "$tmp" "$real"; then
          msg="$real changed while it was rewritten: left as its owner wrote it"
        else
          msg="$real changed while it was rewritten"
        fi
      fi
    done
    keep=("${next[@]}")
  done
}
todo=()
for f in "$@"; do
  there "$f" || continue
  open_regular "$f"
  read_whole "$fd" "$f"
  exec {fd}<&-
  case $data in *"$body"*) ;; *) continue ;; esac
  real=$f
  if [ -L "$f" ]; then real=$(readlink -e -- "$f") || fail "cannot follow $f"; fi
  todo+=("$real")
done
[ "$phase" = apply ] || exit 0
for try in 1 2 3 4 5 6; do
  [ ${#todo[@]} -gt 0 ] || break
  if [ "$try" -gt 1 ]; then sleep 0.0$((RANDOM % 9 + 1)); fi
  fds=() paths=() here=()
  for real in "${todo[@]}"; do
    there "$real" || continue
    open_regular "$real"
    here+=("$real") fds+=("$fd") paths+=("/dev/fd/$fd")
  done
  todo=("${here[@]}")
  [ ${#todo[@]} -gt 0 ] || break
  mapfile -t sts < <(stat -L -c "%a %u %g" -- "${paths[@]}" 2>/dev/null)
  [ ${#sts[@]} = ${#todo[@]} ] || fail "cannot read ${todo[0]}"
  again=()
  for k in "${!todo[@]}"; do
    real=${todo[k]} fd=${fds[k]}
    read_whole "$fd" "$real"
    lines_of "$data" "$real" /dev/fd/$fd
    old=("${L[@]}") kept=()
    for l in "${old[@]}"; do
      case $l in *"$body"*) ;; *) kept+=("$l") ;; esac
    done
    if [ ${#kept[@]} -eq ${#old[@]} ]; then exec {fd}<&-; continue; fi
    printf -v new %s "${kept[@]}"
    read -r mode owner group <<< "${sts[k]}"
    printf -v um %o $((0777 & ~8#$mode))
    umask "$um"
    new_tmp "$real"
    printf %s "$new" > "$tmp" 2>/dev/null || fail "cannot write beside $real: not rewritten"
    got=
    IFS= read -r -d "" -n $((cap + 1)) got < "$tmp"
    pos=0
    for l in "${old[@]}"; do
      case $l in *"$body"*) continue ;; esac
      [ "${got:pos:${#l}}" == "$l" ] || fail "the new $real is not the old one less the removed lines: not rewritten"
      pos=$((pos + ${#l}))
    done
    [ "$pos" -eq ${#got} ] && [ "$got" == "$new" ] || fail "the new $real is not the old one less the removed lines: not rewritten"
    if [ $((8#$mode & ~0666)) != 0 ]; then
      chmod "$mode" -- "$tmp" 2>/dev/null || fail "cannot set the mode of the new $real: not rewritten"
    fi
    if [ "$EUID" = 0 ] && [ "$owner:$group" != 0:0 ]; then
      chown "$owner:$group" -- "$tmp" 2>/dev/null || fail "cannot set the owner of the new $real: not rewritten"
    fi
    # Lines the owner appends meanwhile are taken in as they come, so that a file written to
    # all the time is still replaced, and only when it holds exactly what was read.
    state=changed
    for turn in 1 2 3 4 5 6 7 8 9 10; do
      since "$real" "$fd" "$data"
      [ "$state" = grown ] && { [ -z "$data" ] || [ "${data: -1}" = "$nl" ]; } || break
      lines_of "$tail" "$real"
      more=()
      for l in "${L[@]}"; do
        case $l in *"$body"*) ;; *) more+=("$l") ;; esac
      done
      printf -v add %s "${more[@]}"
      printf %s "$add" >> "$tmp" 2>/dev/null || fail "cannot write beside $real: not rewritten"
      data+=$tail new+=$add
      got=
      IFS= read -r -d "" -n $((cap + 1)) got < "$tmp"
      [ "$got" == "$new" ] || fail "the new $real is not the old one less the removed lines: not rewritten"
      state=changed
    done
    if [ "$state" = same ]; then
      mv -fT -- "$tmp" "$real" 2>/dev/null || fail "cannot replace $real: not rewritten"
      renamed+=("$real") rfd+=("$fd") rdata+=("$data")
    else
      rm -f -- "$tmp"
      exec {fd}<&-
      again+=("$real")
    fi
  done
  todo=("${again[@]}")
done
[ ${#todo[@]} = 0 ] || fail "${todo[0]} kept changing while it was rewritten: not rewritten"
settle
if [ -n "$msg" ]; then printf "%s\n" "$msg" >&2; exit 1; fi
exit 0)sh";

// The scan's reader where perl is on hand (it is on every Debian), one process for all accounts:
// requests of uid, gid, name, file count and files, each ended by a NUL byte, on standard input;
// for each account the records READER_PROGRAM gives, then "end". As root it takes on each
// account's uid, gid and groups for its files (as sshd does to read them), the real uid staying
// root's so that the account can neither signal nor trace it. Files are opened without blocking
// and read only when regular, each within a deadline.
const std::string_view PERL_READER_PROGRAM = R"sh(use strict;
use warnings;
use Fcntl qw(O_RDONLY O_NONBLOCK O_NOCTTY S_ISREG);
my ($max, $secs, $me) = @ARGV;
my %more;
while (my @g = getgrent) { push @{$more{$_}}, $g[2] for split / /, $g[3]; }
endgrent;
binmode STDIN;
binmode STDOUT;
$/ = "\0";
$SIG{ALRM} = sub { die "late\n" };
sub one {
  my ($f) = @_;
  my ($fh, $data) = (undef, "");
  my $got = eval {
    alarm $secs;
    if (!sysopen $fh, $f, O_RDONLY | O_NONBLOCK | O_NOCTTY) {
      return "absent" if $!{ENOENT} || $!{ENOTDIR};
      return ($!{EACCES} && !lstat($f)) ? "unsure" : "bad";
    }
    my @st = stat $fh;
    return "bad" if !@st || !S_ISREG($st[2]);
    while (length $data < $max) {
      my $n = sysread $fh, $data, $max - length $data, length $data;
      die "unread\n" if !defined $n;
      last if $n == 0;
    }
    "read";
  };
  alarm 0;
  close $fh if $fh;
  return "bad\0" if !defined $got;
  return "$got\0" if $got ne "read";
  return "bad\0" if length $data >= $max || index($data, "\0") >= 0;
  return "ok\0$data\0";
}
sub field { my $v = <STDIN>; die "short request\n" if !defined $v; chomp $v; return $v; }
while (defined(my $uid = <STDIN>)) {
  chomp $uid;
  my ($gid, $name, $n) = (field(), field(), field());
  my @files = map { field() } 1 .. $n;
  my $as = 1;
  my $switch = $me == 0 && $uid != 0;
  if ($switch) {
    $) = join " ", $gid, $gid, @{$more{$name} || []};
    $> = $uid;
    $as = $> == $uid && (split / /, $))[0] == $gid;
  }
  print $as ? one($_) : "bad\0" for @files;
  print "end\0";
  if ($switch) {
    $> = 0;
    $) = "0 0";
    die "cannot return to root\n" if $> != 0;
  }
})sh";

}  // namespace tarnwick::executor::key_files
