#!/usr/bin/env bash
# Compresses a sample file with both codecs through cmp_main, decompresses it again and
# compares. Usage: scripts/demo.sh BUILD_DIR [FILE]
set -euo pipefail
build=${1:-build/release}
sample=${2:-README.md}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$build/lib/libvandrel1.so" "$sample" "$work" <<'PY'
import ctypes, filecmp, os, sys
lib = ctypes.CDLL(sys.argv[1])
lib.cmp_main.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32]
src, work = sys.argv[2], sys.argv[3]
for name, sel in (("j4r9", 1), ("mo7k", 2)):
    packed, back = os.path.join(work, name + ".vdr"), os.path.join(work, name + ".out")
    s1 = lib.cmp_main(src.encode(), packed.encode(), sel, 5) & 0xFF
    s2 = lib.cmp_main(packed.encode(), back.encode(), sel, 3) & 0xFF if s1 == 0 else -1
    if s1 or s2:
        print(f"{name}: status {s1} / {s2}")
        continue
    size, csize = os.path.getsize(src), os.path.getsize(packed)
    same = filecmp.cmp(src, back, shallow=False)
    print(f"{name}: {size} -> {csize} bytes ({100.0 * csize / max(size, 1):.1f}%), "
          f"round trip {'identical' if same else 'DIFFERS'}")
PY
