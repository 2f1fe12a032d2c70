#!/usr/bin/env bash
# Every include of the project's own headers names a file of this tree: the
# library's <mimesplit/MODULE/header.h> and the programs' <app/header.h> from
# the top, the tests' shared <support/header.h> from tests/. Prints each one
# that does not and fails; an editor, grep or cscope finds all the others.
#
# A module's mimesplit/MODULE/internal/ headers are not installed and not
# part of its interface: only the module itself, its tests (tests/MODULE/),
# the fuzz targets and the benchmarks, which drive its inner steps, include
# them. The build
# cannot refuse the others (a module's include folder holds all of it), so
# this does; a path with "." or ".." in it would hide which module it names
# and is refused too.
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
    continue
  fi
  if [[ /$path/ == */./* || /$path/ == */../* ]]; then
    echo "$file:$line: #include <$path> goes through . or ..; name the header as it stands" >&2
    status=1
    continue
  fi
  if [[ $path =~ ^mimesplit/([^/]+)/internal/ ]]; then
    module=${BASH_REMATCH[1]}
    case "$file" in
      mimesplit/"$module"/* | tests/"$module"/* | fuzz/* | bench/*) ;;
      *)
        echo "$file:$line: #include <$path> is internal to mimesplit/$module;" \
             "use a header of its interface" >&2
        status=1
        ;;
    esac
  fi
done < <(grep -rnE --include='*.h' --include='*.cc' '^#include <(mimesplit|app|support)/' \
           mimesplit app tests fuzz bench examples)
exit $status
