#!/usr/bin/env python3
"""Times the Python module against mimeinfo and against Python's own
mailbox + email, on an archive of bench/gen_archive.py.

usage: PYTHONPATH=BUILD/python python_bench.py ARCHIVE MIMEINFO [--repeat N]
           [--slow-repeat N] [--jobs 1,4]

Prints a Markdown row per run: the median wall time and the median CPU time
(user + system, every thread of the process or of the child) of N runs, for
each of --jobs. "whole process" rows start /usr/bin/python3 (or the Python
running this) afresh and count its start and the import; the others time
the call in this process. Then the time of one call of parse() and
record(), the median of N repeats. Run it pinned (taskset -c 14 for one
job) with nothing else on those cores if you can.
"""
import argparse
import email
import email.policy
import mailbox
import os
import resource
import statistics
import subprocess
import sys
import time
import timeit

import mimesplit

SMALL = (b"From: Joe <joe@example.org>\r\nTo: a@example.com\r\nSubject: hello\r\n"
         b"Date: Tue, 1 Jul 2003 10:52:37 +0200\r\nMessage-ID: <1@x>\r\n\r\nHi there.\r\n")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def medians(run, repeat):
    """Median wall and CPU seconds of repeat runs, and the range of the wall
    times; CPU is this process's (all its threads) and that of the children
    it waited for."""
    walls, cpus = [], []
    for _ in range(repeat):
        cpu = time.process_time() + children_cpu()
        start = time.perf_counter()
        run()
        walls.append(time.perf_counter() - start)
        cpus.append(time.process_time() + children_cpu() - cpu)
    return statistics.median(walls), min(walls), max(walls), statistics.median(cpus)


def python_email(path):
    """Every message and part read as a program that wants what a record
    holds would read them: the header values and every leaf decoded."""
    count = failed = 0
    for message in mailbox.mbox(path, factory=lambda f: email.message_from_binary_file(
            f, policy=email.policy.default)):
        count += 1
        try:
            for name in ("from", "to", "cc", "subject", "date", "message-id"):
                message.get(name)
            for part in message.walk():
                if not part.is_multipart():
                    part.get_payload(decode=True)
        except Exception:  # the header parser gives up on some real mail
            failed += 1
        except RecursionError:
            failed += 1
    print(f"  (email: {count} messages, {failed} raised)", flush=True)
    return count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("archive")
    parser.add_argument("mimeinfo")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--slow-repeat", type=int, default=1)
    parser.add_argument("--jobs", default="1,4", help="the job counts to time, comma-separated")
    args = parser.parse_args()
    mbox = args.archive + "/mbox/archive.mbox"
    jobs_list = [int(j) for j in args.jobs.split(",")]

    def count_records(**options):
        return sum(1 for _ in mimesplit.records(mbox, **options))

    def whole_process(jobs):
        program = ("import sys, mimesplit\n"
                   f"n = sum(1 for _ in mimesplit.records(sys.argv[1], jobs={jobs}))\n")
        return lambda: subprocess.run([sys.executable, "-c", program, mbox], check=True,
                                      env=dict(os.environ))

    rows = []
    for jobs in jobs_list:
        rows += [
            (f"`mimeinfo --jsonl -j {jobs} -o /dev/null`", jobs, lambda j=jobs: subprocess.run(
                [args.mimeinfo, "--jsonl", "-j", str(j), "-o", "/dev/null", mbox], check=False,
                stderr=subprocess.DEVNULL), args.repeat),
            (f"`mimeinfo --jsonl -j {jobs} --no-sha256 -o /dev/null` (no digests)", jobs,
             lambda j=jobs: subprocess.run(
                [args.mimeinfo, "--jsonl", "-j", str(j), "--no-sha256", "-o", "/dev/null", mbox],
                check=False, stderr=subprocess.DEVNULL), args.repeat),
            (f"whole process: `python3 -c` importing the module, `records(mbox, jobs={jobs})`",
             jobs, whole_process(jobs), args.repeat),
            (f"`mimesplit.records(mbox, jobs={jobs})`, every record a dict", jobs,
             lambda j=jobs: count_records(jobs=j), args.repeat),
        ]
    rows.append(("`mailbox` + `email` (policy.default), every leaf decoded", 1,
                 lambda: python_email(mbox), args.slow_repeat))
    print(f"messages: {count_records(jobs=max(jobs_list))}, Python {sys.version.split()[0]}")
    print("| run | jobs | wall | wall, range | CPU |\n|---|---|---|---|---|")
    for name, jobs, run, repeat in rows:
        wall, low, high, cpu = medians(run, repeat)
        print(f"| {name} | {jobs} | {wall:.2f} s | {low:.2f}-{high:.2f} s | {cpu:.2f} s |",
              flush=True)
    message = mimesplit.parse(SMALL)
    number = 20000
    print(f"\n| call | time a call (median of {args.repeat} x {number}) |\n|---|---|")
    for name, statement in [
        ("`mimesplit.parse(small)`", lambda: mimesplit.parse(SMALL)),
        ("`mimesplit.parse(small).subject`", lambda: mimesplit.parse(SMALL).subject),
        ("`mimesplit.parse(small).parts[0].text()`",
         lambda: mimesplit.parse(SMALL).parts[0].text()),
        ("`Message.record()`", lambda: message.record()),
        ("`email.message_from_bytes(small, policy=default)[\"subject\"]`",
         lambda: email.message_from_bytes(SMALL, policy=email.policy.default)["subject"]),
    ]:
        times = timeit.repeat(statement, number=number, repeat=args.repeat)
        print(f"| {name} | {statistics.median(times) / number * 1e6:.1f} µs |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
