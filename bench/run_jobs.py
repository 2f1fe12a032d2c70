#!/usr/bin/env python3
"""How `mimeinfo --jsonl --text` scales with its workers: wall time and
peak RSS at each -j on the mbox and the Maildir of bench/gen_archive.py's
archive at two sizes (the second five times the first), pinned to a set of
processors.

usage: run_jobs.py --mimeinfo PATH [--work DIR] [--scales 0.2,1]
                   [--jobs 1,2,4,8,15] [--forms mbox,Maildir] [--repeat 5]
                   [--cpus 0-14]

Each run is `taskset -c CPUS mimeinfo --jsonl --text -q -j J INPUT
>/dev/null`, --repeat times after one run that warms the page cache; the
table gives the median wall seconds (and the spread), the speed-up over
-j 1, and the largest peak RSS of the runs (getrusage of the child), then
for each -j and form the peak at the larger scale over the peak at the
smaller. The archives are generated once into WORK/archive-S. The load
average at the start and the end is printed: the figures mean something
only when the processors named were idle.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def archive(work, scale):
    root = os.path.join(work, "archive-%g" % scale)
    if not os.path.exists(os.path.join(root, "manifest.json")):
        print("generating %s ..." % root, file=sys.stderr, flush=True)
        subprocess.run([sys.executable, os.path.join(HERE, "gen_archive.py"), root,
                        "--scale", str(scale)], check=True)
    return {"mbox": os.path.join(root, "mbox", "archive.mbox"),
            "Maildir": os.path.join(root, "Maildir")}


def run(cmd):
    start = time.monotonic()
    with open(os.devnull, "wb") as out:
        p = subprocess.Popen(cmd, stdout=out)
        _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit("failed (%d): %s" % (status, " ".join(cmd)))
    return wall, usage.ru_maxrss / 1024.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--mimeinfo", required=True)
    ap.add_argument("--work", default="/tmp/mimebench/jobs")
    ap.add_argument("--scales", default="0.2,1")
    ap.add_argument("--jobs", default="1,2,4,8,15")
    ap.add_argument("--forms", default="mbox,Maildir")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--cpus", default="0-%d" % ((os.cpu_count() or 1) - 1))
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    scales = [float(s) for s in a.scales.split(",")]
    jobs = [int(j) for j in a.jobs.split(",")]
    forms = a.forms.split(",")
    print("load average %.1f at the start; processors %s" % (os.getloadavg()[0], a.cpus))
    peaks = {}
    for scale in scales:
        inputs = archive(a.work, scale)
        for form in forms:
            print("\n%s, scale %g (%s)\n" % (form, scale, inputs[form]))
            print("| -j | median s | min-max s | speed-up | peak RSS MiB |")
            print("|---:|---:|---:|---:|---:|")
            base = None
            for j in jobs:
                cmd = ["taskset", "-c", a.cpus, a.mimeinfo, "--jsonl", "--text", "-q", "-j",
                       str(j), inputs[form]]
                run(cmd)
                runs = [run(cmd) for _ in range(a.repeat)]
                wall = statistics.median(w for w, _ in runs)
                peak = max(r for _, r in runs)
                base = base or wall
                peaks[(form, j, scale)] = peak
                print("| %d | %.3f | %.3f-%.3f | %.2fx | %.1f |" % (
                    j, wall, min(w for w, _ in runs), max(w for w, _ in runs), base / wall, peak),
                    flush=True)
    if len(scales) > 1:
        small, large = scales[0], scales[-1]
        print("\npeak RSS at scale %g over scale %g\n" % (large, small))
        print("| form | " + " | ".join("-j %d" % j for j in jobs) + " |")
        print("|---|" + "---:|" * len(jobs))
        for form in forms:
            print("| %s | " % form + " | ".join(
                "%.2f" % (peaks[(form, j, large)] / peaks[(form, j, small)]) for j in jobs) + " |")
    print("\nload average %.1f at the end" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
