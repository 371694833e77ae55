#!/usr/bin/env bash
# Packs a build tree into a .deb, unpacks it and checks what it installs: the program, the
# manual page and the bash completion.
# Usage: deb_test.sh BUILD_DIR VERSION
set -euo pipefail
build="$1"
version="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}

# Dependencies come from the binary (dpkg-shlibdeps) plus the ssh client it runs.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in openssh-client libsodium libsqlite3 libc6; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "version $(dpkg-deb -f "$deb" Version)"
[[ -n $(dpkg-deb -f "$deb" Maintainer) ]] || fail "no Maintainer"
[[ $(dpkg-deb -f "$deb" Description) == *"ssh key manager"* ]] || fail "no Description"

root="$work/root"
dpkg-deb -x "$deb" "$root"
out=$("$root/usr/bin/tarnwick" -V) || fail "tarnwick -V exited with $?"
[[ $out == "tarnwick $version" ]] || fail "tarnwick -V printed: $out"

page="$root/usr/share/man/man1/tarnwick.1.gz"
[[ -f $page ]] || fail "no manual page at usr/share/man/man1/tarnwick.1.gz"
if command -v man >/dev/null; then
  report=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null) || fail "man -l: $report"
else
  report=$(zcat "$page" | groff -man -ww -z 2>&1) || fail "groff: $report"
fi
[[ -z $report ]] || fail "manual page warnings: $report"

completion="$root/usr/share/bash-completion/completions/tarnwick"
[[ -f $completion ]] || fail "no bash completion"
bash -n "$completion" || fail "bash completion does not parse"

# completes WORDS...: what the installed completion offers for the last word.
completes() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tarnwick
           echo "${COMPREPLY[*]}"' _ "$completion" "$@"
}
check_completion() {
  local want="$1"
  shift
  local got
  got=$(completes "$@")
  [[ $got == "$want" ]] || fail "completing '$*': got '$got', want '$want'"
}
check_completion "--version" tarnwick --v
check_completion "--import --incognito" tarnwick --i
check_completion "report" tarnwick rep
check_completion "--tab --format" tarnwick report --
check_completion "text json csv" tarnwick where KEY --format ""
check_completion "--replace" tarnwick --import backup.toml --r
