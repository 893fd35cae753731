# Sourced by the Windows scripts (needs $root): where the cross toolchain lives, how a Windows
# build is configured, and the Wine prefix and display they share.
windows_cache=${MORVZARN_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvzarn-windows}
windows_root=$windows_cache/root
windows_pieces=(openssl qtbase qtshadertools qtimageformats qtmultimedia qtsvg nghttp2 mosquitto protozero)

# True when scripts/setup-windows has built every piece on this machine.
windows_toolchain_built() {
  local piece
  for piece in "${windows_pieces[@]}"; do
    [ -f "$windows_cache/stamps/$piece" ] || return 1
  done
  [ -x "$windows_root/bin/qt-cmake" ]
}

windows_require_toolchain() {
  if ! windows_toolchain_built; then
    echo "$1: the Windows cross toolchain is not built on this machine: run scripts/setup-windows" >&2
    exit 1
  fi
}

# The host build's protoc plugin, which the cross build runs. Sets host_plugin.
windows_host_plugin() {
  local host_build=${MORVZARN_BUILD_DIR:-$root/build}
  [ -f "$host_build/CMakeCache.txt" ] || cmake -S "$root" -B "$host_build" -G Ninja -Wno-dev >/dev/null
  cmake --build "$host_build" --target protoc-gen-qt >/dev/null
  host_plugin=$host_build/tools/protoc-gen-qt/protoc-gen-qt
}

# Qt Multimedia's find script spells the Media Foundation libraries in mixed case; MinGW-w64
# ships them in lower case. Its users need them named as it was built with them.
mingw_lib=/usr/x86_64-w64-mingw32/lib
windows_wmf=(-DWMF_MF_LIBRARY=$mingw_lib/libmf.a -DWMF_MFPLAT_LIBRARY=$mingw_lib/libmfplat.a
  -DWMF_MFUUID_LIBRARY=$mingw_lib/libmfuuid.a -DWMF_MFCORE_LIBRARY=$mingw_lib/libmfcore.a
  -DWMF_PROPSYS_LIBRARY=$mingw_lib/libpropsys.a)

# windows_configure <build folder> [cmake options...]: a cross build of the tree on the static Qt.
windows_configure() {
  local dir=$1
  shift
  windows_host_plugin
  cmake -S "$root" -B "$dir" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$windows_root/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DMORVZARN_HOST_PROTOC_GEN_QT="$host_plugin" \
    -DPROTOBUF_WELL_KNOWN_TYPES_DIR=/usr/include \
    -DOPENSSL_ROOT_DIR="$windows_root" -DOPENSSL_USE_STATIC_LIBS=ON \
    "${windows_wmf[@]}" -DMORVZARN_WERROR=ON -DMORVZARN_BENCHMARKS=OFF "$@" >/dev/null
}

# The project's own Wine prefix, made on first use: Mono and Gecko declined (they cannot be
# fetched here), Windows 10 reported (Qt 6 supports nothing older). Exports WINEPREFIX and the
# variables every Wine call of ours uses.
windows_wine() {
  export WINEPREFIX=${MORVZARN_WINE_PREFIX:-$windows_cache/wine}
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEARCH=win64
  if [ ! -f "$WINEPREFIX/.morvzarn-ready" ]; then
    echo "windows: making the Wine prefix $WINEPREFIX (once)"
    mkdir -p "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1
    # What winecfg's "Windows 10" sets.
    wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.morvzarn-ready"
  fi
}

# A display: the one there is, or a virtual one of our own (Xvfb, which picks a free number),
# stopped by windows_stop_display.
windows_display() {
  windows_xvfb=
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  local fd display
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  windows_xvfb=$!
  if ! read -r -t 10 display <&"$fd"; then
    echo "windows: Xvfb did not start" >&2
    return 1
  fi
  exec {fd}<&-
  export DISPLAY=":$display"
}

windows_stop_display() {
  if [ -n "${windows_xvfb:-}" ]; then
    kill "$windows_xvfb" 2>/dev/null || true
    wait "$windows_xvfb" 2>/dev/null || true
  fi
}

# windows_build_local <build folder> <backend port>: the Windows program built with the local
# community's loopback addresses, with the substitute Steam library and the Windows fixtures.
windows_build_local() {
  local dir=$1 backend=https://localhost:$2
  windows_configure "$dir" -DMORVZARN_TESTS=OFF -DMORVZARN_ORGANIZATION_DOMAIN=localhost \
    -DMORVZARN_BACKEND_ADDRESS="$backend" -DMORVZARN_BROKER_HOST=localhost \
    -DMORVZARN_DOWNLOAD_ADDRESS="$backend/files/morvzarn.zip" \
    -DMORVZARN_CHAT_INVITATION_ADDRESS="$backend/chat"
  cmake --build "$dir" -j"$(nproc)" --target morvzarn steam_api windows_fixtures >/dev/null
}

# windows_trust <build folder> <certificate.pem>: the Wine prefix's current user trusts the
# authority, through the certificate store as on Windows (Wine's certutil is a stub).
windows_trust() {
  wine "$1/tests/fixtures/windows/trust-authority.exe" "$(winepath -w "$2")" >/dev/null
}

# windows_player_folder <build folder> <folder>: a player's folder: the program, the substitute
# Steam library (unless one is there) and the recording Explorer.exe, which the shell's search
# finds beside the program before the system's.
windows_player_folder() {
  mkdir -p "$2"
  cp "$1/app/morvzarn.exe" "$2/"
  cp "$1/tests/fixtures/windows/Explorer.exe" "$2/"
  [ -e "$2/steam_api64.dll" ] || cp "$1/tests/fixtures/steam/complete/steam_api64.dll" "$2/"
}
