#!/usr/bin/env bash
# Checks that a program's manual page names every subcommand and option
# that the program's --help lists, its own and each subcommand's.
#
#   check-man-page.sh PROGRAM MANUAL_PAGE
set -euo pipefail

program=${1:?a program}
page=${2:?a manual page}

# The page's text as roff writes it, without escapes of dashes and fonts.
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$page")

# The options of one help screen: the first column of each line that starts
# with an option, such as "  -h,--help" or "  -h [--help]".
options_of() {
  "$program" "$@" --help | sed -n 's/^  \(-[^ ]*\( \[[^]]*\]\)\?\).*/\1/p' \
    | grep -oE -- '--?[A-Za-z][A-Za-z0-9-]*'
}

# The subcommands that the program's help screen lists.
subcommands() {
  "$program" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p'
}

missing=()
mentions() { grep -qE -- "(^|[^-A-Za-z0-9])$1([^-A-Za-z0-9]|$)" <<<"$text"; }

for option in $(options_of); do
  mentions "$option" || missing+=("option $option")
done
for subcommand in $(subcommands); do
  grep -qxE "\.B $(basename "$program") $subcommand( .*)?" <<<"$text" \
    || missing+=("subcommand $subcommand (in the synopsis)")
  for option in $(options_of "$subcommand"); do
    mentions "$option" || missing+=("option $option of $subcommand")
  done
done

if [ ${#missing[@]} -gt 0 ]; then
  printf '%s lacks what --help lists:\n' "$page" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi
