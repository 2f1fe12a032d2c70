#!/usr/bin/env bash
# Every include of the project's own headers names a file of this tree: the
# library's <mimesplit/MODULE/header.h> and the programs' <app/header.h> from
# the top, the tests' shared <support/header.h> from tests/. Prints each one
# that does not and fails; an editor, grep or cscope finds all the others.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
status=0
while IFS=: read -r file line include; do
  path=${include#*<}
  path=${path%%>*}
  case "$path" in
    support/*) target=tests/$path ;;
    *) target=$path ;;
  esac
  if [[ ! -f $target ]]; then
    echo "$file:$line: #include <$path> names no file ($target)" >&2
    status=1
  fi
done < <(grep -rnE --include='*.h' --include='*.cc' '^#include <(mimesplit|app|support)/' \
           mimesplit app tests fuzz bench examples)
exit $status
