#!/usr/bin/python3
"""Benchmark of vandrel's two codecs against established compressors, in one run.

Every program runs single-threaded as its own process, timed from outside (the processor
time it used, user and system, as the kernel accounts it: the best of several runs, the runs
of all programs on a file interleaved) with its peak resident memory from /usr/bin/time.
Processor time leaves out the time a program waits for a processor another job holds, which
on a shared machine is most of the noise of wall-clock time. Speeds are quoted in MB/s
(10^6 bytes of original data per second) and, because the machines are shared and noisy, as
ratios to gzip -6 (compression) and gzip -d (decompression) measured in the same run.

vandrel's levels -7 to -9 (the shortest-path encoders, kept when smaller than the codec's own
stream) are measured beside the default level; their compression time is also given as a
ratio to xz -9's, their time peer. Their streams are decompressed by the same decoders.

Checks made on the way: every decompressed file equals its original, and the vandrel
encoders write byte for byte the streams of the same library built with the plain window
scan (timed on a prefix of each file, since that build is slow; the whole files are compared
untimed, in parallel).

Usage: run.py --bench-dir <dir with vandrel_bench*> --corpus <dir> --out <dir> [--quick]
"""
import argparse
import concurrent.futures
import filecmp
import json
import os
import subprocess
import sys

TOOLS = [
    # name, compress argv (input appended, output on stdout unless vandrel), decompress argv
    ("vandrel mo7k", "vandrel", "mo7k"),
    ("vandrel mo7k -7", "vandrel", "mo7k", 7),
    ("vandrel mo7k -8", "vandrel", "mo7k", 8),
    ("vandrel mo7k -9", "vandrel", "mo7k", 9),
    ("vandrel j4r9", "vandrel", "j4r9"),
    ("vandrel j4r9 -7", "vandrel", "j4r9", 7),
    ("vandrel j4r9 -8", "vandrel", "j4r9", 8),
    ("vandrel j4r9 -9", "vandrel", "j4r9", 9),
    ("gzip -6", ["gzip", "-6", "-n", "-c"], ["gzip", "-d", "-c"]),
    ("gzip -9", ["gzip", "-9", "-n", "-c"], ["gzip", "-d", "-c"]),
    ("zstd -3", ["zstd", "-3", "-T1", "-q", "-c"], ["zstd", "-d", "-q", "-c"]),
    ("zstd -19", ["zstd", "-19", "-T1", "-q", "-c"], ["zstd", "-d", "-q", "-c"]),
    ("xz -6", ["xz", "-6", "-T1", "-c"], ["xz", "-d", "-c"]),
    ("xz -9", ["xz", "-9", "-T1", "-c"], ["xz", "-d", "-c"]),
    ("lz4 -1", ["lz4", "-1", "-q", "-c"], ["lz4", "-d", "-q", "-c"]),
    ("lz4 -9", ["lz4", "-9", "-q", "-c"], ["lz4", "-d", "-q", "-c"]),
    ("bzip2 -9", ["bzip2", "-9", "-c"], ["bzip2", "-d", "-c"]),
]
REFERENCE = "gzip -6"
# The time peer of the levels that spend more effort (vandrel -7 to -9): their compression
# time is also given as a ratio to xz -9's.
SLOW_PEER = "xz -9"


def run_once(argv, stdout_path=None, output_path=None, scratch="/tmp"):
    """Runs argv; returns (processor seconds, peak RSS in KiB). Raises on a non-zero exit.

    Every program is timed doing the same file work: its output file is removed beforehand,
    so none pays for truncating (and waiting on the write-back of) an earlier program's
    output, and a program writing to stdout has its file opened and closed inside the timing,
    as a program writing its own file does. output_path names that file of a program that
    writes it itself. The peak memory comes from /usr/bin/time, which runs the program in a
    small process of its own (a child forked straight from Python would report Python's own
    size)."""
    for path in (stdout_path, output_path):
        if path and os.path.exists(path):
            os.remove(path)
    mem = os.path.join(scratch, "peak_rss")
    err = os.path.join(scratch, "stderr")
    # The stdout file is opened in the timed process (a shell that then runs the program in
    # its place), and wait4's account covers that process and /usr/bin/time's child.
    redirect = f'exec >"$0"; exec "$@"' if stdout_path else 'exec "$@"'
    with open(err, "wb") as errf:
        proc = subprocess.Popen(["/bin/sh", "-c", redirect, stdout_path or "-", "/usr/bin/time",
                                 "-f", "%M", "-o", mem] + argv,
                                stdout=subprocess.DEVNULL, stderr=errf)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
    seconds = usage.ru_utime + usage.ru_stime
    if proc.returncode != 0:
        with open(err, "rb") as f:
            message = f.read().decode(errors="replace").strip()
        raise RuntimeError(f"{' '.join(argv)} exited with {proc.returncode}: {message}")
    with open(mem) as f:
        return seconds, int(f.read().split()[-1])


def best_of(argv, stdout_path, reps, output_path=None):
    """Best time and largest peak memory of up to reps runs (one when a run is slow)."""
    best, peak = None, 0
    for k in range(reps):
        seconds, rss = run_once(argv, stdout_path, output_path)
        best = seconds if best is None else min(best, seconds)
        peak = max(peak, rss)
        if seconds > 3.0:
            break
    return best, peak


def commands(tool, bench, src, dst, compress):
    """argv, the file its stdout goes to, and the file it writes itself (one of them None)."""
    name, c, d = tool[:3]
    if c == "vandrel":
        # A level goes to the compression only: every stream is read by the same decoder.
        level = [str(tool[3])] if compress and len(tool) > 3 else []
        return [bench, "compress" if compress else "decompress", d, src, dst] + level, None, dst
    return (c if compress else d) + [src], dst, None


def measure_file(path, bench, work, reps):
    """Every tool on one file. The runs are interleaved (round r of every tool, then round
    r + 1), so that a change in the machine's load falls on all tools alike."""
    size = os.path.getsize(path)
    rows = {}
    for k in range(reps):
        for tool in TOOLS:
            name = tool[0]
            packed = os.path.join(work, f"packed.{TOOLS.index(tool)}")
            unpacked = os.path.join(work, "unpacked")
            argv, out, own = commands(tool, bench, path, packed, True)
            ct, cm = run_once(argv, out, own)
            argv, out, own = commands(tool, bench, packed, unpacked, False)
            dt, dm = run_once(argv, out, own)
            if not filecmp.cmp(path, unpacked, shallow=False):
                raise RuntimeError(f"{name}: {path} does not decompress to itself")
            r = rows.setdefault(name, {"size": size, "packed": os.path.getsize(packed),
                                       "ctime": ct, "dtime": dt, "cmem": cm, "dmem": dm})
            r["ctime"], r["dtime"] = min(r["ctime"], ct), min(r["dtime"], dt)
            r["cmem"], r["dmem"] = max(r["cmem"], cm), max(r["dmem"], dm)
    return rows


def plain_scan_prefix(path, bench, plain, work, prefix, reps):
    """Fast and plain-scan encoders on the first prefix bytes: times and identity."""
    head = os.path.join(work, "prefix")
    with open(path, "rb") as f, open(head, "wb") as g:
        g.write(f.read(prefix))
    n = os.path.getsize(head)
    res = {}
    for codec in ("mo7k", "j4r9"):
        fast_out, plain_out = os.path.join(work, "fast"), os.path.join(work, "plain")
        ft, _ = best_of([bench, "compress", codec, head, fast_out], None, reps, fast_out)
        pt, _ = best_of([plain, "compress", codec, head, plain_out], None, 1, plain_out)
        res[codec] = {"bytes": n, "fast": ft, "plain": pt,
                      "identical": filecmp.cmp(fast_out, plain_out, shallow=False)}
    return res


def identical_whole(args):
    path, codec, bench, plain, work = args
    base = os.path.join(work, f"{os.path.basename(path)}.{codec}")
    subprocess.run([bench, "compress", codec, path, base + ".fast"], check=True)
    subprocess.run([plain, "compress", codec, path, base + ".plain"], check=True)
    same = filecmp.cmp(base + ".fast", base + ".plain", shallow=False)
    os.remove(base + ".fast")
    os.remove(base + ".plain")
    return os.path.basename(path), codec, same


def mbps(nbytes, seconds):
    return nbytes / seconds / 1e6


def table(rows, title):
    ref = rows[REFERENCE]
    ref_c = mbps(ref["size"], ref["ctime"])
    ref_d = mbps(ref["size"], ref["dtime"])
    lines = [f"**{title}** ({rows[REFERENCE]['size']:,} bytes)", "",
             "| program | compressed bytes | ratio | compress MB/s | x gzip -6 |"
             " compress time / xz -9 | decompress MB/s | x gzip -d | peak MiB (c / d) |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    slow = rows.get(SLOW_PEER)
    for name, r in rows.items():
        c, d = mbps(r["size"], r["ctime"]), mbps(r["size"], r["dtime"])
        peer = f"{r['ctime'] / slow['ctime']:.2f}" if slow else "-"
        lines.append(f"| {name} | {r['packed']:,} | {r['size'] / r['packed']:.3f} | {c:.1f} |"
                     f" {c / ref_c:.2f} | {peer} |"
                     f" {d:.1f} | {d / ref_d:.2f} | {r['cmem'] / 1024:.1f} /"
                     f" {r['dmem'] / 1024:.1f} |")
    return "\n".join(lines)


def total_rows(per_file):
    total = {}
    for rows in per_file.values():
        for name, r in rows.items():
            t = total.setdefault(name, {"size": 0, "packed": 0, "ctime": 0.0, "dtime": 0.0,
                                        "cmem": 0, "dmem": 0})
            for k in ("size", "packed", "ctime", "dtime"):
                t[k] += r[k]
            t["cmem"] = max(t["cmem"], r["cmem"])
            t["dmem"] = max(t["dmem"], r["dmem"])
    return total


def chart(total, plain, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(8, 5.5), dpi=110)
    ref_c = mbps(total[REFERENCE]["size"], total[REFERENCE]["ctime"])
    labelled = []  # points already labelled: a label at the same place goes below the first
    levels = {}    # per vandrel codec, its points from the default level on
    for name, r in total.items():
        x = mbps(r["size"], r["ctime"]) / ref_c
        y = r["size"] / r["packed"]
        own = name.startswith("vandrel")
        ax.scatter([x], [y], s=70 if own else 40, color="tab:red" if own else "tab:blue",
                   zorder=3)
        words = name.split()
        if own and len(words) == 3:  # "vandrel mo7k -9": a level, labelled by it alone
            levels.setdefault(words[1], []).append((x, y))
            ax.annotate(words[2], (x, y), textcoords="offset points", xytext=(-4, -14),
                        fontsize=8, color="darkred")
            continue
        if own:
            levels.setdefault(words[1], []).insert(0, (x, y))
        near = sum(1 for (u, v) in labelled if abs(u / x - 1) < 0.15 and abs(v - y) < 0.03)
        labelled.append((x, y))
        ax.annotate(name, (x, y), textcoords="offset points", xytext=(6, 4 - 12 * near),
                    fontsize=9)
    for codec, points in levels.items():  # the default level, then -7, -8, -9
        ax.plot([p[0] for p in points], [p[1] for p in points], color="tab:red", alpha=0.4,
                zorder=2)
    for codec, (speed, ratio) in plain.items():
        x = speed / ref_c
        ax.scatter([x], [ratio], s=50, color="tab:gray", marker="x", zorder=3)
        ax.annotate(f"{codec}, plain scan", (x, ratio), textcoords="offset points",
                    xytext=(6, -12), fontsize=8, color="dimgray")
    ax.set_xscale("log")
    ax.set_xlabel("compression speed, relative to gzip -6 in the same run (log scale)")
    ax.set_ylabel("compression ratio (original / compressed), whole corpus")
    ax.set_title("vandrel against established compressors: ratio vs compression speed")
    ax.grid(True, which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench-dir", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--work", help="scratch directory (default: <out>/work)")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--prefix", type=int, default=128 * 1024,
                    help="bytes of each file the plain-scan encoders are timed on")
    ap.add_argument("--skip-whole-check", action="store_true",
                    help="do not compare whole files with the plain-scan encoders")
    ap.add_argument("--quick", action="store_true", help="one run each, 32 KiB prefixes")
    a = ap.parse_args()
    if a.quick:
        a.reps, a.prefix = 1, 32 * 1024
    bench = os.path.join(a.bench_dir, "vandrel_bench")
    plain = os.path.join(a.bench_dir, "vandrel_bench_plain_scan")
    os.makedirs(a.out, exist_ok=True)
    work = a.work or os.path.join(a.out, "work")
    os.makedirs(work, exist_ok=True)
    files = sorted(os.path.join(a.corpus, f) for f in os.listdir(a.corpus))

    per_file, prefix = {}, {}
    for path in files:
        name = os.path.basename(path)
        print(f"measuring {name} ...", file=sys.stderr, flush=True)
        per_file[name] = measure_file(path, bench, work, a.reps)
        prefix[name] = plain_scan_prefix(path, bench, plain, work, a.prefix, a.reps)
    total = total_rows(per_file)

    whole = []
    if not a.skip_whole_check:
        print("comparing whole files with the plain-scan encoders ...", file=sys.stderr,
              flush=True)
        jobs = [(p, c, bench, plain, work) for p in files for c in ("mo7k", "j4r9")]
        with concurrent.futures.ProcessPoolExecutor(max_workers=os.cpu_count()) as pool:
            whole = list(pool.map(identical_whole, jobs))

    # Plain scan against fast on the same prefixes.
    plain_rows = ["| codec | prefix bytes, all files | plain scan MB/s | chained MB/s |"
                  " speed-up | streams identical |", "|---|---:|---:|---:|---:|---|"]
    plain_points = {}
    for codec in ("mo7k", "j4r9"):
        n = sum(p[codec]["bytes"] for p in prefix.values())
        pt = sum(p[codec]["plain"] for p in prefix.values())
        ft = sum(p[codec]["fast"] for p in prefix.values())
        same = all(p[codec]["identical"] for p in prefix.values())
        plain_rows.append(f"| {codec} | {n:,} | {mbps(n, pt):.3f} | {mbps(n, ft):.1f} |"
                          f" {pt / ft:.0f} | {'yes' if same else 'NO'} |")
        name = f"vandrel {codec}"
        plain_points[codec] = (mbps(n, pt), total[name]["size"] / total[name]["packed"])

    parts = ["# Benchmark results", "",
             f"Single-threaded, best of {a.reps} runs, MB = 10^6 bytes of original data; "
             "x gzip columns are speed ratios to gzip -6 / gzip -d in the same run.", "",
             table(total, "Whole corpus"), ""]
    parts += ["**Plain-scan encoders** (timed on the first "
              f"{a.prefix:,} bytes of each file; same library, every search the plain "
              "window scan)", ""] + plain_rows + [""]
    if whole:
        bad = [f"{f} {c}" for f, c, s in whole if not s]
        parts += [f"Whole corpus files, streams of chained and plain-scan encoders "
                  f"identical: {'all ' + str(len(whole)) if not bad else 'NOT ' + ', '.join(bad)}",
                  ""]
    for name, rows in per_file.items():
        parts += [table(rows, name), ""]
    report = "\n".join(parts)
    with open(os.path.join(a.out, "results.md"), "w") as f:
        f.write(report)
    with open(os.path.join(a.out, "results.json"), "w") as f:
        json.dump({"files": per_file, "total": total, "prefix": prefix,
                   "whole": whole}, f, indent=1)
    chart(total, plain_points, os.path.join(a.out, "chart.png"))
    print(report)
    failed = any(not p[c]["identical"] for p in prefix.values() for c in p) or \
        any(not s for _, _, s in whole)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
