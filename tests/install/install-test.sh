#!/usr/bin/env bash
# make install into a temporary root, as a packager would stage it: the installed dmarsim
# runs from outside the tree with the image it finds in ../lib/dmarsim/, its man page reads
# with man -l, and its bash completion completes what --help lists.
#
#   tests/install/install-test.sh BUILD
set -euo pipefail

build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/dmarsim-install.XXXXXX")
trap 'rm -rf "$stage"' EXIT
failed=0
check() { # check WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok      $what"; else echo "FAILED  $what"; failed=1; fi
}

DESTDIR="$stage" cmake --install "$build" --prefix /usr/local >/dev/null
prefix=$stage/usr/local
for file in bin/dmarsim lib/dmarsim/DmaRemapDxe.so share/man/man1/dmarsim.1 \
  share/bash-completion/completions/dmarsim; do
  check "installs $file" test -s "$prefix/$file"
done

# From a directory of its own, with no image named: the installed one is the one loaded.
mkdir "$stage/elsewhere"
status=0
(cd "$stage/elsewhere" && env -u DMARSIM_IMAGE "$prefix/bin/dmarsim" run --out out >report.txt 2>&1) ||
  status=$?
check "the installed dmarsim run exits 0" test "$status" = 0
check "its report opens with the headline" grep -q '^DMA remapping:  on ' "$stage/elsewhere/report.txt"
check "its table is the built-in profile's" \
  cmp -s "$stage/elsewhere/out/DMAR.dat" "$root/tests/golden/default/run/DMAR.dat"
# Without the installed image there is none to load (exit 66): the run above loaded it.
mv "$prefix/lib/dmarsim/DmaRemapDxe.so" "$stage/image.so"
status=0
(cd "$stage/elsewhere" && env -u DMARSIM_IMAGE "$prefix/bin/dmarsim" run --out out >/dev/null 2>&1) ||
  status=$?
mv "$stage/image.so" "$prefix/lib/dmarsim/DmaRemapDxe.so"
check "it loaded the image from lib/dmarsim/" test "$status" = 66

# The page, as man formats it.
page=$(MANWIDTH=100 man -l "$prefix/share/man/man1/dmarsim.1" 2>/dev/null | col -b)
for part in "dmarsim - boot the DMA-remapping driver" "SUBCOMMANDS" "dmarsim lint [OPTIONS]" \
  "--trace-io [FILTER]" "64     a bad command line"; do
  check "the page shows '$part'" grep -q -F -- "$part" <<<"$page"
done

# The completion: every subcommand --help lists, and every option of each.
completions() { # completions WORD...: what the completion offers for the last word
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _dmarsim;
    printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix/share/bash-completion/completions/dmarsim" "$@"
}
subcommands=$("$prefix/bin/dmarsim" --help | sed -n '/^Subcommands:/,/^$/p' | sed '1d;$d' |
  awk '{print $1}')
check "the subcommands of --help complete" \
  test "$(completions dmarsim '' | grep -v '^-' | sort)" = "$(sort <<<"$subcommands")"
for subcommand in $subcommands; do
  options=$("$prefix/bin/dmarsim" "$subcommand" --help | sed -n '/^Options:/,/^$/p' |
    grep -o -E -- '(^|[ ,])--?[a-z][a-z0-9-]*' | tr -d ' ,' | sort -u)
  check "the options of $subcommand --help complete" \
    test "$(completions dmarsim "$subcommand" - | sort -u)" = "$options"
done
check "options completes the structure names" \
  test "$(completions dmarsim options SocketI)" = "SocketIioConfig"
check "--profile completes files" test "$(cd "$root" && completions dmarsim run --profile profiles/dma-d)" \
  = "profiles/dma-disabled.toml"
exit "$failed"
