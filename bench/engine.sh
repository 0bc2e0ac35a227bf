#!/bin/sh
# Times the digest engine on a 1 GiB file held in the page cache against the
# fastest single-threaded tools that read the file the same way, one algorithm
# at a time and all thirteen at once, and prints medians and ratios.
#
# usage: bench/engine.sh [BUILD_DIR]
#   BUILD_DIR (default build/bench) is configured with
#   -DCMAKE_BUILD_TYPE=Release -DQUENVALE_BUILD_BENCH=ON and built.
#   RUNS (default 7) sets the runs per command.
set -eu

build=${1:-build/bench}
tool=$build/bench/hash_file_tool
bench=$build/bench/engine_bench
runs=${RUNS:-7}
for program in "$tool" "$bench"; do
  [ -x "$program" ] || { echo "missing $program: build with -DQUENVALE_BUILD_BENCH=ON" >&2; exit 1; }
done
for program in hyperfine openssl b3sum rhash python3; do
  command -v "$program" >/dev/null || { echo "missing $program" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
data=$work/data.bin
head -c 1073741824 /dev/urandom >"$data"
cat "$data" >/dev/null

# Median wall time in seconds of one command (split on blanks, no shell).
median() {
  if ! hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$work/run.json" "$*" \
      >/dev/null 2>"$work/hyperfine.err"; then
    cat "$work/hyperfine.err" >&2
    exit 1
  fi
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' \
    "$work/run.json"
}

ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.3f}')" "$1" "$2"; }
rate() { python3 -c "import sys; print(f'{1.073741824 / float(sys.argv[1]):.2f}')" "$1"; }

echo "cores: $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "file: 1 GiB in the page cache; medians of $runs runs"
echo
printf '%-9s %9s %7s  %-36s %9s %7s\n' algorithm engine_s GB/s best_peer peer_s ratio

# name | peers (commands; the file is appended to each), separated by ';'
default_ifs=$IFS
while IFS='|' read -r name peers; do
  engine=$(median "$tool" "$data" "$name")
  best_time=; best_name=
  IFS=';'; set -f; set -- $peers; set +f; IFS=$default_ifs
  for peer in "$@"; do
    t=$(median $peer "$data")
    if [ -z "$best_time" ] || awk -v a="$t" -v b="$best_time" 'BEGIN { exit !(a < b) }'; then
      best_time=$t; best_name=$peer
    fi
  done
  printf '%-9s %9.3f %7s  %-36s %9.3f %7s\n' "$name" "$engine" "$(rate "$engine")" \
    "$best_name" "$best_time" "$(ratio "$engine" "$best_time")"
done <<'PEERS'
MD5|openssl dgst -md5;md5sum
SHA-1|openssl dgst -sha1;sha1sum
SHA-224|openssl dgst -sha224;sha224sum
SHA-256|openssl dgst -sha256;sha256sum
SHA-384|openssl dgst -sha384;sha384sum
SHA-512|openssl dgst -sha512;sha512sum
SHA3-224|openssl dgst -sha3-224
SHA3-256|openssl dgst -sha3-256
SHA3-384|openssl dgst -sha3-384
SHA3-512|openssl dgst -sha3-512
BLAKE2b|openssl dgst -blake2b512;b2sum
BLAKE2s|openssl dgst -blake2s256
BLAKE3|b3sum --no-mmap --num-threads 1
PEERS

echo
# rhash has every algorithm but BLAKE3.
shared="md5 sha-1 sha-224 sha-256 sha-384 sha-512 sha3-224 sha3-256 sha3-384 sha3-512 blake2b blake2s"
all13=$(median "$tool" "$data" all)
shared12=$(median "$tool" "$data" $shared)
rhash12=$(median rhash --md5 --sha1 --sha224 --sha256 --sha384 --sha512 --sha3-224 --sha3-256 \
  --sha3-384 --sha3-512 --blake2b --blake2s "$data")

# One read of the file plus each algorithm alone over the same bytes in memory.
"$bench" --benchmark_filter='^(read_only|in_memory/[^a])' --benchmark_format=json \
  --benchmark_min_time=1 >"$work/bench.json" 2>/dev/null
predicted=$(python3 -c '
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
print(sum(1073741824 / r["bytes_per_second"] for r in runs))' "$work/bench.json")

printf '%-44s %9.3f s\n' "engine, all 13 in one pass" "$all13"
printf '%-44s %9.3f s\n' "read + sum of 13 in-memory times (predicted)" "$predicted"
printf '%-44s %9s\n' "  ratio engine / predicted" "$(ratio "$all13" "$predicted")"
printf '%-44s %9.3f s\n' "engine, the 12 rhash shares" "$shared12"
printf '%-44s %9.3f s\n' "rhash, the same 12" "$rhash12"
printf '%-44s %9s\n' "  ratio engine 12 / rhash 12" "$(ratio "$shared12" "$rhash12")"
printf '%-44s %9s\n' "  ratio engine 13 / rhash 12" "$(ratio "$all13" "$rhash12")"
