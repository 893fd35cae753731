#!/usr/bin/env bash
# Runs 1,000 sequential Login calls through our channel and through grpc++'s client against one
# test backend, and prints both times and their ratio (ours / grpc++; at most 1.0 is the target).
# Usage: bench/grpc/run.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${MORVZARN_BUILD_DIR:-$root/build}}
cmake --build "$build" --target test_backend bench_grpc_qt bench_grpc_cpp >/dev/null

# The backend's log of requests goes to a file: an unread pipe would fill and stall it.
log=$(mktemp)
coproc backend { exec "$build/tests/fixtures/backend/test_backend" --certs "$build/tests/fixtures/certs" >"$log"; }
trap 'echo quit >&"${backend[1]}" 2>/dev/null || true; wait; rm -f "$log"' EXIT
for _ in $(seq 100); do grep -q '^listening ' "$log" && break; sleep 0.1; done
port=$(awk '/^listening /{print $2; exit}' "$log")
[ -n "$port" ] || { echo "backend did not start" >&2; exit 1; }
export MORVZARN_BENCH_PORT=$port

time_of() { # program -> mean microseconds per call
  "$1" --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; assert "error_occurred" not in b, b.get("error_message"); print(b["real_time"])'
}
# Alternate the two, three rounds, and compare the medians: the machine's load drifts.
ours=() theirs=()
for _ in 1 2 3; do
  ours+=("$(time_of "$build/bench/grpc/bench_grpc_qt")")
  theirs+=("$(time_of "$build/bench/grpc/bench_grpc_cpp")")
done
python3 - "${ours[*]}" "${theirs[*]}" <<'PY'
import statistics, sys
ours, theirs = (statistics.median(map(float, arg.split())) for arg in sys.argv[1:])
print(f"our channel: {ours:.1f} us per call, {1e6 / ours:.0f} calls/s (median of 3 runs of 1,000 calls)")
print(f"grpc++:      {theirs:.1f} us per call, {1e6 / theirs:.0f} calls/s (median of 3 runs of 1,000 calls)")
print(f"ratio (ours / grpc++): {ours / theirs:.2f}")
PY
