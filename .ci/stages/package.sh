#!/usr/bin/env bash
# Packaging stage: a release build installed into a temporary prefix; the
# example consumer built against it through find_package and the library
# guide's example through pkg-config, both run on the sample message; then the
# .deb built, its file list checked, and installed and removed with dpkg.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() {
  echo "package.sh: FAILED: $*" >&2
  exit 1
}

need=()
for pkg in cmake g++ make pkgconf dpkg-dev; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

version=$(sed -n 's/^project(mimesplit VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project(mimesplit VERSION ...) in CMakeLists.txt"
build=build/package
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
strict=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror")

echo "-- build $version"
cmake --preset release -B "$build" -DMIMESPLIT_TESTS=OFF >/dev/null
cmake --build "$build" -j8 >/dev/null

echo "-- cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
shopt -s nullglob
man_pages=(man/mimesplit.1 man/mimeinfo.1 man/*.1)
shopt -u nullglob
expected=(bin/mimesplit bin/mimeinfo include/mimesplit/mime/mail_message.h
  lib/libmimesplit_mime.a lib/libmimesplit_platform.a lib/pkgconfig/mimesplit.pc
  lib/cmake/mimesplit/mimesplitConfig.cmake lib/cmake/mimesplit/mimesplitConfigVersion.cmake)
for page in "${man_pages[@]}"; do expected+=("share/man/man1/${page#man/}"); done
for file in "${expected[@]}"; do
  [ -f "$prefix/$file" ] || fail "cmake --install did not install $file"
done
[ ! -e "$prefix/include/mimesplit/app" ] || fail "headers of app/ were installed"

# Installed headers: each compiles alone from the prefix (so it includes only
# installed headers), none has a using-directive, nothing is outside
# namespace mimesplit.
compilers=(g++)
if command -v clang++ >/dev/null; then compilers+=(clang++); fi
for header in $(cd "$prefix/include" && find mimesplit -name '*.h' | sort); do
  for cxx in "${compilers[@]}"; do
    echo "#include <$header>" | "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only \
      -I"$prefix/include/mimesplit" -I"$prefix/include" -x c++ - \
      || fail "$header does not compile on its own with $cxx"
  done
done
if grep -rn "using namespace" "$prefix/include"; then fail "a public header has a using-directive"; fi
find "$prefix/include" -name '*.h' -exec awk '
  FNR == 1                             { inside = 0 }
  /^namespace mimesplit(::[a-z_]+)? \{/ { inside = 1; next }
  /^\}  \/\/ namespace mimesplit/       { inside = 0; next }
  !inside && !/^[ \t]*(#|\/\/|$)/      { print FILENAME ":" FNR ": outside namespace mimesplit: " $0; bad = 1 }
  END { exit bad }' {} + || fail "a public header declares something outside namespace mimesplit"

out=$("$prefix/bin/mimeinfo" --version) || fail "mimeinfo --version failed"
grep -qF "$version" <<<"$out" || fail "mimeinfo --version says '$out', not $version"

echo "-- consumer through find_package(mimesplit CONFIG)"
cmake -S examples/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" "${strict[@]}" \
  | grep -F "Found mimesplit $version" || fail "find_package did not find mimesplit $version"
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer" examples/sample.eml >"$work/consumer.out"
diff -u - "$work/consumer.out" <<'END' || fail "consumer output differs"
Subject: Grüße from the sample
MULTIPART/ALTERNATIVE
  TEXT/PLAIN charset=UTF-8
  TEXT/HTML charset=ISO-8859-1
END

echo "-- the example of docs/library.md through pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[ "$(pkg-config --modversion mimesplit)" = "$version" ] || fail "pkg-config version is not $version"
# The guide's C++ block is the program; its bare block is what it prints.
awk '/^```cpp$/ { on = 1; next } /^```/ { on = 0 } on' docs/library.md >"$work/example.cc"
awk '/^```/ { if (open) open = 0; else { open = 1; bare = ($0 == "```") } next } open && bare' \
  docs/library.md >"$work/example.expected"
if [ ! -s "$work/example.cc" ] || [ ! -s "$work/example.expected" ]; then
  fail "no example with its output in docs/library.md"
fi
# shellcheck disable=SC2046  # the flags are meant to split
g++ -std=c++20 -Wall -Wextra -Werror "$work/example.cc" $(pkg-config --cflags --libs mimesplit) \
  -o "$work/example"
TZ=UTC "$work/example" examples/sample.eml >"$work/example.out"
diff -u "$work/example.expected" "$work/example.out" || fail "the guide's example prints otherwise"
unset PKG_CONFIG_PATH

echo "-- .deb"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$build/mimesplit_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "cpack wrote no $deb"
[ "$(dpkg-deb -f "$deb" Package)" = mimesplit ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
dpkg-deb -f "$deb" Depends
# The package holds exactly what cmake --install puts into a prefix, under /usr.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\/usr\//, "", $6); print $6 }' | sort >"$work/deb.files"
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/install.files"
diff -u "$work/install.files" "$work/deb.files" || fail "the .deb's files differ from cmake --install"
for file in "${expected[@]}"; do
  grep -qxF "$file" "$work/deb.files" || fail "the .deb lacks $file"
done

echo "-- dpkg -i / dpkg -r"
if dpkg-query -W -f='${Status}' mimesplit 2>/dev/null | grep -q "ok installed"; then
  fail "mimesplit is installed already; remove it before this stage"
fi
dpkg -i "$deb"
trap 'dpkg -r mimesplit >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
out=$(cd "$work" && /usr/bin/mimesplit) || fail "/usr/bin/mimesplit failed"
grep -qF "Please supply a filename for the message to be parsed." <<<"$out" \
  || fail "/usr/bin/mimesplit printed '$out'"
/usr/bin/mimeinfo --version | grep -qF "$version" || fail "/usr/bin/mimeinfo --version"
[ "$(pkg-config --modversion mimesplit)" = "$version" ] || fail "pkg-config does not find the .deb"
cmake -S examples/consumer -B "$work/consumer-usr" "${strict[@]}" \
  | grep -F "Found mimesplit $version in /usr/" || fail "find_package does not find the .deb"
cmake --build "$work/consumer-usr" >/dev/null
"$work/consumer-usr/consumer" examples/sample.eml | diff -q "$work/consumer.out" - \
  || fail "consumer against the .deb prints otherwise"
dpkg -r mimesplit
trap 'rm -rf "$work"' EXIT
if dpkg-query -W -f='${Status}' mimesplit 2>/dev/null | grep -q "ok installed"; then
  fail "dpkg -r left mimesplit installed"
fi
while read -r file; do
  [ ! -e "/usr/$file" ] || fail "dpkg -r left /usr/$file"
done <"$work/deb.files"
for dir in /usr/include/mimesplit /usr/lib/cmake/mimesplit; do
  [ ! -e "$dir" ] || fail "dpkg -r left $dir"
done
echo "-- packaging stage passed ($deb)"
