#!/usr/bin/env python3
"""Times the Python module against mimeinfo and against Python's own
mailbox + email, on an archive of bench/gen_archive.py.

usage: PYTHONPATH=BUILD/python python_bench.py ARCHIVE MIMEINFO [--repeat N] [--slow-repeat N]

Prints a row per run: the median wall time of N runs. Run it pinned
(taskset -c 2-5) and with nothing else on those cores if you can.
"""
import argparse
import email
import email.policy
import mailbox
import statistics
import subprocess
import sys
import time
import timeit

import mimesplit

SMALL = (b"From: Joe <joe@example.org>\r\nTo: a@example.com\r\nSubject: hello\r\n"
         b"Date: Tue, 1 Jul 2003 10:52:37 +0200\r\nMessage-ID: <1@x>\r\n\r\nHi there.\r\n")


def median_time(run, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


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
    args = parser.parse_args()
    mbox = args.archive + "/mbox/archive.mbox"

    def count_records(**options):
        return sum(1 for _ in mimesplit.records(mbox, **options))

    rows = [
        ("mimeinfo --jsonl -j 1 -o /dev/null", lambda: subprocess.run(
            [args.mimeinfo, "--jsonl", "-j", "1", "-o", "/dev/null", mbox], check=False,
            stderr=subprocess.DEVNULL), args.repeat),
        ("mimeinfo --jsonl -j 4 -o /dev/null", lambda: subprocess.run(
            [args.mimeinfo, "--jsonl", "-j", "4", "-o", "/dev/null", mbox], check=False,
            stderr=subprocess.DEVNULL), args.repeat),
        ("mimesplit.records(jobs=1), every record a dict", lambda: count_records(jobs=1),
         args.repeat),
        ("mimesplit.records(jobs=4), every record a dict", lambda: count_records(jobs=4),
         args.repeat),
        ("mailbox + email (policy.default), every leaf decoded", lambda: python_email(mbox),
         args.slow_repeat),
    ]
    print(f"messages: {count_records(jobs=4)}")
    for name, run, repeat in rows:
        print(f"{name}: {median_time(run, repeat):.2f} s (median of {repeat})", flush=True)
    message = mimesplit.parse(SMALL)
    number = 20000
    for name, statement in [
        ("parse() of a 160-byte message", lambda: mimesplit.parse(SMALL)),
        ("parse() and .subject", lambda: mimesplit.parse(SMALL).subject),
        ("parse() and .parts[0].text()", lambda: mimesplit.parse(SMALL).parts[0].text()),
        ("Message.record()", lambda: message.record()),
        ("email.message_from_bytes (policy.default) and ['subject']",
         lambda: email.message_from_bytes(SMALL, policy=email.policy.default)["subject"]),
    ]:
        best = min(timeit.repeat(statement, number=number, repeat=5)) / number
        print(f"{name}: {best * 1e6:.1f} us a call (best of 5 x {number})", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
