#!/usr/bin/env bash
# Checks tova-plugin as its users get it: installed into a prefix, or
# unpacked from its Debian packages, and used by the project in consumer/.
#
#   check-install.sh install WORK_DIR PREFIX
#   check-install.sh layout PREFIX LIBDIR
#   check-install.sh exports PREFIX LIBDIR
#   check-install.sh programs PREFIX LIBDIR
#   check-install.sh cmake-consumer PREFIX LIBDIR WORK_DIR
#   check-install.sh rejected-plugin PREFIX LIBDIR WORK_DIR
#   check-install.sh pkg-config-consumer PREFIX LIBDIR WORK_DIR
#   check-install.sh loader-only-app PREFIX LIBDIR WORK_DIR
#   check-install.sh examples PREFIX LIBDIR WORK_DIR
#   check-install.sh nested WORK_DIR
#   check-install.sh debian WORK_DIR
#
# Environment: TOVA_SOURCE_DIR and TOVA_VERSION (the project's version, as
# CMake has it) are required; CXX (the compiler; default c++).
#
# Programs run without LD_LIBRARY_PATH: what is installed into a prefix
# finds its libraries by itself. Only an unpacked Debian package, made for
# /usr, needs the library path (RUN_LIBRARY_PATH) to be found elsewhere.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CONSUMER=$HERE/consumer
SOURCE=${TOVA_SOURCE_DIR:?TOVA_SOURCE_DIR must name the source tree}
CXX=${CXX:-c++}
VERSION=${TOVA_VERSION:?TOVA_VERSION must give the project version}
SOVERSION=${VERSION%%.*}
# Consumers are built with warnings as errors: the public headers must
# compile cleanly in a user's project.
WARNINGS="-Wall -Wextra -Wpedantic -Werror"

fail() { printf 'error: %s\n' "$*" >&2; exit 1; }

expect_equal() {
  local what=$1 expected=$2 actual=$3
  [ "$expected" = "$actual" ] && return
  fail "$what: expected
$expected
but got
$actual"
}

RUN_LIBRARY_PATH=""

# Runs a command as a user would: with no library path of ours, unless the
# libraries are an unpacked package's.
run() {
  env -u LD_LIBRARY_PATH ${RUN_LIBRARY_PATH:+LD_LIBRARY_PATH=$RUN_LIBRARY_PATH} "$@"
}

# install WORK_DIR PREFIX: a Release build of the libraries and programs,
# as users make it, installed into a fresh PREFIX.
install_build() {
  local build=$1 prefix=$2
  rm -rf "$build" "$prefix"
  cmake -S "$SOURCE" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER="$CXX" -DTOVA_PLUGIN_BUILD_TESTS=OFF \
    -DTOVA_PLUGIN_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
  cmake --install "$build" --prefix "$prefix" >/dev/null
}

header_list() {
  local dir
  for dir in "$@"; do (cd "$dir" && find . -type f -name '*.hpp'); done | sort
}

expect_library() {
  local libdir=$1 name=$2
  expect_equal "$name.so link" "$name.so.$SOVERSION" \
    "$(readlink "$libdir/$name.so")"
  expect_equal "$name.so.$SOVERSION link" "$name.so.$VERSION" \
    "$(readlink "$libdir/$name.so.$SOVERSION")"
  if [ ! -f "$libdir/$name.so.$VERSION" ] || [ -L "$libdir/$name.so.$VERSION" ]; then
    fail "$libdir/$name.so.$VERSION is not a file"
  fi
  expect_equal "SONAME of $name" "$name.so.$SOVERSION" \
    "$(readelf -d "$libdir/$name.so.$VERSION" \
         | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
}

# layout PREFIX LIBDIR: every public header, the libraries with their
# links, the program, the CMake package and the pkg-config files.
check_layout() {
  local prefix=$1 libdir=$1/$2 file
  expect_equal "installed headers" \
    "$(header_list "$SOURCE/core/include" "$SOURCE/loader/include" \
                   "$SOURCE/catalog/include")" \
    "$(header_list "$prefix/include")"
  expect_library "$libdir" libtova-plugin
  expect_library "$libdir" libtova-plugin-loader
  expect_library "$libdir" libtova-plugin-catalog
  [ -x "$prefix/bin/tova-plugin-info" ] || fail "no bin/tova-plugin-info"
  [ -x "$prefix/bin/tova-plugin" ] || fail "no bin/tova-plugin"
  for file in tova-plugin-info.1.gz tova-plugin.1.gz; do
    [ -f "$prefix/share/man/man1/$file" ] || fail "no share/man/man1/$file"
  done
  for file in cmake/tova-plugin/tova-plugin-config.cmake \
              cmake/tova-plugin/tova-plugin-config-version.cmake \
              pkgconfig/tova-plugin.pc pkgconfig/tova-plugin-loader.pc \
              pkgconfig/tova-plugin-catalog.pc; do
    [ -f "$libdir/$file" ] || fail "no $libdir/$file"
  done
}

# Whether an exported symbol belongs to the libraries' interface or to the
# C++ runtime, judged by its mangled name: names in tova::plugin whose
# first class or function the public headers declare, the standard
# library's template instances, and type information of built-in types
# (such as function types).
is_interface_symbol() {
  local words=$2 rest length first
  # Drop special-name prefixes (vtable, typeinfo, guard variable, thunks),
  # the mark of a function-local entity and a nested name's qualifiers.
  rest=$(sed -E 's/^_Z//; s/^(T[VIST]|GV|Th[^_]*_|Tv[^_]*_[^_]*_)//; s/^Z//; s/^N?[KVrRO]*//' <<<"$1")
  case $rest in
    St* | S[absiod]* | 9__gnu_cxx*) return 0 ;;
    4tova6plugin*)
      rest=$(sed -E 's/^4tova6plugin(2v[0-9]|3v[0-9]{2}|6detail)*//' <<<"$rest")
      if [[ $rest =~ ^([0-9]+) ]]; then
        length=${BASH_REMATCH[1]}
        first=${rest:${#length}:$length}
      elif [[ $rest =~ ^[a-z][a-z] ]]; then
        first=operator
      fi
      grep -qxF -- "${first:-?}" <<<"$words" ;;
    *) [[ $1 == _ZT[IS]* && $rest != *[0-9]* ]] ;;
  esac
}

# exports PREFIX LIBDIR: the shared objects export only their interface.
check_exports() {
  local prefix=$1 libdir=$1/$2 words library symbol leaked=()
  words=$(find "$prefix/include/tova/plugin" -name '*.hpp' -exec cat {} + \
            | grep -oE '[A-Za-z_][A-Za-z0-9_]*' | sort -u)
  for library in libtova-plugin libtova-plugin-loader libtova-plugin-catalog; do
    while read -r symbol; do
      is_interface_symbol "$symbol" "$words" \
        || leaked+=("$library: $(c++filt "$symbol")")
    done < <(nm -D --defined-only "$libdir/$library.so" | awk '{ print $3 }' \
               | grep -vxE '_init|_fini|_edata|_end|__bss_start')
  done
  [ ${#leaked[@]} -eq 0 ] \
    || fail "symbols exported beyond the interface:$(printf '\n  %s' "${leaked[@]}")"
}

run_path() {
  readelf -d "$1" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\1 \2/p'
}

# programs PREFIX LIBDIR: the installed programs start from a prefix
# outside the library path; each binary finds the libraries it needs
# relative to itself, and nothing else.
check_programs() {
  local prefix=$1 libdir=$1/$2 program to_lib
  to_lib=$(realpath --relative-to="$prefix/bin" "$libdir")
  for program in tova-plugin-info tova-plugin; do
    expect_equal "$program --version" "$VERSION" \
      "$(run "$prefix/bin/$program" --version | grep -oF "$VERSION" | head -n 1)"
    expect_equal "search path of $program" "RUNPATH \$ORIGIN/$to_lib" \
      "$(run_path "$prefix/bin/$program")"
  done
  for library in libtova-plugin-loader libtova-plugin-catalog; do
    expect_equal "search path of $library" "RUNPATH \$ORIGIN" \
      "$(run_path "$libdir/$library.so")"
  done
  expect_equal "search path of libtova-plugin" "" \
    "$(run_path "$libdir/libtova-plugin.so")"
  check_needed_libraries "$libdir"
}

needed_libraries() {
  readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' \
    | grep -vE '^lib(c|m|gcc_s|stdc\+\+)\.so' | xargs
}

# Each library needs the floors below it and nothing more: an application
# that uses only the loader does not carry the catalog's libsodium.
check_needed_libraries() {
  local libdir=$1
  expect_equal "libraries that libtova-plugin-loader needs" \
    "libtova-plugin.so.$SOVERSION" \
    "$(needed_libraries "$libdir/libtova-plugin-loader.so")"
  expect_equal "libraries that libtova-plugin-catalog needs" \
    "libtova-plugin-loader.so.$SOVERSION libtova-plugin.so.$SOVERSION libsodium.so.23" \
    "$(needed_libraries "$libdir/libtova-plugin-catalog.so")"
}

# Runs the consumer program on its plugin library and checks what it says:
# its message handler, not the standard error stream, gets the failed load.
run_consumer() {
  local libdir=$1 app=$2 plugin=$3 output
  output=$(run "$app" "$plugin" 2>"$app.stderr")
  expect_equal "consumer output" "failed load: captured
plugin: consumer::Hello
greeting: hello, installed" "$output"
  expect_equal "consumer standard error stream" "" "$(cat "$app.stderr")"
}

# The installed tova-plugin describes the consumer's plugin library, as
# built and stripped, from its manifest, and finds nothing to report on it.
check_manifest() {
  local prefix=$1 libdir=$2 plugin=$3 stripped=$3.stripped library
  strip --strip-all "$plugin" -o "$stripped"
  for library in "$plugin" "$stripped"; do
    expect_equal "tova-plugin describe --json" \
'{"format":1,"libraries":[{"path":"'"$library"'","metadata":{"license":"MIT","version":"1.0.0"},"plugins":[{"name":"consumer::Hello","aliases":["hello"],"interfaces":[{"name":"consumer::Greeter","version":"1.2"}],"metadata":{"language":"en"}}]}]}' \
      "$(run "$prefix/bin/tova-plugin" describe --json \
           "$library" | tr -d ' \n')"
    expect_equal "tova-plugin check" "" \
      "$(run "$prefix/bin/tova-plugin" check "$library")"
  done
}

# cmake-consumer PREFIX LIBDIR WORK_DIR
build_with_cmake() {
  local prefix=$1 libdir=$1/$2 work=$3
  rm -rf "$work"
  cmake -S "$CONSUMER" -B "$work" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_CXX_FLAGS="$WARNINGS" >/dev/null
  expect_equal "package found" "$libdir/cmake/tova-plugin" \
    "$(sed -n 's/^tova-plugin_DIR:PATH=//p' "$work/CMakeCache.txt")"
  # The helper's check runs the prefix's tova-plugin.
  run cmake --build "$work" >/dev/null
  run_consumer "$libdir" "$work/consumer-app" "$work/libconsumer-hello.so"
  check_manifest "$prefix" "$libdir" "$work/libconsumer-hello.so"
  check_static_plugin "$libdir" "$work/consumer-static-app"
  check_unloading "$libdir" "$work"
  check_signed_catalog "$work"
}

# Changes one byte of file $1, at offset $2, to another value.
change_byte() {
  local value
  value=$(od -An -tu1 -j "$2" -N 1 "$1")
  # shellcheck disable=SC2059 # the format is the byte, in octal
  printf "\\$(printf '%03o' $(((value + 1) % 256)))" \
    | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# The id of a minisign public key, as its file's comment gives it.
key_id() { sed -n '1s/.* //p' "$1"; }

# The consumer's plugin, signed with minisign as its author would, loads
# through a catalog given the public key; the same library with one byte
# changed is refused, and none of its code runs (it would say so).
check_signed_catalog() {
  local work=$1 signed=$1/signed app=$1/consumer-signed-catalog-app library reason
  library=$signed/plugins/libconsumer-signed.so
  rm -rf "$signed" && mkdir -p "$signed/plugins"
  cp "$work/libconsumer-signed.so" "$library"
  minisign -G -W -p "$signed/key.pub" -s "$signed/key.sec" >/dev/null
  minisign -S -s "$signed/key.sec" -m "$library" -t consumer >/dev/null
  rm "$signed/key.sec"
  expect_equal "signed plugin through the catalog" "signed plugin: code ran
greeting: signed hello, installed" \
    "$(run "$app" "$signed/key.pub" "$signed/plugins")"
  change_byte "$library" 1000
  reason="its signature does not match its bytes (key id $(key_id "$signed/key.pub"))"
  expect_equal "signed plugin with one byte changed" "untrusted: $reason
message: [tova::plugin::Catalog] The library [$library] of the plugin [consumer::Signed] cannot be used: $reason." \
    "$(run "$app" "$signed/key.pub" "$signed/plugins" || true)"
}

# The consumer's plugin source linked into a program as a static plugin:
# made by alias, and listed in the program's own manifest.
check_static_plugin() {
  local libdir=$1 app=$2
  expect_equal "static plugin" "greeting: hello, static
manifest: consumer::Hello" "$(run "$app")"
}

is_clang() { "$CXX" -dM -E - </dev/null | grep -q __clang__; }

unique_symbols() { readelf --dyn-syms -W "$1" | grep -c UNIQUE || true; }

# A plugin whose header makes an inline function's static visible: built by
# the helper it has no unique symbol and closes once forgotten; built
# plainly by g++ it has one (so that this check can fail at all).
check_unloading() {
  local libdir=$1 work=$2 library=$2/libconsumer-counting.so
  expect_equal "unique symbols of $library" 0 "$(unique_symbols "$library")"
  expect_equal "unloading" "greeting 1 for you
library closed" \
    "$(run "$work/consumer-unloading-app" "$library")"
  if ! is_clang; then
    [ "$(unique_symbols "$work/libconsumer-counting-plain.so")" -gt 0 ] \
      || fail "no unique symbol in the plain build: the check proves nothing"
  fi
}

# rejected-plugin PREFIX LIBDIR WORK_DIR: a plugin library that the check
# rejects fails its build, which shows the findings.
build_rejected_plugin() {
  local prefix=$1 libdir=$1/$2 work=$3 output library
  rm -rf "$work"
  cmake -S "$HERE/rejected" -B "$work" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$CXX" \
    -DCMAKE_CXX_FLAGS="$WARNINGS" >/dev/null
  if output=$(run cmake --build "$work" 2>&1); then
    fail "the rejected plugin built:
$output"
  fi
  library=$work/librejected.so
  grep -qxF "$library: plugin [rejected::Box<3>] is only in the manifest" <<<"$output" \
    && grep -qxF "$library: plugin [rejected::Box<3u>] is only in the loaded library" <<<"$output" \
    || fail "the failed build does not show the findings:
$output"
}

# pkg-config-consumer PREFIX LIBDIR WORK_DIR: the plugin and a C++20
# application built with the compiler alone and pkg-config's flags, which
# must leave the application's own standard alone.
build_with_pkg_config() {
  local prefix=$1 libdir=$1/$2 work=$3
  local -a plugin_flags loader_flags catalog_flags
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  expect_equal "pkg-config versions" "$VERSION $VERSION" \
    "$(pkg-config --modversion tova-plugin-loader tova-plugin-catalog | xargs)"
  read -ra plugin_flags <<<"$(pkg-config --cflags --libs tova-plugin)"
  read -ra loader_flags <<<"$(pkg-config --cflags --libs tova-plugin-loader)"
  read -ra catalog_flags <<<"$(pkg-config --cflags --libs tova-plugin-catalog)"
  [[ ${loader_flags[0]} == "-I$libdir/pkgconfig/"* ]] \
    || fail "pkg-config flags outside the prefix: ${loader_flags[*]}"
  rm -rf "$work" && mkdir -p "$work"
  # shellcheck disable=SC2086 # the flags are lists of words
  "$CXX" $WARNINGS -std=c++17 -fPIC -shared -I"$CONSUMER/include" \
    -o "$work/libconsumer-hello.so" "$CONSUMER/plugin/Hello.cpp" "${plugin_flags[@]}"
  # shellcheck disable=SC2086
  "$CXX" $WARNINGS -std=c++20 -I"$CONSUMER/include" \
    -DCONSUMER_EXPECTED_STANDARD=202002L -o "$work/consumer-app" \
    "$CONSUMER/app/main.cpp" "${loader_flags[@]}" -Wl,-rpath,"$libdir"
  run_consumer "$libdir" "$work/consumer-app" "$work/libconsumer-hello.so"
  # shellcheck disable=SC2086
  "$CXX" $WARNINGS -std=c++17 -I"$CONSUMER/include" -o "$work/catalog-app" \
    "$CONSUMER/app/SignedCatalog.cpp" "${catalog_flags[@]}" -Wl,-rpath,"$libdir"
  expect_equal "catalog application without arguments" \
    "usage: consumer-signed-catalog-app KEY_FILE DIRECTORY" \
    "$(run "$work/catalog-app" 2>&1 || true)"
}

# loader-only-app PREFIX LIBDIR WORK_DIR: an application that calls the
# loader alone, linked as the README shows with a run path to the prefix.
# The compiler links with --as-needed, so the application does not name the
# core library: the loader library must find it by itself.
build_loader_only_app() {
  local prefix=$1 libdir=$1/$2 work=$3 app=$3/loader-only-app
  rm -rf "$work" && mkdir -p "$work"
  # shellcheck disable=SC2086
  "$CXX" $WARNINGS -Wl,--as-needed -I"$prefix/include" -o "$app" \
    "$CONSUMER/app/LoaderOnly.cpp" -L"$libdir" -ltova-plugin-loader \
    -ltova-plugin -Wl,-rpath,"$libdir"
  if readelf -d "$app" | grep -qF "[libtova-plugin.so.$SOVERSION]"; then
    fail "the application names the core library: the check proves nothing"
  fi
  expect_equal "loader-only application" "loaded: 0" "$(run "$app")"
}

# examples PREFIX LIBDIR WORK_DIR: the project's examples as a project of
# their own, built against the installed copy and run to the end.
build_examples() {
  local prefix=$1 libdir=$1/$2 work=$3 output
  rm -rf "$work"
  cmake -S "$SOURCE/examples" -B "$work" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$CXX" \
    -DCMAKE_CXX_FLAGS="$WARNINGS" >/dev/null
  run cmake --build "$work" >/dev/null
  output=$(run "$work/shapes-app" "$work/libshapes-plugins.so")
  expect_equal "last line of the example" \
    "After cleanup; parked references: 0; library closed" \
    "$(tail -n 1 <<<"$output")"
}

# The compile command of a source file in a build's compile_commands.json.
compile_command() {
  grep -F "\"file\": \"$2\"" -B 3 "$1/compile_commands.json" | grep -F '"command"'
}

# nested WORK_DIR: a project that builds this one inside itself gets the
# libraries, the programs, their targets and the helper, and none of the
# tests, examples, reference or compile flags of this project.
check_nested() {
  local work=$1 cache=$1/CMakeCache.txt option library parent
  rm -rf "$work"
  cmake -S "$HERE/nested" -B "$work" -DTOVA_SOURCE_DIR="$SOURCE" \
    -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  for option in BUILD_TESTS BUILD_EXAMPLES BUILD_BENCHMARKS INSTALL_DOCS; do
    expect_equal "nested TOVA_PLUGIN_$option" OFF \
      "$(sed -n "s/^TOVA_PLUGIN_$option:BOOL=//p" "$cache")"
  done
  [ ! -e "$work/CTestTestfile.cmake" ] || fail "the nested build has tests"
  cmake --build "$work" -j 2 >/dev/null
  [ -x "$work/_deps/tova-plugin-build/tools/tova-plugin" ] \
    || fail "the nested build has no tova-plugin"
  library=$(compile_command "$work" "$SOURCE/loader/src/Loader.cpp")
  parent=$(compile_command "$work" "$CONSUMER/app/main.cpp")
  [ -n "$library" ] && [ -n "$parent" ] || fail "compile commands missing"
  [[ $library == *-Wpedantic* ]] \
    || fail "the nested libraries are built without their warnings"
  [[ $parent != *-Wpedantic* ]] \
    || fail "the parent's program gets this project's compile flags"
  run_consumer "" "$work/consumer-app" "$work/libconsumer-hello.so"
}

package_field() { dpkg-deb -f "$1" "$2"; }

# The files and links that a package installs, without directories.
package_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sort; }

# Fails unless the Depends field in $2 holds $3: an exact entry, or a
# package name with any version.
expect_depends() {
  local package=$1 entry
  while read -r entry; do
    [[ $entry == "$3" || $entry == "$3 ("* ]] && return
  done <<<"${2//, /$'\n'}"
  fail "$package: Depends ($2) lacks $3"
}

# expect_files DEB PACKAGE SKIPPED FILE...: the package installs its
# changelog, its copyright and the files given; those whose path starts
# with SKIPPED (unless empty) are left out of the comparison.
expect_files() {
  local deb=$1 package=$2 skipped=$3 doc=./usr/share/doc/$2
  shift 3
  expect_equal "$package files" \
    "$(printf '%s\n' "$doc/changelog.gz" "$doc/copyright" "$@" | sort)" \
    "$(package_files "$deb" \
         | awk -v skipped="$skipped" 'skipped == "" || index($0, skipped) != 1')"
}

# Each package's files and dependencies. The libraries register with
# ldconfig through a trigger and carry a symbols file.
check_package() {
  local deb=$1 package=$2 libdir=$3 depends library dependency
  depends=$(package_field "$deb" Depends)
  case $package in
    "libtova-plugin$SOVERSION" | "libtova-plugin-loader$SOVERSION" | \
    "libtova-plugin-catalog$SOVERSION")
      library=${package%"$SOVERSION"}
      for dependency in libc6 libstdc++6; do
        expect_depends "$package" "$depends" "$dependency"
      done
      case $library in
        libtova-plugin-loader)
          expect_depends "$package" "$depends" "libtova-plugin$SOVERSION" ;;
        libtova-plugin-catalog)
          for dependency in "libtova-plugin$SOVERSION" \
                            "libtova-plugin-loader$SOVERSION" libsodium23; do
            expect_depends "$package" "$depends" "$dependency"
          done ;;
      esac
      expect_files "$deb" "$package" "" "./usr/$libdir/$library.so.$SOVERSION" \
        "./usr/$libdir/$library.so.$VERSION"
      expect_equal "$package triggers" "activate-noawait ldconfig" \
        "$(dpkg-deb -I "$deb" triggers | grep -v '^#')"
      dpkg-deb -I "$deb" symbols >/dev/null || fail "$package has no symbols file" ;;
    libtova-plugin-dev)
      # tova_add_plugin runs tova-plugin.
      for dependency in "libtova-plugin$SOVERSION" \
                        "libtova-plugin-loader$SOVERSION" \
                        "libtova-plugin-catalog$SOVERSION" tova-plugin-info; do
        expect_depends "$package" "$depends" "$dependency (= $VERSION)"
      done
      # The headers are compared with the source tree by check_layout.
      expect_files "$deb" "$package" ./usr/include/ \
        "./usr/$libdir/cmake/tova-plugin/TovaAddPlugin.cmake" \
        "./usr/$libdir/cmake/tova-plugin/tova-plugin-config-version.cmake" \
        "./usr/$libdir/cmake/tova-plugin/tova-plugin-config.cmake" \
        "./usr/$libdir/cmake/tova-plugin/tova-plugin-targets-none.cmake" \
        "./usr/$libdir/cmake/tova-plugin/tova-plugin-targets.cmake" \
        "./usr/$libdir/libtova-plugin-catalog.so" \
        "./usr/$libdir/libtova-plugin-loader.so" "./usr/$libdir/libtova-plugin.so" \
        "./usr/$libdir/pkgconfig/tova-plugin-catalog.pc" \
        "./usr/$libdir/pkgconfig/tova-plugin-loader.pc" \
        "./usr/$libdir/pkgconfig/tova-plugin.pc" ;;
    tova-plugin-info)
      expect_depends "$package" "$depends" "libtova-plugin-catalog$SOVERSION"
      expect_files "$deb" "$package" "" ./usr/bin/tova-plugin \
        ./usr/bin/tova-plugin-info ./usr/share/man/man1/tova-plugin-info.1.gz \
        ./usr/share/man/man1/tova-plugin.1.gz ;;
    tova-plugin-doc)
      expect_equal "$package architecture" all "$(package_field "$deb" Architecture)"
      expect_files "$deb" "$package" ./usr/share/doc/tova-plugin/html/ \
        ./usr/share/doc-base/tova-plugin-doc.tova-plugin
      package_files "$deb" | grep -qxF ./usr/share/doc/tova-plugin/html/index.html \
        || fail "$package has no html/index.html" ;;
    *-dbgsym) ;; # the debug information of the binaries
    *) fail "unexpected package $package" ;;
  esac
}

# No package has maintainer scripts (debhelper needs none for these), each
# has a summary of its own, and lintian finds no error and no warning (its
# informational tags are shown).
check_lintian() {
  local work=$1 deb output
  for deb in "$work"/*.deb; do
    if dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E '(pre|post)(inst|rm)$'; then
      fail "$deb has maintainer scripts"
    fi
  done
  expect_equal "distinct summaries" 6 \
    "$(for deb in "$work"/*.deb; do package_field "$deb" Description | head -n 1; done \
         | grep -v '^debug symbols for ' | sort -u | wc -l)"
  if ! output=$(lintian --fail-on error,warning --display-info "$work"/*.changes 2>&1); then
    fail "lintian:
$output"
  fi
  [ -z "$output" ] || printf 'lintian:\n%s\n' "$output" >&2
}

# A symbol that a library no longer exports fails the build: its symbols
# file, given one symbol more with the version of its last one, makes
# dh_makeshlibs fail.
check_symbols_files() {
  local source=$1 package file output
  for package in "libtova-plugin$SOVERSION" "libtova-plugin-loader$SOVERSION" \
                 "libtova-plugin-catalog$SOVERSION"; do
    file=$source/debian/$package.symbols
    echo " (c++)\"tova::plugin::Removed()@Base\" $(tail -n 1 "$file" | awk '{ print $NF }')" \
      >>"$file"
    if output=$(cd "$source" && dh_makeshlibs -p"$package" 2>&1); then
      fail "$package: a symbol gone from the library does not fail the build"
    fi
    grep -qF 'some symbols or patterns disappeared' <<<"$output" \
      || fail "$package: dh_makeshlibs failed otherwise:
$output"
  done
}

# The compile and link flags, hardening included, are those of
# dpkg-buildflags: every one is on the command that compiles the loader,
# and the binaries bind their symbols at start-up (hardening=+all). No
# binary carries a run path: they go where the system looks anyway.
check_binaries() {
  local work=$1 root=$2 libdir=$3 command flag file
  command=$(grep -F -- ' -c ' "$work/build.log" | grep -F /loader/src/Loader.cpp)
  for flag in $(cd "$work/source" && dpkg-buildflags --get CPPFLAGS \
                  && dpkg-buildflags --get CXXFLAGS); do
    [[ " $command " == *" $flag "* ]] \
      || fail "the loader is compiled without $flag: $command"
  done
  for file in "$root"/usr/bin/* "$root/usr/$libdir"/*.so.*; do
    [ -L "$file" ] && continue
    readelf -d "$file" | grep -qE 'FLAGS.*BIND_NOW' || fail "$file does not bind now"
    expect_equal "search path of $file" "" \
      "$(readelf -d "$file" | grep -E 'RPATH|RUNPATH' || true)"
  done
}

# debian/control's Build-Depends name every package that a build needs
# (BUILD_PACKAGES in scripts/common.sh) but the compiler and make, which
# Debian's build-essential brings.
check_build_depends() {
  local wanted depends package
  # shellcheck source=../../scripts/common.sh
  wanted=$(source "$SOURCE/scripts/common.sh" && printf '%s\n' "${BUILD_PACKAGES[@]}")
  depends=$(cd "$SOURCE" && perl -MDpkg::Control::Info -e \
              'print Dpkg::Control::Info->new()->get_source()->{"Build-Depends"}' \
              | tr ',' '\n' | sed -E 's/^[[:space:]]+//; s/[[:space:](:].*//')
  for package in $wanted; do
    case $package in g++ | make) continue ;; esac
    grep -qxF "$package" <<<"$depends" \
      || fail "debian/control: Build-Depends lacks $package (BUILD_PACKAGES)"
  done
}

# debian WORK_DIR: builds the packages with dpkg-buildpackage from a copy of
# the source tree, checks their contents, dependencies and symbols, runs
# lintian, unpacks them into a scratch root and uses that as the prefix.
check_debian() {
  local work=$1 source=$1/source root=$1/root libdir deb package
  expect_equal "version in debian/changelog" "$VERSION" \
    "$(dpkg-parsechangelog -l "$SOURCE/debian/changelog" -S Version)"
  check_build_depends
  # dpkg-buildpackage builds inside the source tree and writes the
  # packages beside it.
  rm -rf "$work" && mkdir -p "$source"
  tar -C "$SOURCE" --exclude=./.git --exclude='./build*' -cf - . \
    | tar -C "$source" -xf -
  if ! (cd "$source" && dpkg-buildpackage -us -uc -b -j"$(nproc)") \
         >"$work/build.log" 2>&1; then
    fail "dpkg-buildpackage failed (log: $work/build.log):
$(tail -n 30 "$work/build.log")"
  fi
  libdir=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)

  for deb in "$work"/*.deb; do
    package=$(package_field "$deb" Package)
    expect_equal "$package version" "$VERSION" "$(package_field "$deb" Version)"
    check_package "$deb" "$package" "$libdir"
    dpkg -x "$deb" "$root"
  done
  expect_equal "packages" "libtova-plugin-catalog$SOVERSION \
libtova-plugin-catalog$SOVERSION-dbgsym libtova-plugin-dev \
libtova-plugin-loader$SOVERSION libtova-plugin-loader$SOVERSION-dbgsym \
libtova-plugin$SOVERSION libtova-plugin$SOVERSION-dbgsym tova-plugin-doc \
tova-plugin-info tova-plugin-info-dbgsym" \
    "$(for deb in "$work"/*.deb; do package_field "$deb" Package; done \
         | LC_ALL=C sort | xargs)"

  check_lintian "$work"
  check_symbols_files "$source"
  check_binaries "$work" "$root" "$libdir"
  check_layout "$root/usr" "$libdir"
  RUN_LIBRARY_PATH=$root/usr/$libdir
  run "$root/usr/bin/tova-plugin-info" --version >/dev/null
  build_with_cmake "$root/usr" "$libdir" "$work/cmake-consumer"
  build_with_pkg_config "$root/usr" "$libdir" "$work/pkg-config-consumer"
}

command=${1:?a command}
shift
case $command in
  install) install_build "$@" ;;
  layout) check_layout "$@" ;;
  exports) check_exports "$@" ;;
  programs) check_programs "$@" ;;
  rejected-plugin) build_rejected_plugin "$@" ;;
  cmake-consumer) build_with_cmake "$@" ;;
  pkg-config-consumer) build_with_pkg_config "$@" ;;
  loader-only-app) build_loader_only_app "$@" ;;
  examples) build_examples "$@" ;;
  nested) check_nested "$@" ;;
  debian) check_debian "$@" ;;
  *) fail "unknown command $command" ;;
esac
