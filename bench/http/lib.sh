# shellcheck shell=bash
# The scripts set what these functions read and read what they set.
# shellcheck disable=SC2034,SC2154
# Shared by the benchmark scripts (bench/http/run, bench/http/portal, bench/micro); sourced, not run.
# Each script sets $tmp (its scratch directory), $bin (the server program) and the wrk settings
# $threads, $connections and $duration before it calls these.

# Command prefixes that pin the server side and the load side to their processors (pin_setup); empty,
# nothing is pinned.
server_pin=()
client_pin=()

ensure_tools() {
  local missing=()
  command -v wrk >/dev/null || missing+=(wrk)
  command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx-light)
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "$(basename "$0"): installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Writes a configuration with a fresh key and enrollment token into directory $1, listening on a free
# loopback port; further lines for the file may follow as arguments. Sets server_dir, server_port,
# server_public_key, server_token and base.
make_server_config() {
  server_dir="$1"
  shift
  mkdir -p "$server_dir"
  server_port="$(free_port)"
  local keys token_out
  keys="$("$bin" keygen)"
  token_out="$("$bin" token)"
  server_token="$(sed -n 2p <<<"$token_out")"
  server_public_key="$(sed -n 5p <<<"$keys")"
  sed -n 2p <<<"$keys" >"$server_dir/private.key"
  {
    echo "listen = \"127.0.0.1:$server_port\""
    echo 'database = "velmor-escrow.db"'
    echo 'private_key_file = "private.key"'
    echo "enrollment_token_sha256 = [\"$(sed -n 5p <<<"$token_out")\"]"
    local line
    for line in "$@"; do echo "$line"; done
  } >"$server_dir/velmor-escrow.toml"
  base="http://127.0.0.1:$server_port"
}

# Splits the processors in two halves: the server (and its yardsticks: nginx, the in-process work) on
# the first, the load generators on the second, so that neither takes time from the other; on one
# processor both share it. The server and nginx get as many workers as their half has processors
# unless VELMOR_WORKER_THREADS says otherwise, and wrk a thread on each processor of its half unless
# $threads is set already: a load generator short of threads measures itself, not the server.
# Sets server_cpus, server_cpu_count, client_cpus, workers, threads, server_pin and client_pin
# (command prefixes) and exports VELMOR_WORKER_THREADS.
pin_setup() {
  local cpus half
  cpus="$(getconf _NPROCESSORS_ONLN)"
  if [ "$cpus" -ge 2 ]; then
    half=$((cpus / 2))
    server_cpus="0-$((half - 1))"
    client_cpus="$half-$((cpus - 1))"
  else
    half=1
    server_cpus=0
    client_cpus=0
  fi
  server_cpu_count="$half"
  threads="${threads:-$((cpus - half > 0 ? cpus - half : 1))}"
  workers="${VELMOR_WORKER_THREADS:-$half}"
  workers="${workers#+}"
  export VELMOR_WORKER_THREADS="$workers"
  server_pin=(taskset -c "$server_cpus")
  client_pin=(taskset -c "$client_cpus")
}

# Starts `serve` on the configuration of make_server_config and waits until it listens.
start_server() {
  (cd "$server_dir" && exec "${server_pin[@]}" "$bin" --config velmor-escrow.toml serve >server.out 2>server.err) &
  server_pid=$!
  for _ in $(seq 100); do
    grep -q "Velmor Escrow in ascolto su " "$server_dir/server.out" 2>/dev/null && return
    sleep 0.1
  done
  echo "$(basename "$0"): the server did not start:" >&2
  cat "$server_dir/server.err" >&2
  exit 1
}

stop_server() {
  [ -n "${server_pid:-}" ] || return 0
  kill -INT "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# Resident kilobytes of a process and, with "tree", of its children too (nginx's workers).
rss_kb() {
  local pid="$1" total=0 p kb
  local pids=("$pid")
  if [ "${2:-}" = tree ]; then
    for p in /proc/[0-9]*; do
      [ "$(awk '{ print $4 }' "$p/stat" 2>/dev/null)" = "$pid" ] && pids+=("${p#/proc/}")
    done
  fi
  for p in "${pids[@]}"; do
    kb="$(awk '/^VmRSS:/ { print $2 }' "/proc/$p/status" 2>/dev/null || echo 0)"
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# Prints "requests/s p50 p90 p99" of one wrk run; warns about answers other than 2xx and about
# socket errors.
measure() {
  local name="$1" url="$2" script="${3:-}"
  local args=(-t"$threads" -c"$connections" -d"$duration" --latency)
  [ -n "$script" ] && args+=(-s "$script")
  "${client_pin[@]}" wrk "${args[@]}" "$url" >"$tmp/$name.wrk"
  if grep -q "Non-2xx" "$tmp/$name.wrk"; then
    echo "$(basename "$0"): $name: $(grep 'Non-2xx' "$tmp/$name.wrk")" >&2
  fi
  if grep -q "Socket errors" "$tmp/$name.wrk"; then
    echo "$(basename "$0"): $name: $(grep 'Socket errors' "$tmp/$name.wrk")" >&2
  fi
  wrk_figures "$tmp/$name.wrk"
}

# "requests/s p50 p90 p99" from the output of a wrk run with --latency.
wrk_figures() {
  awk '
    /^Requests\/sec:/ { rps = $2 }
    /^ +50%/ { p50 = $2 } /^ +90%/ { p90 = $2 } /^ +99%/ { p99 = $2 }
    END { print rps, p50, p90, p99 }' "$1"
}

# A wrk latency ("850.00us", "12.31ms", "1.02s") in milliseconds.
to_ms() {
  awk -v t="$1" 'BEGIN {
    if (t ~ /us$/) v = substr(t, 1, length(t) - 2) / 1000
    else if (t ~ /ms$/) v = substr(t, 1, length(t) - 2)
    else if (t ~ /m$/) v = substr(t, 1, length(t) - 1) * 60000
    else if (t ~ /s$/) v = substr(t, 1, length(t) - 1) * 1000
    else v = t
    printf "%.3f\n", v }'
}

# Runs a Google Benchmark program with a filter (further arguments go to the program) and prints, one
# line per benchmark run in the program's order, the wall-clock seconds of one iteration; for a run on
# several threads that is the wall-clock time over the iterations of all of them. It runs on the
# server's processors (pin_setup), as the work it stands for would.
gbench_seconds() {
  local program="$1" filter="$2"
  shift 2
  if ! "${server_pin[@]}" "$program" --benchmark_filter="$filter" --benchmark_format=json "$@" \
    >"$tmp/gbench.json" 2>"$tmp/gbench.err"; then
    echo "$(basename "$0"): $(basename "$program") failed:" >&2
    cat "$tmp/gbench.err" >&2
    return 1
  fi
  python3 -c '
import json, sys
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
runs = [b for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
if not runs:
    sys.exit("no benchmark matched")
for run in runs:
    if "error_message" in run:
        sys.exit(run["name"] + ": " + run["error_message"])
    print("%.9g" % (run["real_time"] * scale[run["time_unit"]]))' <"$tmp/gbench.json"
}

# "min median max" of the numbers given.
spread() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print v[1], m, v[NR] }'
}

# Appends one row to the summary of scripts/bench (the file $BENCH_RESULTS, when set) and prints it:
#   record_row MEASURE VALUE ANCHOR ANCHOR_VALUE GOAL FIGURE...
# VALUE and ANCHOR_VALUE are the medians of the two series. The figures, one per round, are the
# ratios of the two; under a goal with a unit ("<= 10 MiB") they are the growth from the yardstick to
# the value in that unit instead. GOAL is ">= x", "<= x", "< x" or "> x", a unit may follow, or ""
# for none; it is judged on the median figure.
record_row() {
  local measure="$1" value="$2" anchor="$3" anchor_value="$4" goal="$5"
  shift 5
  local lo mid hi unit figures
  read -r lo mid hi < <(spread "$@")
  read -r _ _ unit <<<"$goal"
  if [ -n "$unit" ]; then
    figures="$(printf 'growth %+.1f/%+.1f/%+.1f %s' "$lo" "$mid" "$hi" "$unit")"
  else
    figures="$(printf 'ratio %.3f/%.3f/%.3f' "$lo" "$mid" "$hi")"
  fi
  printf '%-52s %10s  %-40s %10s  %s %s\n' "$measure" "$value" "$anchor" "$anchor_value" "$figures" \
    "${goal:+(goal $goal)}"
  if [ -n "${BENCH_RESULTS:-}" ]; then
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$measure" "$value" "$anchor" "$anchor_value" "$lo" "$mid" "$hi" \
      "$goal" >>"$BENCH_RESULTS"
  fi
}

# The median of the numbers given.
median() {
  local lo mid hi
  read -r lo mid hi < <(spread "$@")
  echo "$mid"
}
