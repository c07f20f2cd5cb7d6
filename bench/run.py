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

The worst-case set (--worst, files from make_worst_cases.py) is timed beside the corpus: each
file's compression time with either codec as a multiple of gzip -6's time on the corpus's 4 MB
text in the same run, and its streams checked against the plain-scan encoders like the corpus's.

Threads: a second table times compression by wall clock and by processor time, vandrel at
1, 2, 4 and 8 threads (VANDREL_THREADS; every other vandrel run here has 1) beside gzip -6 and
the multi-threaded peers zstd -3 -T4, pigz -6 -p 4 and xz -6 -T4 (over the corpus and the
worst-case set), and checks that every thread count writes the single-threaded stream byte for
byte; --threads-only runs that table alone.

Usage: run.py --bench-dir <dir with vandrel_bench*> --corpus <dir> --out <dir>
              [--worst <dir>] [--quick]
"""
import argparse
import concurrent.futures
import filecmp
import json
import os
import subprocess
import sys
import time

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


THREAD_COUNTS = (1, 2, 4, 8)
THREADED_PEERS = [
    ("gzip -6", ["gzip", "-6", "-n", "-c"], ["gzip", "-d", "-c"]),
    ("pigz -6 -p 4", ["pigz", "-6", "-p", "4", "-n", "-f", "-c"], ["pigz", "-d", "-c"]),
    ("zstd -3 -T4", ["zstd", "-3", "-T4", "-q", "-c"], ["zstd", "-d", "-q", "-c"]),
    ("xz -6 -T4", ["xz", "-6", "-T4", "-c"], ["xz", "-d", "-c"]),
]


def vandrel_env(threads):
    env = dict(os.environ)
    env["VANDREL_THREADS"] = str(threads)
    return env


SCRATCH = {"dir": None}  # this run's own directory for /usr/bin/time's output (set in main)


def run_once(argv, stdout_path=None, output_path=None, env=None):
    """Runs argv; returns (processor seconds, peak RSS in KiB). Raises on a non-zero exit."""
    seconds, rss, _ = run_timed(argv, stdout_path, output_path, env)
    return seconds, rss


def run_timed(argv, stdout_path=None, output_path=None, env=None):
    """Runs argv; returns (processor seconds, peak RSS in KiB, wall-clock seconds).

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
    # In this run's own directory: benchmarks run at once must not share these files.
    mem = os.path.join(SCRATCH["dir"], "peak_rss")
    err = os.path.join(SCRATCH["dir"], "stderr")
    # The stdout file is opened in the timed process (a shell that then runs the program in
    # its place), and wait4's account covers that process and /usr/bin/time's child.
    redirect = f'exec >"$0"; exec "$@"' if stdout_path else 'exec "$@"'
    if env is None and argv and os.path.basename(argv[0]).startswith("vandrel_bench"):
        env = vandrel_env(1)  # single-threaded unless a thread count is asked for
    with open(err, "wb") as errf:
        start = time.perf_counter()
        proc = subprocess.Popen(["/bin/sh", "-c", redirect, stdout_path or "-", "/usr/bin/time",
                                 "-f", "%M", "-o", mem] + argv,
                                stdout=subprocess.DEVNULL, stderr=errf, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
    seconds = usage.ru_utime + usage.ru_stime
    if proc.returncode != 0:
        with open(err, "rb") as f:
            message = f.read().decode(errors="replace").strip()
        raise RuntimeError(f"{' '.join(argv)} exited with {proc.returncode}: {message}")
    with open(mem) as f:
        return seconds, int(f.read().split()[-1]), wall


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


def rotated(tools, k):
    """The tools in their order, starting from the k-th (round k of an interleaved run)."""
    k %= len(tools)
    return tools[k:] + tools[:k]


def rounds_for(path, reps):
    """A file under 64 KiB takes a few milliseconds a run, where one slow process start on a
    busy machine moves the best of a few runs by a third: it gets three times the rounds."""
    return reps * 3 if os.path.getsize(path) < 64 * 1024 else reps


def measure_file(path, bench, work, reps):
    """Every tool on one file. The runs are interleaved (round r of every tool, then round
    r + 1), so that a change in the machine's load falls on all tools alike, and each round
    starts one tool further on: the first run after the previous round's last tool was
    measured slower (about 10 ms more system time on a 4 MB decompression), and the rotation
    puts that run on a different tool each round instead of always on the same one."""
    size = os.path.getsize(path)
    rows = {}
    for k in range(reps):
        for tool in rotated(TOOLS, k):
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


WORST_TOOLS = [t for t in TOOLS if t[0] in ("vandrel mo7k", "vandrel j4r9", REFERENCE)]


def measure_worst(path, bench, work, reps):
    """The vandrel codecs and gzip -6 on one worst-case file, interleaved as measure_file's."""
    rows = {}
    for k in range(reps):
        for tool in rotated(WORST_TOOLS, k):
            packed = os.path.join(work, f"packed.worst.{WORST_TOOLS.index(tool)}")
            unpacked = os.path.join(work, "unpacked")
            argv, out, own = commands(tool, bench, path, packed, True)
            ct, cm = run_once(argv, out, own)
            argv, out, own = commands(tool, bench, packed, unpacked, False)
            dt, _ = run_once(argv, out, own)
            if not filecmp.cmp(path, unpacked, shallow=False):
                raise RuntimeError(f"{tool[0]}: {path} does not decompress to itself")
            r = rows.setdefault(tool[0], {"size": os.path.getsize(path),
                                          "packed": os.path.getsize(packed), "ctime": ct,
                                          "dtime": dt, "cmem": cm})
            r["ctime"], r["dtime"] = min(r["ctime"], ct), min(r["dtime"], dt)
            r["cmem"] = max(r["cmem"], cm)
            if ct > 3.0:
                break
    return rows


def worst_table(worst, worst_prefix, ref_name, ref_time):
    lines = [f"**Worst-case set** (bench/make_worst_cases.py; compression time as a multiple "
             f"of gzip -6's on {ref_name} in this run, {ref_time:.3f} s; the target is at most "
             "4)", "",
             "| file | mo7k s | mo7k x | j4r9 s | j4r9 x | gzip -6 s | mo7k / j4r9 / gzip -6 "
             "ratio | peak MiB (mo7k / j4r9) | streams identical (prefix) |",
             "|---|---:|---:|---:|---:|---:|---|---:|---|"]
    for name, rows in worst.items():
        m, j, g = rows["vandrel mo7k"], rows["vandrel j4r9"], rows[REFERENCE]
        same = all(worst_prefix[name][c]["identical"] for c in ("mo7k", "j4r9"))
        ratio = " / ".join(f"{r['size'] / r['packed']:.2f}" for r in (m, j, g))
        lines.append(f"| {name} | {m['ctime']:.3f} | {m['ctime'] / ref_time:.2f} |"
                     f" {j['ctime']:.3f} | {j['ctime'] / ref_time:.2f} | {g['ctime']:.3f} |"
                     f" {ratio} | {m['cmem'] / 1024:.1f} / {j['cmem'] / 1024:.1f} |"
                     f" {'yes' if same else 'NO'} |")
    return "\n".join(lines)


def measure_threads(path, bench, work, reps):
    """Compression by wall clock and processor time: vandrel at each thread count, the
    peers; best of reps (interleaved rounds) for each of the two times apart. Also whether
    each thread count wrote the 1-thread stream."""
    size = os.path.getsize(path)
    rows = {}
    jobs = []
    for codec in ("mo7k", "j4r9"):
        for t in THREAD_COUNTS:
            jobs.append((f"vandrel {codec} {t} thread{'s' if t > 1 else ''}", codec, t))
    for peer in THREADED_PEERS:
        jobs.append((peer[0], peer, None))
    for k in range(reps):
        for name, what, t in jobs:
            packed = os.path.join(work, f"threads.{jobs.index((name, what, t))}")
            if t is not None:
                argv, out, own = [bench, "compress", what, path, packed], None, packed
                env = vandrel_env(t)
            else:
                argv, out, own = what[1] + [path], packed, None
                env = None
            cpu, rss, wall = run_timed(argv, out, own, env)
            r = rows.setdefault(name, {"size": size, "packed": os.path.getsize(packed),
                                       "cpu": cpu, "wall": wall, "mem": rss, "same": True})
            r["cpu"], r["wall"], r["mem"] = min(r["cpu"], cpu), min(r["wall"], wall), \
                max(r["mem"], rss)
            if t is not None and t > 1:
                single = (name.rsplit(" ", 2)[0] + " 1 thread", what, 1)
                first = os.path.join(work, f"threads.{jobs.index(single)}")
                r["same"] = r["same"] and filecmp.cmp(first, packed, shallow=False)
    return rows


def threads_table(total, title):
    ref = total[REFERENCE]
    lines = [f"**{title}** ({ref['size']:,} bytes; compression only)", "",
             "| program | ratio | wall MB/s | wall x gzip -6 | wall time / gzip -6's |"
             " processor time / 1 thread's | peak MiB | stream = 1 thread's |",
             "|---|---:|---:|---:|---:|---:|---:|---|"]
    for name, r in total.items():
        w = mbps(r["size"], r["wall"])
        single = None
        if name.startswith("vandrel"):
            single = total[name.rsplit(" ", 2)[0] + " 1 thread"]
        cpu = f"{r['cpu'] / single['cpu']:.2f}" if single else ""
        same = ("yes" if r["same"] else "NO") if single else ""
        lines.append(f"| {name} | {r['size'] / r['packed']:.3f} | {w:.1f} |"
                     f" {ref['wall'] / r['wall']:.2f} | {r['wall'] / ref['wall']:.2f} | {cpu} |"
                     f" {r['mem'] / 1024:.1f} | {same} |")
    return "\n".join(lines)


def total_threads(per_file):
    total = {}
    for rows in per_file.values():
        for name, r in rows.items():
            t = total.setdefault(name, {"size": 0, "packed": 0, "cpu": 0.0, "wall": 0.0,
                                        "mem": 0, "same": True})
            for k in ("size", "packed", "cpu", "wall"):
                t[k] += r[k]
            t["mem"] = max(t["mem"], r["mem"])
            t["same"] = t["same"] and r["same"]
    return total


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


def threads_chart(threads_json, path):
    """Wall-clock time against gzip -6's and processor time against one thread's, by thread
    count, for each set of threads_json (corpus, worst-case set); the peers as points at 4."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, (wall_ax, cpu_ax) = plt.subplots(1, 2, figsize=(9, 4), dpi=110)
    styles = {"Whole corpus": "-", "Worst-case set": "--"}
    colors = {"mo7k": "tab:red", "j4r9": "tab:orange"}
    peer_marks = {"pigz -6 -p 4": "o", "zstd -3 -T4": "s", "xz -6 -T4": "^"}
    for title, per in threads_json.items():
        total = total_threads(per)
        ref = total[REFERENCE]["wall"]
        short = "corpus" if title == "Whole corpus" else "worst cases"
        for codec, color in colors.items():
            rows = [total[f"vandrel {codec} {t} thread{'s' if t > 1 else ''}"]
                    for t in THREAD_COUNTS]
            wall_ax.plot(THREAD_COUNTS, [r["wall"] / ref for r in rows], styles.get(title, ":"),
                         color=color, marker="o", label=f"{codec}, {short}")
            cpu_ax.plot(THREAD_COUNTS, [r["cpu"] / rows[0]["cpu"] for r in rows],
                        styles.get(title, ":"), color=color, marker="o",
                        label=f"{codec}, {short}")
        if title == "Whole corpus":
            for peer, mark in peer_marks.items():
                y = total[peer]["wall"] / ref
                if y < 1.5:
                    wall_ax.scatter([4], [y], marker=mark, color="tab:blue", zorder=3,
                                    label=f"{peer}, corpus")
    wall_ax.axhline(1.0, color="gray", lw=0.8)
    wall_ax.set_title("wall-clock time / gzip -6's")
    cpu_ax.set_title("processor time / 1 thread's")
    for ax in (wall_ax, cpu_ax):
        ax.set_xscale("log", base=2)
        ax.set_xticks(THREAD_COUNTS)
        ax.set_xticklabels([str(t) for t in THREAD_COUNTS])
        ax.set_xlabel("threads")
        ax.grid(True, alpha=0.3)
    wall_ax.set_ylim(bottom=0)
    wall_ax.legend(fontsize=7)
    cpu_ax.legend(fontsize=7)
    fig.suptitle("vandrel compression on several threads (best of runs, same run as gzip -6)",
                 fontsize=10)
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
    ap.add_argument("--worst", help="directory of the worst-case set (make_worst_cases.py)")
    ap.add_argument("--quick", action="store_true", help="one run each, 32 KiB prefixes")
    ap.add_argument("--threads-only", action="store_true",
                    help="only the threads table (written to threads.md)")
    a = ap.parse_args()
    if a.quick:
        a.reps, a.prefix = 1, 32 * 1024
    bench = os.path.join(a.bench_dir, "vandrel_bench")
    plain = os.path.join(a.bench_dir, "vandrel_bench_plain_scan")
    os.makedirs(a.out, exist_ok=True)
    work = a.work or os.path.join(a.out, "work")
    os.makedirs(work, exist_ok=True)
    SCRATCH["dir"] = work
    files = sorted(os.path.join(a.corpus, f) for f in os.listdir(a.corpus))

    thread_sets = [("Whole corpus", files)]
    if a.worst:
        thread_sets.append(("Worst-case set", sorted(os.path.join(a.worst, f)
                                                     for f in os.listdir(a.worst))))
    threads_parts = ["# Compression on several threads", "",
                     f"Best of {a.reps} runs for each time apart; wall clock includes process "
                     "start and file work, as a user sees it. Processor time is user + system "
                     "of all threads.", ""]
    threads_json = {}
    for title, paths in thread_sets:
        per = {}
        for path in paths:
            print(f"threads: {os.path.basename(path)} ...", file=sys.stderr, flush=True)
            per[os.path.basename(path)] = measure_threads(path, bench, work, a.reps)
        threads_json[title] = per
        threads_parts += [threads_table(total_threads(per), title), ""]
        for name, rows in per.items():
            threads_parts += [threads_table(rows, name), ""]
    threads_report = "\n".join(threads_parts)
    with open(os.path.join(a.out, "threads.md"), "w") as f:
        f.write(threads_report)
    with open(os.path.join(a.out, "threads.json"), "w") as f:
        json.dump(threads_json, f, indent=1)
    threads_chart(threads_json, os.path.join(a.out, "threads.png"))
    print(threads_report)
    threads_failed = any(not r["same"] for per in threads_json.values()
                         for rows in per.values() for r in rows.values())
    if a.threads_only:
        return 1 if threads_failed else 0

    per_file, prefix = {}, {}
    for path in files:
        name = os.path.basename(path)
        print(f"measuring {name} ...", file=sys.stderr, flush=True)
        per_file[name] = measure_file(path, bench, work, rounds_for(path, a.reps))
        prefix[name] = plain_scan_prefix(path, bench, plain, work, a.prefix, a.reps)
    total = total_rows(per_file)

    worst, worst_prefix = {}, {}
    worst_files = sorted(os.path.join(a.worst, f) for f in os.listdir(a.worst)) if a.worst else []
    for path in worst_files:
        name = os.path.basename(path)
        print(f"measuring worst case {name} ...", file=sys.stderr, flush=True)
        worst[name] = measure_worst(path, bench, work, a.reps)
        worst_prefix[name] = plain_scan_prefix(path, bench, plain, work, a.prefix, 1)

    whole = []
    if not a.skip_whole_check:
        print("comparing whole files with the plain-scan encoders ...", file=sys.stderr,
              flush=True)
        jobs = [(p, c, bench, plain, work) for p in files + worst_files
                for c in ("mo7k", "j4r9")]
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
             f"Single-threaded, best of {a.reps} runs ({3 * a.reps} for files under 64 KiB), MB = 10^6 bytes of original data; "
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
    if worst:
        ref_name = "text.txt" if "text.txt" in per_file else max(
            per_file, key=lambda f: per_file[f][REFERENCE]["size"])
        parts += [worst_table(worst, worst_prefix, ref_name,
                              per_file[ref_name][REFERENCE]["ctime"]), ""]
    for name, rows in per_file.items():
        parts += [table(rows, name), ""]
    report = "\n".join(parts)
    with open(os.path.join(a.out, "results.md"), "w") as f:
        f.write(report)
    with open(os.path.join(a.out, "results.json"), "w") as f:
        json.dump({"files": per_file, "total": total, "prefix": prefix, "worst": worst,
                   "worst_prefix": worst_prefix, "whole": whole}, f, indent=1)
    chart(total, plain_points, os.path.join(a.out, "chart.png"))
    print(report)
    failed = any(not p[c]["identical"] for p in list(prefix.values()) +
                 list(worst_prefix.values()) for c in p) or \
        any(not s for _, _, s in whole) or threads_failed
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
