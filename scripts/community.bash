# Sourced by scripts/run, scripts/screenshot and the Windows scripts: the local community on loopback.
# Needs $root and $build; use `community_placeholders` after configuring.

# True while the built-in backend or broker address of build folder $1 ($build by default) is
# still an `.example` placeholder.
community_placeholders() {
  local cache=${1:-$build}/CMakeCache.txt backend broker
  backend=$(sed -n 's/^MORVZARN_BACKEND_ADDRESS:STRING=//p' "$cache")
  broker=$(sed -n 's/^MORVZARN_BROKER_HOST:STRING=//p' "$cache")
  [[ "$backend" == *.example* || "$broker" == *.example* ]]
}

# One local community at a time on this machine: its ports are fixed. Exits when another holds it.
community_lock() {
  community_lockfile=${TMPDIR:-/tmp}/morvzarn-run.lock
  exec {community_lockfd}>>"$community_lockfile"
  if ! flock -n "$community_lockfd"; then
    echo "$1: another scripts/run or scripts/screenshot is already running (process $(cat "$community_lockfile" 2>/dev/null || echo '?'))." >&2
    echo "$1: close its window or press Ctrl-C there, then try again." >&2
    exit 1
  fi
  echo $$ >"$community_lockfile"
}

# Starts local_community with the given options, its output in $1, and waits until it is ready.
# Sets community_pid and adds it to the array pids (the processes to stop).
community_start() {
  local out=$1
  shift
  "$build/tests/fixtures/community/local_community" "$@" >"$out" &
  community_pid=$!
  pids+=("$community_pid")
  until grep -q '^community: ready' "$out"; do
    kill -0 "$community_pid" 2>/dev/null || { echo "the local community did not start" >&2; return 1; }
    sleep 0.2
  done
}

# A stand-in for xdg-open in folder $1: what the launcher hands to the desktop (the game's and the
# voice chat's addresses, the download and chat pages) is shown instead of opened, since none of
# them leads anywhere on loopback.
community_opener() {
  mkdir -p "$1"
  cat >"$1/xdg-open" <<'SH'
#!/bin/sh
echo "the launcher opens $*" >&2
SH
  chmod +x "$1/xdg-open"
}

# A player for the substitute Steam library, unless one is given.
export MORVZARN_STEAM_ID=${MORVZARN_STEAM_ID:-76561198012345678}
export MORVZARN_STEAM_PERSONA=${MORVZARN_STEAM_PERSONA:-Joueur}
