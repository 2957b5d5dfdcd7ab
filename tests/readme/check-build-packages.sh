#!/usr/bin/env bash
# Checks that the README's requirements quote the one list of packages that
# a build needs, as the project's scripts install it.
#
#   check-build-packages.sh SOURCE_DIR
set -euo pipefail

source=${1:?the source tree}
# shellcheck source=../../scripts/common.sh
source "$source/scripts/common.sh"
trap - ERR

quoted="apt-get install ${BUILD_PACKAGES[*]}"
if ! grep -qF -- "\`$quoted\`" "$source/README.md"; then
  printf 'README.md does not quote the build packages as `%s`\n' "$quoted" >&2
  exit 1
fi
