#!/usr/bin/env bash
# Packaging stage: the hardened release build of the package preset installed
# into a temporary prefix; the example consumer built against it through
# find_package and the library guide's example through pkg-config, both run on
# the sample message; the installed guides and the scale-out drivers (run
# from the install tree); then the two .deb files built, their file lists checked,
# lintian run on them, and both installed and removed with dpkg; the same for
# the Python module's python3-mimesplit.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() {
  echo "package.sh: FAILED: $*" >&2
  exit 1
}

need=()
for pkg in cmake g++ make libxml2-dev libssl-dev libsqlite3-dev pkgconf dpkg-dev lintian pybind11-dev python3-dev; do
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
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=lib/$multiarch
jobs=$(nproc)
if [ "$jobs" -gt 6 ]; then jobs=6; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
strict=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror")

echo "-- build $version"
cmake --preset package -B "$build" >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

echo "-- cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
shopt -s nullglob
man_pages=(man/mimesplit.1 man/mimeinfo.1 man/*.1)
shopt -u nullglob
completions=()
for file in completion/mimesplit completion/mimeinfo; do
  if [ -f "$file" ]; then completions+=("$file"); fi
done
# What each package must hold, as installed paths.
tools_expected=(bin/mimesplit bin/mimeinfo
  share/doc/mimesplit/copyright share/doc/mimesplit/changelog.gz)
# The guides (the library's goes with the headers) and the scale-out drivers.
guides=()
for guide in docs/*.md; do
  if [ "$guide" = docs/library.md ]; then
    guides+=("share/doc/libmimesplit-dev/library.md.gz=$guide")
  else
    guides+=("share/doc/mimesplit/${guide#docs/}.gz=$guide")
    tools_expected+=("share/doc/mimesplit/${guide#docs/}.gz")
  fi
done
scale_out=share/mimesplit/scale-out
scale_out_programs=(dask_run.py dask_records.py parallel_run.sh merge_sqlite.py)
scale_out_files=(shards.py README.md)
for file in "${scale_out_programs[@]}" "${scale_out_files[@]}"; do
  tools_expected+=("$scale_out/$file")
done
for page in "${man_pages[@]}"; do tools_expected+=("share/man/man1/${page#man/}.gz"); done
for file in "${completions[@]}"; do
  tools_expected+=("share/bash-completion/completions/${file#completion/}")
done
dev_expected=(include/mimesplit/mime/mail_message.h include/mimesplit/html/html_text.h "$libdir/libmimesplit_html.a"
  include/mimesplit/sqlite/sqlite_writer.h "$libdir/libmimesplit_sqlite.a"
  "$libdir/libmimesplit_mime.a" "$libdir/libmimesplit_platform.a" "$libdir/pkgconfig/mimesplit.pc"
  "$libdir/cmake/mimesplit/mimesplitConfig.cmake" "$libdir/cmake/mimesplit/mimesplitConfigVersion.cmake"
  share/doc/libmimesplit-dev/copyright share/doc/libmimesplit-dev/changelog.gz
  share/doc/libmimesplit-dev/library.md.gz)
python_dir=lib/python3/dist-packages/mimesplit
python_expected=("$python_dir/__init__.py" "$python_dir/__init__.pyi" "$python_dir/py.typed"
  share/doc/python3-mimesplit/copyright share/doc/python3-mimesplit/changelog.gz)
expected=("${tools_expected[@]}" "${dev_expected[@]}")
for file in "${expected[@]}"; do
  [ -f "$prefix/$file" ] || fail "cmake --install did not install $file"
done
# Compressed as `gzip -9n` does, so the same text gives the same bytes.
for page in "${man_pages[@]}"; do
  gzip -9nc "$page" | cmp -s - "$prefix/share/man/man1/${page#man/}.gz" \
    || fail "share/man/man1/${page#man/}.gz is not $page compressed with gzip -9n"
done
for doc in mimesplit libmimesplit-dev; do
  cmp -s packaging/copyright "$prefix/share/doc/$doc/copyright" || fail "$doc: copyright file"
  zcat "$prefix/share/doc/$doc/changelog.gz" | gzip -9nc \
    | cmp -s - "$prefix/share/doc/$doc/changelog.gz" || fail "$doc: changelog.gz is not gzip -9n"
done
for pair in "${guides[@]}"; do
  gzip -9nc "${pair#*=}" | cmp -s - "$prefix/${pair%%=*}" \
    || fail "${pair%%=*} is not ${pair#*=} compressed with gzip -9n"
done
# The drivers run from where they are installed, finding shards.py beside
# them; only they are executable (lintian: a script is executable, an
# executable is a script).
for file in "${scale_out_programs[@]}"; do
  [ -x "$prefix/$scale_out/$file" ] || fail "$scale_out/$file is not executable"
done
for file in "${scale_out_files[@]}"; do
  [ ! -x "$prefix/$scale_out/$file" ] || fail "$scale_out/$file is executable"
  cmp -s "scale-out/$file" "$prefix/$scale_out/$file" || fail "$scale_out/$file is not scale-out/$file"
done
"$prefix/$scale_out/parallel_run.sh" --help | grep -q "^Exit status" \
  || fail "$scale_out/parallel_run.sh --help does not run from the install tree"
# As a user's shell would run it, which may well write bytecode.
env -u PYTHONDONTWRITEBYTECODE "$prefix/$scale_out/dask_run.py" --help | grep -q "^usage: dask_run.py" \
  || fail "$scale_out/dask_run.py --help does not run from the install tree"
env -u PYTHONDONTWRITEBYTECODE "$prefix/$scale_out/dask_records.py" --help | grep -q "^usage: dask_records.py" \
  || fail "$scale_out/dask_records.py --help does not run from the install tree"
env -u PYTHONDONTWRITEBYTECODE "$prefix/$scale_out/merge_sqlite.py" --help | grep -q "^usage: merge_sqlite.py" \
  || fail "$scale_out/merge_sqlite.py --help does not run from the install tree"
[ ! -e "$prefix/$scale_out/__pycache__" ] || fail "a scale-out program left __pycache__ in $scale_out"
zcat "$prefix/share/doc/mimesplit/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] \
  || fail "the packages' changelog does not begin with $version"
[ ! -e "$prefix/include/mimesplit/app" ] || fail "headers of app/ were installed"

# Installed headers: each compiles alone from the prefix (so it includes only
# installed headers), none has a using-directive, nothing is outside
# namespace mimesplit.
compilers=(g++)
if command -v clang++ >/dev/null; then compilers+=(clang++); fi
for header in $(cd "$prefix/include" && find mimesplit -name '*.h' | sort); do
  for cxx in "${compilers[@]}"; do
    echo "#include <$header>" | "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only \
      -I"$prefix/include" -x c++ - \
      || fail "$header does not compile on its own with $cxx"
  done
done
if grep -rn "using namespace" "$prefix/include"; then fail "a public header has a using-directive"; fi
find "$prefix/include" -name '*.h' -exec awk '
  FNR == 1                             { inside = 0 }
  /^namespace mimesplit(::[a-z_]+)* \{/ { inside = 1; next }
  /^\}  \/\/ namespace mimesplit/       { inside = 0; next }
  !inside && !/^[ \t]*(#|\/\/|$)/      { print FILENAME ":" FNR ": outside namespace mimesplit: " $0; bad = 1 }
  END { exit bad }' {} + || fail "a public header declares something outside namespace mimesplit"

out=$("$prefix/bin/mimeinfo" --version) || fail "mimeinfo --version failed"
grep -qF "$version" <<<"$out" || fail "mimeinfo --version says '$out', not $version"

echo "-- consumer through find_package(mimesplit CONFIG)"
cmake -S examples/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" "${strict[@]}" \
  | grep -F "Found mimesplit $version" || fail "find_package did not find mimesplit $version"
cmake --build "$work/consumer" >/dev/null
# The CMake package's targets carry cxx_std_20, so the consumer sets no standard;
# one asking for a later one still builds.
cmake -S examples/consumer -B "$work/consumer23" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_STANDARD=23 \
  "${strict[@]}" >/dev/null
cmake --build "$work/consumer23" >/dev/null || fail "the consumer does not build at C++23"
"$work/consumer/consumer" examples/sample.eml >"$work/consumer.out"
diff -u - "$work/consumer.out" <<'END' || fail "consumer output differs"
Subject: Grüße from the sample
MULTIPART/ALTERNATIVE
  TEXT/PLAIN charset=UTF-8
  TEXT/HTML charset=ISO-8859-1
END

echo "-- the example of docs/library.md through pkg-config"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
[ "$(pkg-config --modversion mimesplit)" = "$version" ] || fail "pkg-config version is not $version"
# The guide's C++ block is the program; its bare block is what it prints.
awk '/^```cpp$/ { on = 1; next } /^```/ { on = 0 } on' docs/library.md >"$work/example.cc"
awk '/^```/ { if (open) open = 0; else { open = 1; bare = ($0 == "```") } next } open && bare' \
  docs/library.md >"$work/example.expected"
if [ ! -s "$work/example.cc" ] || [ ! -s "$work/example.expected" ]; then
  fail "no example with its output in docs/library.md"
fi
# The only include folder is <prefix>/include, and the .pc file carries the
# language level, so a build without a -std flag of its own works too.
# shellcheck disable=SC2046  # word splitting drops the trailing blank pkg-config prints
[ "$(echo $(pkg-config --cflags-only-I mimesplit))" = "-I$(pkg-config --variable=includedir mimesplit)" ] \
  || fail "pkg-config --cflags adds include folders beyond <prefix>/include"
for std in "" -std=c++20; do
  # shellcheck disable=SC2046,SC2086  # the flags are meant to split
  g++ $std -Wall -Wextra -Werror "$work/example.cc" $(pkg-config --cflags --libs mimesplit) \
    -o "$work/example" || fail "the guide's example does not build with '${std:-no -std}'"
  TZ=UTC "$work/example" examples/sample.eml >"$work/example.out"
  diff -u "$work/example.expected" "$work/example.out" || fail "the guide's example prints otherwise"
  # shellcheck disable=SC2046,SC2086
  g++ $std -Wall -Wextra -Werror examples/consumer/main.cc $(pkg-config --cflags --libs mimesplit) \
    -o "$work/consumer-pc" || fail "the consumer does not build through pkg-config with '${std:-no -std}'"
  "$work/consumer-pc" examples/sample.eml | diff -q "$work/consumer.out" - \
    || fail "the consumer built through pkg-config prints otherwise"
done
unset PKG_CONFIG_PATH

echo "-- .deb"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
arch=$(dpkg --print-architecture)
tools_deb=$build/mimesplit_${version}_$arch.deb
dev_deb=$build/libmimesplit-dev_${version}_$arch.deb
python_deb=$build/python3-mimesplit_${version}_$arch.deb
for deb in "$tools_deb" "$dev_deb" "$python_deb"; do
  [ -f "$deb" ] || fail "cpack wrote no $deb"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: version is not $version"
  dpkg-deb -f "$deb" Package Depends Multi-Arch Maintainer Homepage
done
[ "$(dpkg-deb -f "$tools_deb" Package)" = mimesplit ] || fail "package name of $tools_deb"
[ "$(dpkg-deb -f "$dev_deb" Package)" = libmimesplit-dev ] || fail "package name of $dev_deb"
deb_files() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\/usr\//, "", $6); print $6 }' | sort
}
deb_files "$tools_deb" >"$work/tools.files"
deb_files "$dev_deb" >"$work/dev.files"
deb_files "$python_deb" >"$work/python.files"
for file in "${python_expected[@]}"; do
  grep -qxF "$file" "$work/python.files" || fail "python3-mimesplit lacks $file"
done
grep -qE "^$python_dir/_mimesplit\.cpython-[0-9]+-.*\.so$" "$work/python.files" \
  || fail "python3-mimesplit lacks the compiled module"
for file in "${tools_expected[@]}"; do
  grep -qxF "$file" "$work/tools.files" || fail "mimesplit's package lacks $file"
done
for file in "${dev_expected[@]}"; do
  grep -qxF "$file" "$work/dev.files" || fail "libmimesplit-dev lacks $file"
done
if grep -E '^(include|lib)/' "$work/tools.files"; then fail "development files in mimesplit's package"; fi
if grep -E '^(bin|share/man)/' "$work/dev.files"; then fail "the commands in libmimesplit-dev"; fi
# Together the packages hold exactly what cmake --install puts into a prefix,
# under /usr, each file in one of them.
sort "$work/tools.files" "$work/dev.files" "$work/python.files" >"$work/deb.files"
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/install.files"
diff -u "$work/install.files" "$work/deb.files" || fail "the .deb files differ from cmake --install"

echo "-- lintian -EviIL +pedantic"
# Every tag fails the stage except these, each kept for its reason:
#   hardening-no-fortify-functions on mimesplit and the Python module: built
#   with _FORTIFY_SOURCE=2 like mimeinfo (which shows __fprintf_chk), but they
#   call no libc function with a buffer whose size the compiler knows and
#   cannot prove enough (the module's one read() fills its whole buffer), so
#   glibc has nothing to check.
#   spelling-error-in-binary "characte character" on mimeinfo and the Python
#   module: no such word is in the program; the compiler stores the literal
#   "unknown character set " in 16-byte pieces, and the first piece ends in
#   "characte".
#   package-contains-documentation-outside-usr-share-doc on the README of
#   share/mimesplit/scale-out: it says what that folder holds, which the tag
#   allows (its own test for such a README looks for "this directory" in a
#   pattern under /x, where the blank counts for nothing, so it never matches).
python_so='usr/lib/python3/dist-packages/mimesplit/_mimesplit\.cpython-[0-9]+-[a-z0-9_]+-linux-gnu\.so'
accepted="^I: (mimesplit: (hardening-no-fortify-functions \\[usr/bin/mimesplit\\]|spelling-error-in-binary characte character \\[usr/bin/mimeinfo\\]|package-contains-documentation-outside-usr-share-doc \\[usr/share/mimesplit/scale-out/README\\.md\\])|python3-mimesplit: (hardening-no-fortify-functions|spelling-error-in-binary characte character) \\[$python_so\\])\$"
lintian -EviIL +pedantic "$tools_deb" "$dev_deb" "$python_deb" >"$work/lintian.out" 2>&1 || true
cat "$work/lintian.out"
if grep -E '^[A-Z]: ' "$work/lintian.out" | grep -Ev '^N: ' | grep -Ev "$accepted" >"$work/lintian.tags"; then
  fail "lintian tags beyond the accepted ones: $(tr '\n' ' ' <"$work/lintian.tags")"
fi

echo "-- dpkg -i / dpkg -r"
for package in mimesplit libmimesplit-dev python3-mimesplit; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    fail "$package is installed already; remove it before this stage"
  fi
done
trap 'dpkg -r mimesplit libmimesplit-dev python3-mimesplit >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
# The development files first, alone: the CMake package must not need the commands.
dpkg -i "$dev_deb"
[ "$(pkg-config --modversion mimesplit)" = "$version" ] || fail "pkg-config does not find the .deb"
[ "$(realpath -m "$(pkg-config --variable=libdir mimesplit)")" = "/usr/$libdir" ] \
  || fail "pkg-config's libdir is not /usr/$libdir"
cmake -S examples/consumer -B "$work/consumer-usr" "${strict[@]}" \
  | grep -F "Found mimesplit $version in /usr/$libdir/cmake/mimesplit" || fail "find_package does not find the .deb"
cmake --build "$work/consumer-usr" >/dev/null
"$work/consumer-usr/consumer" examples/sample.eml | diff -q "$work/consumer.out" - \
  || fail "consumer against the .deb prints otherwise"
dpkg -i "$tools_deb"
out=$(cd "$work" && /usr/bin/mimesplit) || fail "/usr/bin/mimesplit failed"
grep -qF "Please supply a filename for the message to be parsed." <<<"$out" \
  || fail "/usr/bin/mimesplit printed '$out'"
/usr/bin/mimeinfo --version | grep -qF "$version" || fail "/usr/bin/mimeinfo --version"
"/usr/$scale_out/parallel_run.sh" --help | grep -q "^Exit status" \
  || fail "/usr/$scale_out/parallel_run.sh --help"
dpkg -i "$python_deb"
(cd "$work" && PYTHONPATH= /usr/bin/python3 -c '
import mimesplit
assert mimesplit.__file__.startswith("/usr/lib/python3/dist-packages/mimesplit/"), mimesplit.__file__
assert mimesplit.parse(b"Subject: packaged\r\n\r\nx\r\n").subject == "packaged"
') || fail "python3-mimesplit does not import"
dpkg -r mimesplit libmimesplit-dev python3-mimesplit
trap 'rm -rf "$work"' EXIT
for package in mimesplit libmimesplit-dev python3-mimesplit; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    fail "dpkg -r left $package installed"
  fi
done
while read -r file; do
  [ ! -e "/usr/$file" ] || fail "dpkg -r left /usr/$file"
done <"$work/deb.files"
for dir in /usr/include/mimesplit "/usr/$libdir/cmake/mimesplit" /usr/share/doc/mimesplit \
  /usr/share/doc/libmimesplit-dev /usr/share/mimesplit /usr/lib/python3/dist-packages/mimesplit /usr/share/doc/python3-mimesplit; do
  [ ! -e "$dir" ] || fail "dpkg -r left $dir"
done
echo "-- packaging stage passed ($tools_deb, $dev_deb, $python_deb)"
