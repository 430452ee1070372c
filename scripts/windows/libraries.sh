# shellcheck shell=bash disable=SC2034,SC2154
# scripts/windows.sh: GoogleTest and SQLite cross-built into $prefix in the
# cache, once per recipe.
# The globals are windows.sh's: root, cache, prefix, build, toolchain,
# jobs, status.

# The recipe is the steps below (bump the version when changing them) and the
# toolchain file: a change to either rebuilds the libraries.
windows_libraries() {
  local recipe
  recipe=$( (echo "libraries 1: googletest from /usr/src, sqlite3 amalgamation -O2 threadsafe"
    cat "$toolchain" /usr/src/googletest/CMakeLists.txt) | sha256sum | cut -c1-16)
  [ "$(cat "$prefix/.recipe" 2>/dev/null)" != "$recipe" ] || return 0
  say "cross-building GoogleTest and SQLite into $prefix"
  rm -rf "$prefix" "$cache/gtest-build"
  mkdir -p "$prefix/include" "$prefix/lib"
  cmake -S /usr/src/googletest -B "$cache/gtest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$cache/gtest-build" -j "$jobs" >/dev/null
  cmake --install "$cache/gtest-build" >/dev/null

  # SQLite: Debian's own source, its amalgamation made with the host tools.
  local src=$cache/src tarball
  mkdir -p "$src"
  if ! compgen -G "$src/sqlite3_*.orig.tar.xz" >/dev/null; then
    # Global: the trap may fire after this function has returned.
    sqlite_source_list=/etc/apt/sources.list.d/brenvolt-windows-src.sources
    local suite
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "$suite" >"$sqlite_source_list"
    trap 'rm -f "$sqlite_source_list"' EXIT
    apt-get update -q -o Dir::Etc::sourcelist="$sqlite_source_list" -o Dir::Etc::sourceparts=- \
      -o APT::Get::List-Cleanup=0 >/dev/null
    (cd "$src" && apt-get source -q --download-only sqlite3 >/dev/null)
    rm -f "$sqlite_source_list"
    trap - EXIT
  fi
  tarball=$(compgen -G "$src/sqlite3_*.orig.tar.xz" | head -n1)
  rm -rf "$src/sqlite"
  mkdir -p "$src/sqlite"
  tar xf "$tarball" -C "$src/sqlite" --strip-components=1
  (cd "$src/sqlite" && ./configure -q --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
  x86_64-w64-mingw32-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
    -c "$src/sqlite/sqlite3.c" -o "$src/sqlite/sqlite3.o"
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" "$src/sqlite/sqlite3.o"
  cp "$src/sqlite/sqlite3.h" "$prefix/include/"
  echo "$recipe" >"$prefix/.recipe"
}
