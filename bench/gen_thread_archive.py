#!/usr/bin/env python3
"""Write an mbox of many small messages in conversation threads, for the
memory of mimeinfo --jsonl --threads.

usage: gen_thread_archive.py MBOX [--messages N] [--seed S]

Each message is a few hundred bytes: a Message-ID of 24 to 30 bytes, one in
ten the root of a new thread, the others replies to a message of one of the
last 1,000 threads with In-Reply-To and References of the root and up to nine
nearest ancestors (as bench/thread_memory.cc feeds the threader alone), a
From, To, Subject and Date, and a line of body. Deterministic: a fixed seed,
the same bytes on every run.
"""
import argparse
import random


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mbox")
    ap.add_argument("--messages", type=int, default=1000000)
    ap.add_argument("--seed", type=int, default=2027)
    args = ap.parse_args()
    rnd = random.Random(args.seed)
    threads = []  # recent threads: lists of (id, ancestors) of their messages
    with open(args.mbox, "w", encoding="ascii", newline="\n") as out:
        for n in range(args.messages):
            mid = "%d.%s@host%d.example.org" % (n, "x" * rnd.randint(0, 6), n % 97)
            if not threads or rnd.random() < 0.1:
                chain = []
                threads.append([(mid, chain)])
                if len(threads) > 1000:
                    threads.pop(0)
                topic = n
            else:
                thread = rnd.choice(threads)
                parent, ancestors = rnd.choice(thread)
                chain = (ancestors[:1] + ancestors[-8:] if len(ancestors) > 9 else ancestors) + [parent]
                thread.append((mid, chain))
                topic = int(thread[0][0].split(".")[0])
            out.write("From sender%d@example.org Mon Jan  1 00:00:00 2024\n" % (n % 1000))
            out.write("Message-ID: <%s>\n" % mid)
            if chain:
                out.write("In-Reply-To: <%s>\n" % chain[-1])
                out.write("References: %s\n" % " ".join("<%s>" % i for i in chain))
            out.write("From: Person %d <p%d@example.org>\n" % (n % 1000, n % 1000))
            out.write("To: List <list@example.org>\n")
            out.write("Subject: %sTopic %d\n" % ("Re: " if chain else "", topic))
            out.write("Date: Mon, 1 Jan 2024 00:00:00 +0000\n\n")
            out.write("Message %d of the archive.\n\n" % n)


if __name__ == "__main__":
    main()
