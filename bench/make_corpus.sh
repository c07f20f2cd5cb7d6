#!/usr/bin/env bash
# Builds the benchmark corpus from files on this machine (Debian packages), one file a kind:
#   text.txt      English prose: the common licences and package changelogs
#   source.txt    C and C++ headers
#   pe.dll        a Windows PE image (mingw-w64 runtime DLL, else one of Wine's)
#   elf.so        an ELF shared library
#   image.ppm     a photograph as uncompressed 24-bit PPM (from matplotlib's sample data)
#   table.csv     tabular data: generated weather-station readings, fixed seed
#   markup.xml    XML: the ISO code lists with their translations (iso-codes)
#   server.log    a service's log: generated request lines of one template, fixed seed
#   compressed.gz already-compressed data: package changelogs as they ship, gzip members
#   small-*       small files, where start-up counts: 4 KiB of the prose, 16 KiB of the table,
#                 60 KiB of the PE image, 30 KiB of the XML
# At most 4194280 bytes each (the largest input the compressed-file form takes); the
# already-compressed file is kept to 2 MiB so that even its expanded streams fit.
# Usage: bench/make_corpus.sh <directory>
set -euo pipefail
out=${1:?usage: make_corpus.sh <directory>}
mkdir -p "$out"
max=4194280
py=/usr/bin/python3

# Concatenates the files named on stdin (one a line) into $1, cut at $2 bytes. Packages of
# one source ship the same changelog; only the first copy of a (decompressed) content is taken.
declare -A seen
fresh() {
    local sum
    sum=$(zcat -f -- "$1" | md5sum | cut -d' ' -f1)
    [ -z "${seen[$sum]:-}" ] || return 1
    seen[$sum]=1
}
gather() {
    local target=$1 limit=$2
    : >"$target"
    while IFS= read -r f; do
        [ -r "$f" ] && fresh "$f" || continue
        case "$f" in
        *.gz) zcat -f -- "$f" >>"$target" 2>/dev/null || true ;;
        *) cat -- "$f" >>"$target" ;;
        esac
        [ "$(stat -c %s "$target")" -ge "$limit" ] && break
    done
    truncate -s "<$limit" "$target"
}

{
    ls /usr/share/common-licenses/* 2>/dev/null
    ls /usr/share/doc/*/changelog.Debian.gz /usr/share/doc/*/changelog.gz 2>/dev/null | sort
} | gather "$out/text.txt" "$max"

{ ls /usr/include/*.h /usr/include/c++/*/bits/*.h /usr/include/linux/*.h 2>/dev/null | sort; } |
    gather "$out/source.txt" "$max"

ls /usr/share/xml/iso-codes/*.xml 2>/dev/null | sort | gather "$out/markup.xml" "$max"
[ -s "$out/markup.xml" ] || { echo "make_corpus.sh: no XML found (install iso-codes)" >&2; exit 1; }

pe=""
for f in /usr/lib/gcc/i686-w64-mingw32/*-win32/libgomp-1.dll \
    /usr/lib/gcc/i686-w64-mingw32/*/libquadmath-0.dll \
    /usr/lib/i386-linux-gnu/wine/i386-windows/comctl32.dll \
    /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/comctl32.dll; do
    if [ -r "$f" ]; then pe=$f; break; fi
done
[ -n "$pe" ] || { echo "make_corpus.sh: no PE file found (install gcc-mingw-w64-i686-win32-runtime)" >&2; exit 1; }
head -c "$max" "$pe" >"$out/pe.dll"

elf=$(readlink -f /usr/lib/x86_64-linux-gnu/libstdc++.so.6 2>/dev/null || true)
[ -r "$elf" ] || elf=$(readlink -f "$(command -v cmake)")
head -c "$max" "$elf" >"$out/elf.so"

"$py" - "$out" "$max" <<'EOF'
import os, random, sys
import matplotlib.cbook
from PIL import Image

out, limit = sys.argv[1], int(sys.argv[2])
with matplotlib.cbook.get_sample_data("grace_hopper.jpg") as f:
    img = Image.open(f).convert("RGB")
img.save(os.path.join(out, "image.ppm"))

rng = random.Random(20261220)
stations = [(f"ST{n:04d}", rng.uniform(-5, 25), rng.choice(["north", "coast", "valley", "hill"]))
            for n in range(40)]
rows = ["timestamp,station,region,temperature_c,humidity_pct,pressure_hpa,wind_ms,status"]
size = len(rows[0]) + 1
t = 1735689600
while size < limit:
    for sid, base, region in stations:
        temp = base + rng.gauss(0, 2.5)
        row = (f"{t},{sid},{region},{temp:.1f},{rng.randint(20, 100)},"
               f"{1013 + rng.gauss(0, 8):.1f},{abs(rng.gauss(3, 2)):.1f},"
               f"{'ok' if rng.random() > 0.02 else 'check'}")
        rows.append(row)
        size += len(row) + 1
    t += 600
data = ("\n".join(rows) + "\n").encode()[:limit]
with open(os.path.join(out, "table.csv"), "wb") as f:
    f.write(data)

levels = ["INFO"] * 6 + ["DEBUG"] * 3 + ["WARN", "ERROR"]
routes = ["/api/v1/items/{}", "/api/v1/users/{}/orders", "/static/img/{}.png", "/health",
          "/api/v1/search?q={}&page=2"]
lines, size, t = [], 0, 1735689600.0
while size < limit:
    t += rng.expovariate(20)
    stamp = (f"2025-01-{1 + int(t // 86400) % 28:02d}T{int(t // 3600) % 24:02d}:"
             f"{int(t // 60) % 60:02d}:{t % 60:06.3f}Z")
    route = rng.choice(routes).format(rng.randint(1, 20000))
    status = rng.choice([200] * 12 + [201, 204, 304, 404, 500])
    line = (f"{stamp} {rng.choice(levels):5} [worker-{rng.randint(1, 16)}] "
            f"request_id={rng.getrandbits(64):016x} method={rng.choice(['GET'] * 4 + ['POST'])} "
            f"path={route} status={status} bytes={rng.randint(80, 65000)} "
            f"duration_ms={rng.lognormvariate(2, 1):.2f}")
    lines.append(line)
    size += len(line) + 1
with open(os.path.join(out, "server.log"), "wb") as f:
    f.write(("\n".join(lines) + "\n").encode()[:limit])
EOF

# Already compressed: the changelogs as shipped, whole gzip members, up to 2 MiB.
: >"$out/compressed.gz"
# The largest first, one per source package (its first line names source and version): the
# binary packages of one source ship nearly the same changelog.
declare -A sources
for f in $(ls -S /usr/share/doc/*/changelog.Debian.gz 2>/dev/null); do
    [ "$(stat -c %s "$f")" -ge 8192 ] || break
    first=$(zcat -- "$f" 2>/dev/null | head -n 1 | cut -d' ' -f1 || true)
    [ -n "$first" ] && [ -z "${sources[$first]:-}" ] || continue
    sources[$first]=1
    [ $(($(stat -c %s "$out/compressed.gz") + $(stat -c %s "$f"))) -gt 2097152 ] && continue
    cat -- "$f" >>"$out/compressed.gz"
done

# Small files: pieces of the others.
head -c 104096 "$out/text.txt" | tail -c 4096 >"$out/small-text.txt"
head -c 16384 "$out/table.csv" >"$out/small-table.csv"
head -c 61440 "$out/pe.dll" >"$out/small-pe.dll"
head -c 30720 "$out/markup.xml" >"$out/small-markup.xml"

ls -l "$out"
