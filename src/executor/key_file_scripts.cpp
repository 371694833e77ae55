#include "executor/key_file_scripts.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace tarnwick::executor::key_files {

// Every program below sits between single quotes in the scripts: none may hold one.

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
last=
for f in "$@"; do
  must=
  if [ "$append" = 1 ] && [ "$f" = "$first" ]; then must=1; fi
  if [ -n "$must" ]; then there "$f" || continue; else (there "$f") 2>/dev/null || continue; fi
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
new=1
if there "$first"; then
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
// beside the old one, read back and checked to be exactly the old lines less the removed ones,
// given the old mode (and owner, as root), and renamed over the old one only while that is the
// file that was read (same device, inode, size, modification time, mode and owner); else it tries
// again, six times in all, then fails. What the owner still appends to the old file through the
// rename is carried over to the new one; any other change to it puts it back.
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
lines_of() {
  local n joined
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
    lines_of "$data" "$real"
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
    lines_of "$got" "$tmp"
    j=0
    for l in "${old[@]}"; do
      case $l in *"$body"*) continue ;; esac
      [ "$j" -lt ${#L[@]} ] && [ "${L[j]}" == "$l" ] || fail "the new $real is not the old one less the removed lines: not rewritten"
      j=$((j + 1))
    done
    [ "$j" -eq ${#L[@]} ] && [ "$got" == "$new" ] || fail "the new $real is not the old one less the removed lines: not rewritten"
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

namespace {

// Runs as root or as the login user. LC_ALL=C: what a key file holds is bytes, whatever locale
// the session brought. sshd -T names the key files (once per run); without it, OpenSSH's
// default. A root_only path lies where no account can change what it names: no link at its end,
// and each directory on it that exists is a real directory of root's that no one else may
// write (results kept per directory).
constexpr std::string_view LIST = R"sh(export LC_ALL=C
unset LANGUAGE BASH_ENV ENV CDPATH GLOBIGNORE
printf -v nl "\n"
akf=
while read -r k v; do
  if [ "$k" = authorizedkeysfile ]; then akf=$v; fi
done < <(PATH="$PATH:/usr/sbin:/sbin" timeout 20 sshd -T 2>/dev/null </dev/null || true)
[ -n "$akf" ] || akf=".ssh/authorized_keys .ssh/authorized_keys2"
read -r -a akf_list <<< "$akf"
key_files() {
  kf=()
  local t out rest ok p dup
  for t in "${akf_list[@]}"; do
    [ "$t" != none ] || continue
    out= rest=$t ok=1
    while [[ $rest == *%* ]]; do
      out+=${rest%%"%"*}
      rest=${rest#*"%"}
      case $rest in
        %*) out+=% ;;
        h*) out+=$1 ;;
        u*) out+=$2 ;;
        U*) out+=$3 ;;
        *) ok=0; break ;;
      esac
      rest=${rest:1}
    done
    [ "$ok" = 1 ] || continue
    out+=$rest
    case $out in /*) ;; *) out=$1/$out ;; esac
    dup=
    for p in "${kf[@]}"; do [ "$p" != "$out" ] || dup=1; done
    [ -n "$dup" ] || kf+=("$out")
  done
}
drop=
if [ "$EUID" = 0 ]; then
  if command -v setpriv >/dev/null 2>&1; then drop=setpriv
  elif command -v runuser >/dev/null 2>&1; then drop=runuser
  elif command -v su >/dev/null 2>&1; then drop=su
  fi
fi
declare -A root_dir=()
root_only() {
  local d list=() st=() m u i
  [ ! -L "$1" ] || return 1
  d=${1%/*}
  while [ -n "$d" ]; do
    if [ -z "${root_dir[$d]:-}" ] && { [ -e "$d" ] || [ -L "$d" ]; }; then list+=("$d"); fi
    d=${d%/*}
  done
  [ -n "${root_dir[/]:-}" ] || list+=(/)
  if [ ${#list[@]} -gt 0 ]; then
    mapfile -t st < <(stat -c '%f %u' -- "${list[@]}" 2>/dev/null || true)
    for i in "${!list[@]}"; do
      root_dir[${list[i]}]=0
      [ ${#st[@]} -eq ${#list[@]} ] || continue
      read -r m u <<< "${st[i]}"
      if [ "$u" = 0 ] && [ $((16#$m & 16#F000)) = $((16#4000)) ] && [ $((16#$m & 8#22)) = 0 ]; then
        root_dir[${list[i]}]=1
      fi
    done
  fi
  d=${1%/*}
  while [ -n "$d" ]; do
    [ "${root_dir[$d]:-1}" = 1 ] || return 1
    d=${d%/*}
  done
  [ "${root_dir[/]:-0}" = 1 ]
}
)sh";

// After LIST and reader=. An account of uid 0 or 1000 and up is always listed; another only
// when one of its key files is there. Key files under a home that does not exist are not read;
// a uid-0 account's files are read by root only where root_only. Each reader writes to a file of
// root's own; up to P run at once, a reader still running after D seconds is ended (su and
// runuser first get SIGTERM, which they pass on), and results are printed in account order. A
// file that could not be read whole makes its account unreadable, so its stored keys stay.
constexpr std::string_view SCAN = R"sh(kmax=2097152
me=$EUID
keyre='(^|[[:space:]])[[:alnum:]@._+-]+[[:space:]]+AAAA[[:alnum:]+/]+=*([[:space:]]|$)'
rd=$(mktemp -d 2>/dev/null || mktemp -d -p /dev/shm)
P=4 D=5 S=64
n=0 out=0 running=0 tick=
e_acct=() e_sys=() e_pre=() e_pid=() e_file=() e_t0=() e_done=() e_term=() gone=()
finish() {
  local i
  for i in "${!e_pid[@]}"; do
    if [ -n "${e_pid[i]}" ] && [ -z "${e_done[i]:-}" ]; then kill -KILL "${e_pid[i]}" 2>/dev/null || true; fi
  done
  if [ -n "$tick" ]; then kill "$tick" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf -- "$rd"
}
trap finish EXIT
start_reader() {
  local i=$1 u=$2 g=$3 a=$4 f=$rd/$1
  shift 4
  if [ "$me" != 0 ] || [ "$u" = 0 ]; then
    "$BASH" -c "$reader" r $((kmax + 1)) "$@" > "$f" 2>/dev/null < /dev/null &
  elif [ "$drop" = setpriv ]; then
    setpriv --reuid="$u" --regid="$g" --init-groups -- "$BASH" -c "$reader" r $((kmax + 1)) "$@" > "$f" 2>/dev/null < /dev/null &
  elif [ "$drop" = runuser ]; then
    runuser -u "$a" -- "$BASH" -c "$reader" r $((kmax + 1)) "$@" > "$f" 2>/dev/null < /dev/null &
  else
    su -s "$BASH" -c "$reader" -- "$a" r $((kmax + 1)) "$@" > "$f" 2>/dev/null < /dev/null &
  fi
  e_pid[i]=$! e_file[i]=$f e_t0[i]=$SECONDS
  running=$((running + 1))
}
wait_some() {
  local -A alive=()
  local p i
  if [ -z "$tick" ]; then sleep 0.2 < /dev/null > /dev/null 2>&1 & tick=$!; fi
  wait -n 2>/dev/null || true
  jobs -rp > "$rd/jobs"
  while read -r p; do alive[$p]=1; done < "$rd/jobs"
  [ -n "${alive[$tick]:-}" ] || tick=
  running=0
  for ((i = out; i < n; i++)); do
    p=${e_pid[i]:-}
    if [ -z "$p" ] || [ -n "${e_done[i]:-}" ]; then continue; fi
    if [ -z "${alive[$p]:-}" ]; then e_done[i]=1; continue; fi
    running=$((running + 1))
    if [ $((SECONDS - e_t0[i])) -ge "$D" ]; then
      if [ "$me" != 0 ] || [ "$drop" = setpriv ] || [ -n "${e_term[i]:-}" ]; then
        kill -KILL "$p" 2>/dev/null || true
      else
        kill -TERM "$p" 2>/dev/null || true
        e_term[i]=1 e_t0[i]=$((SECONDS - D + 3))
      fi
    fi
  done
}
emit() {
  local i=$1 ok=0 bad=0 fin=0 st c line total
  local -a keys=() ls=()
  [ "${e_pre[i]}" != bad ] || bad=1
  if [ -n "${e_file[i]:-}" ]; then
    if { exec 7< "${e_file[i]}"; } 2>/dev/null; then
      while IFS= read -r -d '' -u 7 st; do
        case $st in
          ok)
            c=
            if IFS= read -r -d '' -u 7 c; then
              ok=1 total=0
              mapfile -t ls <<< "$c"
              for line in "${ls[@]}"; do
                total=$((total + ${#line} + 1))
                if [[ $line =~ ^[[:space:]]*(#|$) ]]; then continue; fi
                if [[ $line =~ $keyre ]]; then keys+=("$line"); fi
              done
              [ "$total" -eq $((${#c} + 1)) ] || bad=1
            else
              bad=1
            fi ;;
          absent) ;;
          end) fin=1; break ;;
          *) bad=1 ;;
        esac
      done
      exec 7<&-
    fi
    [ "$fin" = 1 ] || bad=1
    gone+=("${e_file[i]}")
    if [ ${#gone[@]} -ge 64 ]; then rm -f -- "${gone[@]}"; gone=(); fi
  fi
  if [ "${e_sys[i]}" = 0 ] || [ "$ok" = 1 ] || [ "$bad" = 1 ]; then
    printf 'TARNWICK_USER %s\n' "${e_acct[i]}"
    if [ "$bad" = 0 ] && [ ${#keys[@]} -gt 0 ]; then printf 'TARNWICK_KEY %s\n' "${keys[@]}"; fi
  fi
  if [ "$bad" = 1 ]; then printf 'TARNWICK_UNREADABLE %s\n' "${e_acct[i]}"; fi
  unset "e_acct[i]" "e_sys[i]" "e_pre[i]" "e_pid[i]" "e_file[i]" "e_t0[i]" "e_done[i]" "e_term[i]"
}
emit_ready() {
  while [ "$out" -lt "$n" ] && { [ -z "${e_pid[out]:-}" ] || [ -n "${e_done[out]:-}" ]; }; do
    emit "$out"
    out=$((out + 1))
  done
}
while IFS=: read -r acct _ uid gid _ home _; do
  case $uid in ''|*[!0-9]*) continue ;; esac
  sys=0
  if [ "$uid" -ne 0 ] && [ "$uid" -lt 1000 ]; then sys=1; fi
  key_files "$home" "$acct" "$uid"
  hx=1
  [ -e "$home" ] || [ -L "$home" ] || hx=0
  files=() pre=
  for f in "${kf[@]}"; do
    if [ "$hx" = 0 ]; then case $f in "$home"/*) continue ;; esac; fi
    if [ "$me" = 0 ] && [ "$uid" = 0 ] && ! root_only "$f"; then pre=bad; continue; fi
    files+=("$f")
  done
  if [ "$me" = 0 ] && [ "$uid" != 0 ] && [ -z "$drop" ] && [ ${#files[@]} -gt 0 ]; then files=() pre=bad; fi
  e_acct[n]=$acct e_sys[n]=$sys e_pre[n]=$pre e_pid[n]=
  if [ ${#files[@]} -gt 0 ]; then
    while [ "$running" -ge "$P" ] || [ $((n - out)) -ge "$S" ]; do wait_some; emit_ready; done
    start_reader "$n" "$uid" "$gid" "$acct" "${files[@]}"
  fi
  n=$((n + 1))
  emit_ready
done < <(getent passwd)
while [ "$out" -lt "$n" ]; do wait_some; emit_ready; done
printf 'TARNWICK_DONE\n'
)sh";

// After LIST, with ACCT, uid, gid and home. A file under the home is changed as the account; one
// elsewhere by root only where root_only (else as the account); a uid-0 account's files by root
// only where root_only (else refused). No drop on hand: the change is refused. Each program runs
// under a deadline of 60 s.
constexpr std::string_view JOB_HELPERS = R"sh(how_for() {
  if [ "$EUID" != 0 ]; then how=self; return 0; fi
  if [ "$uid" = 0 ]; then
    if root_only "$1"; then how=self; return 0; fi
    echo "refusing to change $1 as root: a directory on its path is not root's alone" >&2
    return 1
  fi
  case $1 in "$home"/*) how=account; return 0 ;; esac
  if root_only "$1"; then how=self; else how=account; fi
}
run_as() {
  local how=$1 rc=0
  shift
  if [ "$how" = self ]; then
    timeout -k 5 60 "$BASH" -c "$@" || rc=$?
  elif [ "$drop" = setpriv ]; then
    timeout -k 5 60 setpriv --reuid="$uid" --regid="$gid" --init-groups -- "$BASH" -c "$@" || rc=$?
  elif [ "$drop" = runuser ]; then
    timeout -k 5 60 runuser -u "$ACCT" -- "$BASH" -c "$@" || rc=$?
  elif [ "$drop" = su ]; then
    timeout -k 5 60 su -s "$BASH" -c "$1" -- "$ACCT" "${@:2}" || rc=$?
  else
    echo "refusing to change the key files of $ACCT: setpriv, runuser and su are all missing, and root does not write where the account can" >&2
    return 3
  fi
  if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then echo "gave up on the key files of $ACCT after 60 s" >&2; fi
  return "$rc"
}
)sh";

// Files read by the other identity than the first file's are checked for the line first.
constexpr std::string_view ADD_FLOW = R"sh(add_key_line() {
  local f first how0 how1 newmode inhome rc
  local -a same=() other=()
  key_files "$home" "$ACCT" "$uid"
  if [ ${#kf[@]} -eq 0 ]; then echo "sshd reads no key file for $ACCT (AuthorizedKeysFile none)" >&2; return 1; fi
  first=${kf[0]}
  how_for "$first" || return 1
  how0=$how how1=self
  if [ "$how0" = self ]; then how1=account; fi
  for f in "${kf[@]:1}"; do
    how_for "$f" 2>/dev/null || continue
    if [ "$how" = "$how0" ]; then same+=("$f"); else other+=("$f"); fi
  done
  if [ ${#other[@]} -gt 0 ]; then
    rc=0
    run_as "$how1" "$add_line" add "$KEY_LINE" 0 600 0 "${other[@]}" 2>/dev/null || rc=$?
    [ "$rc" != 0 ] || return 0
  fi
  newmode=600 inhome=0
  case $first in "$home"/*) inhome=1 ;; esac
  if [ "$how0" = self ] && [ "$EUID" = 0 ] && [ "$uid" != 0 ] && [ "$inhome" = 0 ]; then newmode=644; fi
  run_as "$how0" "$add_line" add "$KEY_LINE" 1 "$newmode" "$inhome" "$first" "${same[@]}"
}
)sh";

// Files of both identities: both are checked before either is changed.
constexpr std::string_view REMOVE_FLOW = R"sh(remove_key_body() {
  local f
  local -a mine=() theirs=()
  case $BODY in
    '') echo "refusing to remove an empty key body" >&2; return 1 ;;
    *"$nl"*) echo "refusing a key body with a line break" >&2; return 1 ;;
  esac
  key_files "$home" "$ACCT" "$uid"
  for f in "${kf[@]}"; do
    how_for "$f" || return 1
    if [ "$how" = self ]; then mine+=("$f"); else theirs+=("$f"); fi
  done
  if [ ${#mine[@]} -gt 0 ] && [ ${#theirs[@]} -gt 0 ]; then
    run_as self "$remove_lines" remove "$BODY" check "${mine[@]}" || return 1
    run_as account "$remove_lines" remove "$BODY" check "${theirs[@]}" || return 1
  fi
  if [ ${#mine[@]} -gt 0 ]; then run_as self "$remove_lines" remove "$BODY" apply "${mine[@]}" || return 1; fi
  if [ ${#theirs[@]} -gt 0 ]; then run_as account "$remove_lines" remove "$BODY" apply "${theirs[@]}" || return 1; fi
  return 0
}
)sh";

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

}  // namespace

std::string scan_part() { return join({LIST, "reader='", READER_PROGRAM, "'\n", SCAN}); }

std::string add_part() {
  return join({LIST, JOB_HELPERS, "add_line='", ADD_PROGRAM, "'\n", ADD_FLOW});
}

std::string remove_part() {
  return join({LIST, JOB_HELPERS, "remove_lines='", REMOVE_PROGRAM, "'\n", REMOVE_FLOW});
}

}  // namespace tarnwick::executor::key_files
