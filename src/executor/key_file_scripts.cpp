#include "executor/key_file_scripts.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace tarnwick::executor::key_files {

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

// After LIST, reader= and perl_reader=. An account of uid 0 or 1000 and up is always listed;
// another only when one of its key files is there. Key files under a home that does not exist are
// not read; a uid-0 account's files are read by root only where root_only. With perl, one
// perl_reader reads every account's files; without it, one reader per account runs as the account
// (up to P at once, each ended after D seconds; su and runuser first get SIGTERM, which they pass
// on) and writes to a file of root's own. Results are printed in account order. A file that could
// not be read whole makes its account unreadable, so that its stored keys stay.
constexpr std::string_view SCAN = R"sh(kmax=2097152
me=$EUID
keyre='(^|[[:space:]])[[:alnum:]@._+-]+[[:space:]]+AAAA[[:alnum:]+/]+=*([[:space:]]|$)'
rd=$(mktemp -d 2>/dev/null || mktemp -d -p /dev/shm)
P=4 D=5 S=64
n=0 out=0 running=0 tick= via=spawn
if perl -MFcntl -e 1 >/dev/null 2>&1 </dev/null; then via=perl; fi
e_acct=() e_sys=() e_pre=() e_nf=() e_pid=() e_file=() e_t0=() e_done=() e_term=() gone=()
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
# take: one account's records from fd 7 into ok, bad, unsure and keys.
take() {
  local st c line total fin=0
  local -a ls=()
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
      unsure) unsure=1 ;;
      end) fin=1; break ;;
      *) bad=1 ;;
    esac
  done
  [ "$fin" = 1 ] || bad=1
}
emit() {
  local i=$1 ok=0 bad=0 unsure=0
  local -a keys=()
  [ "${e_pre[i]}" != bad ] || bad=1
  if [ "${e_nf[i]}" -gt 0 ]; then
    if [ "$via" = perl ]; then
      take
    elif { exec 7< "${e_file[i]}"; } 2>/dev/null; then
      take
      exec 7<&-
      gone+=("${e_file[i]}")
      if [ ${#gone[@]} -ge 64 ]; then rm -f -- "${gone[@]}"; gone=(); fi
    else
      bad=1
    fi
  fi
  if [ "${e_sys[i]}" = 0 ] || [ "$ok" = 1 ] || [ "$bad" = 1 ]; then
    printf 'TARNWICK_USER %s\n' "${e_acct[i]}"
    if [ "$bad$unsure" = 00 ] && [ ${#keys[@]} -gt 0 ]; then printf 'TARNWICK_KEY %s\n' "${keys[@]}"; fi
  fi
  if [ "$bad$unsure" != 00 ]; then printf 'TARNWICK_UNREADABLE %s\n' "${e_acct[i]}"; fi
  unset "e_acct[i]" "e_sys[i]" "e_pre[i]" "e_nf[i]" "e_pid[i]" "e_file[i]" "e_t0[i]" "e_done[i]" "e_term[i]"
}
emit_ready() {
  while [ "$out" -lt "$n" ] && { [ -z "${e_pid[out]:-}" ] || [ -n "${e_done[out]:-}" ]; }; do
    emit "$out"
    out=$((out + 1))
  done
}
exec 8> "$rd/ask"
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
  if [ "$via" = spawn ] && [ "$me" = 0 ] && [ "$uid" != 0 ] && [ -z "$drop" ] && [ ${#files[@]} -gt 0 ]; then
    files=() pre=bad
  fi
  e_acct[n]=$acct e_sys[n]=$sys e_pre[n]=$pre e_nf[n]=${#files[@]} e_pid[n]=
  if [ ${#files[@]} -gt 0 ]; then
    if [ "$via" = perl ]; then
      printf '%s\0' "$uid" "$gid" "$acct" "${#files[@]}" "${files[@]}" >&8
    else
      while [ "$running" -ge "$P" ] || [ $((n - out)) -ge "$S" ]; do wait_some; emit_ready; done
      start_reader "$n" "$uid" "$gid" "$acct" "${files[@]}"
    fi
  fi
  n=$((n + 1))
  if [ "$via" = spawn ]; then emit_ready; fi
done < <(getent passwd)
exec 8>&-
if [ "$via" = perl ]; then
  timeout -k 5 90 perl -e "$perl_reader" $((kmax + 1)) "$D" "$me" < "$rd/ask" > "$rd/got" 2>/dev/null || true
  exec 7< "$rd/got"
  while [ "$out" -lt "$n" ]; do emit "$out"; out=$((out + 1)); done
  exec 7<&-
else
  while [ "$out" -lt "$n" ]; do wait_some; emit_ready; done
fi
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

// Every key file sshd reads for ACCT is read as it would be for a scan: by the reader, as the
// account where the account could change what the path names, under run_as's deadline.
// has_key_lines: 0 when one holds a line that is neither blank nor a comment, 1 when none does,
// 2 when one cannot be read whole (a link to a FIFO, a NUL byte, over the cap, no drop on hand).
constexpr std::string_view KEYS_FLOW = R"sh(has_key_lines() {
  local f st c line got found=1 t
  local -a ls=()
  t=$(mktemp) || return 2
  key_files "$home" "$ACCT" "$uid"
  for f in "${kf[@]}"; do
    if ! how_for "$f" 2>/dev/null || ! run_as "$how" "$reader" r 2097153 "$f" > "$t" 2>/dev/null; then
      found=2; break
    fi
    got=
    exec 7< "$t"
    while IFS= read -r -d '' -u 7 st; do
      case $st in
        ok)
          if ! IFS= read -r -d '' -u 7 c; then found=2; break; fi
          mapfile -t ls <<< "$c"
          for line in "${ls[@]}"; do
            if [[ ! $line =~ ^[[:space:]]*(#|$) ]]; then found=0; fi
          done ;;
        absent) ;;
        end) got=1; break ;;
        *) found=2; break ;;
      esac
    done
    exec 7<&-
    [ -n "$got" ] || found=2
    [ "$found" != 2 ] || break
  done
  rm -f -- "$t"
  return "$found"
}
)sh";

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

}  // namespace

std::string scan_part() {
  return join(
      {LIST, "reader='", READER_PROGRAM, "'\nperl_reader='", PERL_READER_PROGRAM, "'\n", SCAN});
}

std::string add_part() {
  return join({LIST, JOB_HELPERS, "add_line='", ADD_PROGRAM, "'\n", ADD_FLOW});
}

std::string keys_part() {
  return join({LIST, JOB_HELPERS, "reader='", READER_PROGRAM, "'\n", KEYS_FLOW});
}

std::string remove_part() {
  return join({LIST, JOB_HELPERS, "remove_lines='", REMOVE_PROGRAM, "'\n", REMOVE_FLOW});
}

}  // namespace tarnwick::executor::key_files
