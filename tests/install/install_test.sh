#!/usr/bin/env bash
# Installs the build into a prefix of its own and uses what landed there: both programs, their
# manual pages read with man -l, and the bash completion of options, programs and --sim keys.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/kit-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "install: $*" >&2; exit 1; }

for program in ados pa1175sim; do
  [ -x "$prefix/bin/$program" ] || fail "$program not installed in bin"
  "$prefix/bin/$program" --version | grep -q "^$program 1\.0 (commit " || fail "$program --version"
  page=$prefix/share/man/man1/$program.1
  [ -f "$page" ] || fail "no manual page $page"
  text=$(MANWIDTH=100 man -l "$page" 2>/dev/null)
  grep -q "^NAME" <<<"$text" || fail "$program(1) has no NAME section"
  grep -q -- "--plot-travel" <<<"$text" || fail "$program(1) does not list --plot-travel"
  grep -q -- "--sim KEY=VALUE" <<<"$text" || fail "$program(1) does not list --sim"
  for section in EXAMPLES "PANEL KEYS" FILES "EXIT STATUS" "SEE ALSO"; do
    grep -q "^$section" <<<"$text" || fail "$program(1) has no $section section"
  done
  ! grep -q "Excludes" <<<"$text" || fail "$program(1) carries the option library's notes"
  help=$("$prefix/bin/$program" --help)
  ! grep -q "Excludes" <<<"$help" || fail "$program --help carries the option library's notes"
  [ "$(awk 'length > 80' <<<"$help")" = "" ] || fail "$program --help is wider than 80 columns"
done
grep -q "^ *7 *--strict-drawing" <<<"$(MANWIDTH=100 man -l "$prefix/share/man/man1/ados.1" 2>/dev/null)" ||
  fail "ados(1) has no exit status 7 in its table"
grep -q "plottest" <<<"$(man -l "$prefix/share/man/man1/ados.1" 2>/dev/null)" ||
  fail "ados(1) names no program"
grep -q "/drawing.svg" <<<"$(MANWIDTH=200 man -l "$prefix/share/man/man1/ados.1" 2>/dev/null)" ||
  fail "ados(1) does not list the bench's API"

# The bench's server module, found by the installed program beside it.
[ -f "$prefix/lib/pa1175/pa1175view.so" ] || fail "no bench module in lib/pa1175"
started=$(printf 'K' | timeout 20 "$prefix/bin/ados" --fast --view 0 plottest 2>&1 >/dev/null) ||
  true
grep -q "the bench: http://127.0.0.1:[0-9]*/?token=" <<<"$started" ||
  fail "installed ados --view did not start the bench: $started"

completions=$prefix/share/bash-completion/completions
[ -f "$completions/ados" ] && [ -f "$completions/pa1175sim" ] || fail "no bash completion"
complete_words() {  # the candidates bash offers for the words given, the last being typed
  PATH=$prefix/bin:$PATH bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _pa1175kit "$1"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completions/ados" "$@"
}
grep -qx "checksum=" <<<"$(complete_words ados --sim chec)" || fail "--sim keys not completed"
grep -qx "plottest" <<<"$(complete_words ados plo)" || fail "programs not completed"
grep -qx -- "--plot-travel" <<<"$(complete_words ados --plot-t)" || fail "options not completed"
grep -qx "utf-8" <<<"$(complete_words ados --charset u)" || fail "--charset not completed"
# readline replaces the text after the last = or : only
grep -qx "sim" <<<"$(complete_words ados --line 1=si)" || fail "--line not completed"
grep -qx -- "--pty" <<<"$(complete_words pa1175sim --pt)" || fail "pa1175sim options not completed"
echo "install: all in place under a temporary prefix"
