#!/usr/bin/env python3
"""Whole-archive benchmark: `mimeinfo --jsonl --text` against two peers.

usage: run_archive.py [--scale S] [--work DIR] [--repeat N] [--slow-repeat N]
                      [--jobs LIST] [--forms LIST] [--peers LIST]
                      [--mimeinfo PATH] [--out REPORT.md]

Generates the archive once (bench/gen_archive.py, cached in
WORK/archive-S), and a tenth of it for the memory check, then runs on each
form (one mbox, a Maildir, a folder of files), output to /dev/null:

  mimeinfo  --jsonl --text -q -j J INPUT, for J in --jobs (default
            1,2,4,8 and the number of processors)
  gmime     bench/peers/gmime_jsonl: GMime's mbox parser on the mbox, one
            file at a time on the file list of the folder forms; for the
            folder forms also N processes on N slices of the list
  python    bench/peers/py_jsonl.py: mailbox + email, policy default, one
            process and a pool of N processes (N = processors)

each --repeat times (the single-process Python runs --slow-repeat times),
under /usr/bin/time: median wall seconds, messages and MB per second (MB =
10^6 bytes of the form's input: the mbox file, or the sum of the message
files) and peak RSS (the largest of the runs; for several processes the
largest process). Then one run of each tool writes its records to a file,
which are counted (records, records with an error, text leaves), so that a
tool that skips messages shows. The memory check runs mimeinfo -j 1 and -j N
on the mbox of the tenth, of the tenth repeated ten times, and of the
archive.

The report (markdown) goes to --out, the figures also to OUT.json
(--render OUT.json writes the report again from them). The mimeinfo binary is built (Release) from this checkout unless --mimeinfo is
given.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
PY = "/usr/bin/python3"
NPROC = os.cpu_count() or 1


def log(*a):
    print(*a, file=sys.stderr, flush=True)


def loadavg():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown"


def build_mimeinfo(build):
    subprocess.run(["cmake", "-S", REPO, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DMIMESPLIT_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j4", "--target", "mimeinfo"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build, "app", "mimeinfo")


def build_gmime(work):
    subprocess.run(["make", "-s", "-C", os.path.join(HERE, "peers"), "OUT=" + work],
                   check=True)
    return os.path.join(work, "gmime_jsonl")


def archive(work, scale):
    root = os.path.join(work, "archive-%g" % scale)
    man = os.path.join(root, "manifest.json")
    if not os.path.exists(man):
        log("generating %s ..." % root)
        subprocess.run([PY, os.path.join(HERE, "gen_archive.py"), root, "--scale", str(scale)],
                       check=True)
    with open(man) as f:
        m = json.load(f)
    forms = {}
    mbox = os.path.join(root, "mbox", "archive.mbox")
    forms["mbox"] = {"input": mbox, "bytes": os.path.getsize(mbox)}
    for name in ("Maildir", "files"):
        d = os.path.join(root, name)
        paths = []
        for dirpath, dirnames, filenames in os.walk(d):
            dirnames.sort()
            if os.path.basename(dirpath) == "tmp":
                continue
            paths += [os.path.join(dirpath, f) for f in sorted(filenames)]
        lst = os.path.join(root, name + ".list")
        with open(lst, "w") as f:
            f.write("".join(p + "\n" for p in paths))
        forms[name] = {"input": d, "list": lst, "paths": paths,
                       "bytes": sum(os.path.getsize(p) for p in paths)}
    return root, m, forms


def warm(form):
    """Read the input once so that every tool meets it in the page cache."""
    paths = form.get("paths") or [form["input"]]
    for p in paths:
        with open(p, "rb") as f:
            while f.read(1 << 20):
                pass


def timed(cmd, out=os.devnull):
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        la = loadavg()
        with open(out, "wb") as o:
            p = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", t.name] + cmd,
                               stdout=o, stderr=subprocess.PIPE)
        fields = t.read().strip().splitlines()[-1].split()
    wall, user, sys_, rss = float(fields[0]), float(fields[1]), float(fields[2]), int(fields[3])
    return {"wall": wall, "user": user, "sys": sys_, "rss_kib": rss, "rc": p.returncode,
            "load": la}


def slices_cmd(gmime, lst, n, work):
    """N GMime processes, each on a slice of the file list."""
    with open(lst) as f:
        paths = f.read().splitlines()
    names = []
    for k in range(n):
        name = os.path.join(work, "slice-%s-%d-%d" % (os.path.basename(lst), n, k))
        with open(name, "w") as f:
            f.write("".join(p + "\n" for p in paths[k::n]))
        names.append(name)
    script = " ".join("%s --files-from %s & " % (gmime, s) for s in names) + "wait"
    return ["sh", "-c", script]


def count_records(path):
    recs = errors = texts = 0
    with open(path, "rb") as f:
        for line in f:
            recs += 1
            try:
                d = json.loads(line)
            except (ValueError, RecursionError):
                errors += 1
                continue
            if "error" in d:
                errors += 1
            stack = [d]
            while stack:
                x = stack.pop()
                if isinstance(x, dict):
                    if "text" in x and isinstance(x["text"], str):
                        texts += 1
                    stack.extend(v for v in x.values() if isinstance(v, (dict, list)))
                elif isinstance(x, list):
                    stack.extend(v for v in x if isinstance(v, (dict, list)))
    return {"records": recs, "errors": errors, "texts": texts}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--scale", type=float, default=0.2)
    ap.add_argument("--work", default="/tmp/mimebench/archive")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--slow-repeat", type=int, default=3)
    ap.add_argument("--jobs", default="1,2,4,8,%d" % NPROC)
    ap.add_argument("--forms", default="mbox,Maildir,files")
    ap.add_argument("--peers", default="gmime,python")
    ap.add_argument("--mimeinfo")
    ap.add_argument("--no-check", action="store_true", help="skip the counting runs")
    ap.add_argument("--out", default=None)
    ap.add_argument("--render", metavar="JSON", help="only write the report of an earlier run")
    a = ap.parse_args()
    if a.render:
        with open(a.render) as f:
            text = render(json.load(f))
        if a.out:
            with open(a.out, "w") as f:
                f.write(text)
        else:
            sys.stdout.write(text)
        return
    os.makedirs(a.work, exist_ok=True)
    out = a.out or os.path.join(a.work, "report-%g.md" % a.scale)

    mimeinfo = a.mimeinfo or build_mimeinfo(os.path.join(a.work, "build"))
    peers = set(a.peers.split(",")) if a.peers else set()
    gmime = build_gmime(a.work) if "gmime" in peers else None
    pyj = os.path.join(HERE, "peers", "py_jsonl.py")
    jobs = sorted(set(int(j) for j in a.jobs.split(",")))

    root, manifest, forms = archive(a.work, a.scale)
    small_root, small_manifest, small_forms = archive(a.work, a.scale / 10)
    n = manifest["messages"]
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    load_start = loadavg()

    rows = []
    for fname in a.forms.split(","):
        form = forms[fname]
        inp = form["input"]
        runs = []   # (tool, width, cmd, repeat)
        for j in jobs:
            runs.append(("mimeinfo", j, [mimeinfo, "--jsonl", "--text", "-q", "-j", str(j), inp],
                         a.repeat))
        if gmime:
            if fname == "mbox":
                runs.append(("gmime", 1, [gmime, "--mbox", inp], a.repeat))
            else:
                runs.append(("gmime", 1, [gmime, "--files-from", form["list"]], a.repeat))
                runs.append(("gmime", NPROC, slices_cmd(gmime, form["list"], NPROC, a.work),
                             a.repeat))
        if "python" in peers:
            runs.append(("python", 1, [PY, pyj, inp], a.slow_repeat))
            runs.append(("python", NPROC, [PY, pyj, "--processes", str(NPROC), inp], a.repeat))
        warm(form)
        for tool, width, cmd, rep in runs:
            res = [timed(cmd) for _ in range(rep)]
            wall = statistics.median(r["wall"] for r in res)
            row = {"form": fname, "tool": tool, "width": width, "runs": rep,
                   "wall": wall, "wall_min": min(r["wall"] for r in res),
                   "wall_max": max(r["wall"] for r in res),
                   "user": statistics.median(r["user"] for r in res),
                   "sys": statistics.median(r["sys"] for r in res),
                   "rss_mib": max(r["rss_kib"] for r in res) / 1024,
                   "rc": sorted(set(r["rc"] for r in res)),
                   "load": statistics.median(r["load"] for r in res),
                   "msgs_s": n / wall if wall else 0,
                   "mb_s": form["bytes"] / 1e6 / wall if wall else 0}
            log("%-8s %-8s x%-3d %7.2f s  %8.0f msg/s  %6.1f MB/s  %6.1f MiB  load %.1f" % (
                fname, tool, width, wall, row["msgs_s"], row["mb_s"], row["rss_mib"], row["load"]))
            rows.append(row)
        if not a.no_check:
            checks = [("mimeinfo", NPROC, [mimeinfo, "--jsonl", "--text", "-q", inp])]
            if gmime:
                checks.append(("gmime", 1, [gmime, "--mbox", inp] if fname == "mbox"
                               else [gmime, "--files-from", form["list"]]))
            if "python" in peers:
                checks.append(("python", NPROC, [PY, pyj, "--processes", str(NPROC), inp]))
            for tool, width, cmd in checks:
                path = os.path.join(a.work, "check-%s-%s.jsonl" % (fname, tool))
                timed(cmd, path)
                c = count_records(path)
                os.unlink(path)
                for r in rows:
                    if r["form"] == fname and r["tool"] == tool:
                        r["check"] = c
                log("  check %s: %s" % (tool, c))

    # memory: ten times the messages. "large" is the archive itself, whose
    # biggest messages are bigger than the tenth's (more draws from the same
    # sizes); "repeated" is the tenth's mbox ten times over, the same
    # messages, so that only their number grows.
    rep_mbox = os.path.join(small_root, "mbox", "archive-x10.mbox")
    if not os.path.exists(rep_mbox):
        with open(small_forms["mbox"]["input"], "rb") as f:
            data = f.read()
        with open(rep_mbox, "wb") as f:
            for _ in range(10):
                f.write(data)
    mem = {}
    for label, path, count in (
            ("small", small_forms["mbox"]["input"], small_manifest["messages"]),
            ("repeated", rep_mbox, 10 * small_manifest["messages"]),
            ("large", forms["mbox"]["input"], n)):
        warm({"input": path})
        res = [timed([mimeinfo, "--jsonl", "--text", "-q", "-j", "1", path])
               for _ in range(a.repeat)]
        resn = [timed([mimeinfo, "--jsonl", "--text", "-q", "-j", str(NPROC), path])
                for _ in range(a.repeat)]
        # the same with one malloc arena: tells the allocator's share from ours
        one = ["env", "MALLOC_ARENA_MAX=1", mimeinfo, "--jsonl", "--text", "-q", "-j"]
        res1 = [timed(one + ["1", path]) for _ in range(a.repeat)]
        resn1 = [timed(one + [str(NPROC), path]) for _ in range(a.repeat)]
        mem[label] = {"messages": count, "bytes": os.path.getsize(path),
                      "rss_mib": max(r["rss_kib"] for r in res) / 1024,
                      "rss_mib_all": max(r["rss_kib"] for r in resn) / 1024,
                      "rss_mib_arena1": max(r["rss_kib"] for r in res1) / 1024,
                      "rss_mib_all_arena1": max(r["rss_kib"] for r in resn1) / 1024,
                      "wall": statistics.median(r["wall"] for r in res)}
        log("memory %s: %s" % (label, mem[label]))

    report = {"scale": a.scale, "messages": n, "forms": {k: v["bytes"] for k, v in forms.items()},
              "manifest": manifest, "rows": rows, "memory": mem, "nproc": NPROC,
              "cpu": cpu_model(), "started": started, "load_start": load_start,
              "load_end": loadavg(), "mimeinfo": mimeinfo}
    with open(os.path.splitext(out)[0] + ".json", "w") as f:
        json.dump(report, f, indent=1)
    with open(out, "w") as f:
        f.write(render(report))
    log("report: %s" % out)


def render(rep):
    n = rep["messages"]
    lines = ["Archive of %d messages (--scale %g): %s; %s, %d processors; %s, load average "
             "%.1f at the start, %.1f at the end." % (
                 n, rep["scale"], ", ".join("%s %.1f MB" % (k, v / 1e6)
                                            for k, v in rep["forms"].items()),
                 rep["cpu"], rep["nproc"], rep["started"], rep["load_start"], rep["load_end"]),
             "",
             "| form | tool | -j / processes | wall s (median) | min-max s | user s | sys s "
             "| messages/s | MB/s | peak RSS MiB | records / errors / text leaves |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
    for r in rep["rows"]:
        c = r.get("check")
        lines.append("| %s | %s | %d | %.2f | %.2f-%.2f | %.2f | %.2f | %.0f | %.1f | %.1f | %s |" % (
            r["form"], r["tool"], r["width"], r["wall"], r["wall_min"], r["wall_max"], r["user"],
            r["sys"], r["msgs_s"], r["mb_s"], r["rss_mib"],
            "%d / %d / %d" % (c["records"], c["errors"], c["texts"]) if c else ""))
    lines += ["", "Speed-up of mimeinfo over its own -j 1, and how many times as long the "
              "one-process peers take as mimeinfo -j 1 (wall time, and CPU time = user + sys):",
              "",
              "| form | " + " | ".join("-j %d" % r["width"] for r in rep["rows"]
                                      if r["form"] == rep["rows"][0]["form"]
                                      and r["tool"] == "mimeinfo") +
              " | gmime / -j 1, wall | gmime / -j 1, CPU | python / -j 1, wall "
              "| python / -j 1, CPU |",
              "|---|" + "---:|" * (sum(1 for r in rep["rows"]
                                     if r["form"] == rep["rows"][0]["form"]
                                     and r["tool"] == "mimeinfo") + 4)]
    for form in dict.fromkeys(r["form"] for r in rep["rows"]):
        mi = [r for r in rep["rows"] if r["form"] == form and r["tool"] == "mimeinfo"]
        one = next((r for r in mi if r["width"] == 1), None)
        g1 = next((r for r in rep["rows"] if r["form"] == form and r["tool"] == "gmime"
                   and r["width"] == 1), None)
        p1 = next((r for r in rep["rows"] if r["form"] == form and r["tool"] == "python"
                   and r["width"] == 1), None)
        cells = ["%.2f" % (one["wall"] / r["wall"]) if one else "" for r in mi]
        cpu = lambda r: r["user"] + r["sys"]  # noqa: E731
        cells.append("%.2f" % (g1["wall"] / one["wall"]) if g1 and one else "")
        cells.append("%.2f" % (cpu(g1) / cpu(one)) if g1 and one else "")
        cells.append("%.1f" % (p1["wall"] / one["wall"]) if p1 and one else "")
        cells.append("%.1f" % (cpu(p1) / cpu(one)) if p1 and one else "")
        lines.append("| %s | %s |" % (form, " | ".join(cells)))
    mi = [r for r in rep["rows"] if r["tool"] == "mimeinfo"]
    best = lambda r: n / r["wall_min"] if r["wall_min"] else 0  # noqa: E731
    top = max((best(r) for r in mi), default=1) or 1
    unit = top / 50
    lines += ["", "Messages per second against cores, mimeinfo, best of the runs (the least "
              "disturbed on a shared machine; `#` = %.0f messages/s), and the speed-up over "
              "-j 1:" % unit, "", "```"]
    for form in dict.fromkeys(r["form"] for r in mi):
        one = next((r for r in mi if r["form"] == form and r["width"] == 1), None)
        for r in (x for x in mi if x["form"] == form):
            lines.append("%-8s -j %-3d %-50s %6.0f/s  %5.2fx" % (
                form, r["width"], "#" * int(round(best(r) / unit)), best(r),
                best(r) / best(one) if one else 0))
    lines.append("```")
    m = rep["memory"]
    if "small" in m:
        lines += ["", "Memory, mimeinfo on an mbox, peak RSS (largest of the runs):", "",
                  "| mbox | messages | MB | -j 1 MiB | ratio to the tenth | -j {n} MiB | ratio "
                  "| one arena: -j 1 MiB | ratio | one arena: -j {n} MiB | ratio |".replace(
                      "{n}", str(rep["nproc"])),
                  "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
        base = m["small"]
        for label, what in (("small", "the tenth"), ("repeated", "the tenth, ten times over"),
                            ("large", "the archive")):
            if label in m:
                x = m[label]
                cells = []
                for key in ("rss_mib", "rss_mib_all", "rss_mib_arena1", "rss_mib_all_arena1"):
                    if key in x:
                        cells += ["%.1f" % x[key], "%.2f" % (x[key] / base[key])]
                    else:
                        cells += ["", ""]
                lines.append("| %s | %d | %.1f | %s |" % (
                    what, x["messages"], x["bytes"] / 1e6, " | ".join(cells)))
        lines += ["", "(One arena: the same runs with MALLOC_ARENA_MAX=1, which keeps glibc "
                  "from giving every thread a heap of its own.)"]
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    main()
