# shellcheck shell=bash disable=SC2034
# The Debian 12 packages the project needs, in one place, by what needs them.
# Sourced by the scripts that install them (through apt_install in lib.sh).

# Building the tree and running it: compilers, CMake, the libraries, Qt.
packages_build=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n qt6-qpa-plugins fonts-dejavu-core
  clang libclang-rt-14-dev
  libmosquitto-dev libssl-dev openssl python3-jinja2 libxcb1-dev
)

# The tests, the fuzz targets and the screenshots: serial pairs and Modbus
# tools, a broker, a session bus, systemd's tools, an X server with a window
# manager, tray and notifications.
packages_test=(
  socat mbpoll procps
  dbus-daemon
  mosquitto mosquitto-clients systemd
  xvfb xauth openbox xdotool x11-utils x11-xkb-utils trayer dunst
)

# The Windows build (scripts/windows.sh): mingw-w64, Wine, the sources the
# libraries are cross-built from, the programs' icons, Qt's Russian texts and
# the null-modem pairs.
packages_windows=(
  g++-mingw-w64-x86-64-posix wine tcl dpkg-dev libgtest-dev ninja-build
  librsvg2-bin icoutils qt6-translations-l10n socat
)
# ...its installer (windows.sh package).
packages_windows_installer=(nsis)
# ...its screenshots: an X server, a window manager, a screen grab, fonts, and
# sqlite3 to read the monitor's journal.
packages_windows_screens=(
  xvfb openbox xdotool x11-utils imagemagick sqlite3 fonts-dejavu-core
)
# The static Qt for Windows (scripts/windows-qt.sh): Debian's Qt source and
# its host tools, the cross compilers.
packages_windows_qt=(
  dpkg-dev cmake ninja-build g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64 qt6-base-dev qt6-base-dev-tools
)

# The Debian packages of the project (scripts/package.sh): the build's own
# (debian/control) and the checks'.
packages_packaging=(
  dpkg-dev debhelper cmake pkgconf help2man txt2man libmosquitto-dev libssl-dev libsqlite3-dev
  lintian man-db bash-completion appstream desktop-file-utils
)
# ...for amd64 also the window programs' Qt.
packages_packaging_amd64=(qt6-base-dev qt6-base-dev-tools)
# ...for arm64 Debian's cross toolchain, the target's libraries (multiarch)
# and qemu for its tests.
packages_packaging_arm64=(
  crossbuild-essential-arm64 qemu-user-static pkgconf:arm64 libstdc++6:arm64
  libmosquitto-dev:arm64 libssl-dev:arm64 libsqlite3-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
)
