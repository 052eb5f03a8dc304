#!/usr/bin/env bash
# Runs every benchmark and prints one table: figure, goal, measured, ratio.
#
#   bench/run_all.sh <build-dir>        (a release build: cmake --preset default)
#
# What runs:
#   - every benchmark executable the build put in <build-dir>/bench/
#     (Google Benchmark programs are read from their JSON output: the name is
#     the figure, the label the goal, real time the measured value, and a
#     "ratio" counter the ratio; other programs print rows themselves),
#   - every bench/*.sh script of an area, given the build dir,
#   - bench/startup.py: start to first paint with no update due, against its
#     peer (needs root for its private network; skipped otherwise),
#   - bench/cost.py: memory, CPU and the cost of many copies at once, each
#     against its peer.
# A program or script may print rows "ROW|figure|goal|measured|ratio"; all
# its other output goes to <build-dir>/bench-logs/. Nothing here fails on a
# missed goal: the table says so.
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <build-dir>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
logs="$build/bench-logs"
mkdir -p "$logs"
rows="$logs/rows.txt"
: >"$rows"

note() { echo "== $*"; }

gbench_rows() {  # <json-file>
  python3 - "$1" <<'EOF'
import json, sys
data = json.load(open(sys.argv[1]))
for b in data.get("benchmarks", []):
    if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
        continue
    ratio = b.get("ratio")
    ratio = f"{ratio:.2f}" if isinstance(ratio, (int, float)) else "-"
    measured = f"{b.get('real_time', 0):.4g} {b.get('time_unit', '')}"
    print(f"ROW|{b['name']}|{b.get('label') or '-'}|{measured}|{ratio}")
EOF
}

# 1. Benchmark executables of the build.
if [ -d "$build/bench" ]; then
  while IFS= read -r exe; do
    name=$(basename "$exe")
    case "$name" in dz_bench_startup_* | dz_bench_cost_*) continue ;; esac  # helpers of the .py
    note "$name"
    # Google Benchmark programs write JSON; others ignore the options and
    # print their own rows.
    rm -f "$logs/$name.json"
    "$exe" --benchmark_out="$logs/$name.json" --benchmark_out_format=json \
      >"$logs/$name.log" 2>&1 || echo "ROW|$name|-|failed (see $logs/$name.log)|-" >>"$rows"
    if [ -s "$logs/$name.json" ]; then
      gbench_rows "$logs/$name.json" >>"$rows"
    else
      grep '^ROW|' "$logs/$name.log" >>"$rows" ||
        echo "ROW|$name|see log|$(grep -v '^$' "$logs/$name.log" | tail -n1)|-" >>"$rows"
    fi
  done < <(find "$build/bench" -maxdepth 2 -type f -perm -u+x ! -name '*.so' ! -path '*/CMakeFiles/*' | sort)
fi

# 2. Area scripts.
for script in "$here"/*.sh; do
  name=$(basename "$script" .sh)
  [ "$name" = run_all ] && continue
  note "$name.sh"
  bash "$script" "$build" >"$logs/$name.log" 2>&1 || echo "ROW|$name.sh|-|failed (see $logs/$name.log)|-" >>"$rows"
  grep '^ROW|' "$logs/$name.log" >>"$rows" || true
done
# The 32-bit Windows program beside the x64 one, under the 32-bit Wine root.
note "wine.sh --x86"
bash "$here/wine.sh" "$build" --x86 >"$logs/wine-x86.log" 2>&1 ||
  echo "ROW|wine.sh --x86|-|failed (see $logs/wine-x86.log)|-" >>"$rows"
grep '^ROW|' "$logs/wine-x86.log" >>"$rows" || true

# 3. Start to first paint.
note "startup"
python3 "$here/startup.py" --build "$build" >"$logs/startup.log" 2>&1 ||
  echo "ROW|start to first paint|-|failed (see $logs/startup.log)|-" >>"$rows"
grep '^ROW|' "$logs/startup.log" >>"$rows" || true
grep "^#" "$logs/startup.log" || true

# 4. Memory, CPU and many copies at once.
note "cost"
python3 "$here/cost.py" --build "$build" >"$logs/cost.log" 2>&1 ||
  echo "ROW|cost against peers|-|failed (see $logs/cost.log)|-" >>"$rows"
grep '^ROW|' "$logs/cost.log" >>"$rows" || true
grep "^#" "$logs/cost.log" || true

python3 - "$rows" <<'EOF'
import sys
rows = [line.rstrip("\n").split("|")[1:5] for line in open(sys.argv[1]) if line.startswith("ROW|")]
rows = [r + ["-"] * (4 - len(r)) for r in rows]
head = ["figure", "goal", "measured", "ratio"]
widths = [max(len(x) for x in col) for col in zip(head, *rows)]
line = lambda r: "  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip()
print(line(head))
print("  ".join("-" * w for w in widths))
for r in rows:
    print(line(r))
EOF
