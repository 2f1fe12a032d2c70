#!/usr/bin/env python3
"""Write an archive of many small messages, as mboxes, for the database figures.

usage: gen_small_archive.py FOLDER [--messages N] [--per-mbox M] [--seed S]

FOLDER/box-NNNN.mbox, M messages each (default 10,000), N in all (default
1,000,000), about 1.3 KB a message: a plain text of 40 to 120 words, one in
four with an HTML alternative, one in five with a small ZIP or PDF
attached, one in three a reply (In-Reply-To and References to an earlier
message of the same mbox); 20,000 people at 400 domains, dates from 2024 to
2026 in four zones. The words the example queries of docs/sqlite.md look
for occur: "budget" in about one body in 60, the invoice number in one
message of each mbox. Deterministic: the same bytes on every run.
"""
import argparse
import base64
import datetime
import os
import random

SYLLABLES = ["ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "de", "pa", "go", "li",
             "ber", "dan", "fel", "hor", "ist", "jul", "mar", "nor", "pel", "ros", "tun"]
ZONES = ["+0000", "+0100", "-0500", "+0930"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folder")
    ap.add_argument("--messages", type=int, default=1_000_000)
    ap.add_argument("--per-mbox", type=int, default=10_000)
    ap.add_argument("--seed", type=int, default=25)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    words = sorted({"".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4)))
                    for _ in range(6000)})
    words += ["budget", "meeting", "report", "travel"]
    domains = [f"d{k}.example.{('org', 'net', 'com', 'de')[k % 4]}" for k in range(399)]
    domains.append("example.org")
    people = [(f"{rng.choice(words).title()} {rng.choice(words).title()}",
               f"p{k}@{domains[(k * 7) % len(domains)]}") for k in range(20_000)]
    attachment = base64.b64encode(bytes(range(256)) * 2).decode()
    start = datetime.datetime(2024, 1, 1)
    os.makedirs(args.folder, exist_ok=True)
    n = 0
    box = 0
    while n < args.messages:
        box += 1
        count = min(args.per_mbox, args.messages - n)
        first = n
        with open(os.path.join(args.folder, f"box-{box:04d}.mbox"), "w", encoding="utf-8",
                  newline="\n") as out:
            for i in range(n, n + count):
                name, sender = people[rng.randrange(len(people))]
                rname, recipient = people[rng.randrange(len(people))]
                when = start + datetime.timedelta(seconds=i * 94 + rng.randrange(90))
                body = " ".join(rng.choice(words) for _ in range(rng.randint(40, 120)))
                if rng.randrange(60) == 0:
                    body += " The budget is attached."
                if i == first + count // 2:
                    body += " Invoice INV-2026-0042 is due."
                lines = [f"From {sender} {when.strftime('%a %b %d %H:%M:%S %Y')}",
                         f"From: {name} <{sender}>", f"To: {rname} <{recipient}>",
                         f"Subject: {' '.join(rng.choice(words) for _ in range(4))}",
                         f"Date: {when.strftime('%a, %d %b %Y %H:%M:%S')} {ZONES[i % 4]}",
                         f"Message-ID: <m{i}@archive.example>"]
                if i > first and rng.randrange(3) == 0:
                    parent = rng.randrange(first, i)
                    lines += [f"In-Reply-To: <m{parent}@archive.example>",
                              f"References: <m{parent}@archive.example>"]
                lines.append("MIME-Version: 1.0")
                kind = rng.randrange(20)
                if kind < 11:
                    lines += ["Content-Type: text/plain; charset=utf-8", "", body]
                elif kind < 16:
                    lines += ['Content-Type: multipart/alternative; boundary="a"', "", "--a",
                              "Content-Type: text/plain; charset=utf-8", "", body, "--a",
                              "Content-Type: text/html; charset=utf-8", "",
                              f"<p>{body}</p>", "--a--"]
                else:
                    kind_name = ("application/zip", "files.zip") if kind < 18 else \
                        ("application/pdf", "report.pdf")
                    lines += ['Content-Type: multipart/mixed; boundary="m"', "", "--m",
                              "Content-Type: text/plain; charset=utf-8", "", body, "--m",
                              f"Content-Type: {kind_name[0]}",
                              f'Content-Disposition: attachment; filename="{kind_name[1]}"',
                              "Content-Transfer-Encoding: base64", "",
                              attachment[:76 * (1 + i % 6)], "--m--"]
                out.write("\n".join(lines) + "\n\n")
        n += count


if __name__ == "__main__":
    main()
