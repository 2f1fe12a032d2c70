#!/usr/bin/python3
"""Runs mimeinfo --jsonl over an archive on a Dask cluster, one task per shard.

  dask_run.py [options] -o OUTDIR INPUT...
  dask_run.py [options] -o OUTDIR --files-from LIST
  dask_run.py --sqlite [options] -o OUTDIR INPUT...

Each shard (one mbox, one Maildir, or up to --files-per-shard message files)
becomes one task that runs the installed mimeinfo and writes
OUTDIR/shard-NNNNNN.jsonl[.gz]; OUTDIR/manifest.tsv lists every shard with
its messages, failures, input bytes and seconds. The outputs in shard order
are the records one `mimeinfo --jsonl` run over the same inputs writes.
With --sqlite each task writes OUTDIR/shard-NNNNNN.sqlite instead
(`mimeinfo --jsonl --sqlite`), and merge_sqlite.py joins them into the
database one run over the same inputs writes.

Exit status: 0 every message read, 1 some message failed (see the manifest
and the records' "error" keys) or a shard could not be run, 2 bad usage.
The inputs must be at the same paths on every worker (a shared file system).
"""

from __future__ import annotations

import argparse
import os
import sys
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# Installed, this folder belongs to the package: no __pycache__ left in it.
sys.dont_write_bytecode = True
import shards  # noqa: E402  (beside this file, shipped to the workers below)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="dask_run.py", description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("inputs", nargs="*", help="mbox files, Maildirs, folders or message files")
    parser.add_argument("--files-from", metavar="LIST",
                        help="read the inputs from LIST, one a line ('-' for standard input)")
    parser.add_argument("--null", action="store_true", help="LIST is NUL-separated (find -print0)")
    parser.add_argument("-o", "--output-dir", required=True, metavar="OUTDIR")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running scheduler (tcp://host:8786); else a local cluster")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the local cluster (default: all CPUs)")
    parser.add_argument("--files-per-shard", type=int, default=shards.DEFAULT_FILES_PER_SHARD)
    parser.add_argument("--jobs-per-task", type=int, default=1,
                        help="mimeinfo -j inside each task (default 1: one core a task)")
    parser.add_argument("--mimeinfo", default="mimeinfo", help="the mimeinfo on the workers")
    parser.add_argument("--compress", action="store_true", help="write .jsonl.gz")
    parser.add_argument("--sqlite", action="store_true",
                        help="a database a shard (shard-NNNNNN.sqlite), for merge_sqlite.py")
    parser.add_argument("--text", action="store_true", help="pass --text: decoded texts in the records")
    parser.add_argument("--follow", action="store_true",
                        help="pass --follow: links inside the inputs followed, in the plan too")
    parser.add_argument("--retries", type=int, default=3,
                        help="times a failed task is run again (a dead worker is always retried)")
    parser.add_argument("--no-progress", action="store_true")
    args = parser.parse_args(argv)
    if args.files_from:
        stream = sys.stdin.buffer if args.files_from == "-" else open(args.files_from, "rb")
        with stream:
            data = stream.read()
        sep = b"\0" if args.null else b"\n"
        args.inputs += [p for p in data.split(sep) if p]
    if not args.inputs:
        parser.error("no INPUT given")
    if args.files_per_shard < 1 or args.jobs_per_task < 1 or args.workers < 1:
        parser.error("--files-per-shard, --jobs-per-task and --workers take a number from 1")
    if args.sqlite and (args.compress or args.text or args.follow):
        # A database is no stream to compress and holds no decoded texts;
        # the records the plan writes itself for followed links have no rows.
        parser.error("--sqlite does not go with --compress, --text or --follow")
    return args


def main(argv=None) -> int:
    args = parse_arguments(argv)
    # Imported late so that --help and bad usage need no Dask.
    from distributed import Client, LocalCluster, as_completed, progress

    os.makedirs(args.output_dir, exist_ok=True)
    output_dir = os.path.abspath(args.output_dir)
    plan = shards.plan(args.inputs, args.files_per_shard, args.follow)
    extra = (["--text"] if args.text else []) + (["--follow"] if args.follow else [])

    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=":0")
        client = Client(cluster)
    # Keys name the run as well as the shard: the scheduler keeps a finished
    # key's result, so two runs with the same keys would share results.
    run = uuid.uuid4().hex[:12]
    with client:
        client.upload_file(shards.__file__)
        if client.dashboard_link:
            print(f"dask_run: dashboard at {client.dashboard_link}", file=sys.stderr)
        futures = {
            client.submit(shards.run_shard, shard, output_dir, args.mimeinfo, extra,
                          args.compress, args.jobs_per_task, args.sqlite,
                          key=f"mimeinfo-{run}-{shard.name()}",
                          retries=args.retries, pure=False): shard
            for shard in plan
        }
        if not args.no_progress and sys.stderr.isatty():
            progress(list(futures))
        rows, broken = [], []
        for future in as_completed(futures):
            try:
                rows.append(future.result())
            except Exception as error:  # the shard's task failed every retry
                broken.append(f"{future.key}: {error}")
                if args.sqlite:
                    # Its line says so, for the merge to refuse: a database
                    # missing at the end would leave no gap to see.
                    rows.append(shards.missing_row(futures[future]))
    shards.write_manifest(os.path.join(output_dir, "manifest.tsv"), rows)
    # A worker that died mid-task may have left its temporary file behind.
    for name in os.listdir(output_dir):
        if name.startswith(".shard-") and name.endswith((".tmp", ".tmp-wal", ".tmp-shm")):
            os.unlink(os.path.join(output_dir, name))

    messages = sum(r["messages"] for r in rows)
    failures = sum(r["failures"] for r in rows)
    skipped = sum(r["skipped"] for r in rows)
    for line in broken:
        print(f"dask_run: shard failed: {line}", file=sys.stderr)
    print(f"dask_run: {len(rows)} of {len(plan)} shards, {messages} messages, "
          f"{failures} failed, {skipped} skipped", file=sys.stderr)
    return 1 if failures or broken else 0


if __name__ == "__main__":
    sys.exit(main())
