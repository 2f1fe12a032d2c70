#!/usr/bin/python3
"""Reads an archive into Python on a Dask cluster with the mimesplit module.

  dask_records.py [options] -o FRAME.pkl INPUT...

The shards of dask_run.py (shards.py: one mbox, one Maildir, or up to
--files-per-shard message files), but each task reads its shard with
mimesplit.records() inside the worker's own process, in place of a mimeinfo
subprocess, and hands back the records themselves: for work in Python,
where dask_run.py writes files for other programs. Shard after shard, they
are the records one `mimeinfo --jsonl` run over the same inputs writes,
read as json.loads reads them.

As a library (the folder on sys.path, a distributed.Client at hand):

    import dask_records
    for record in dask_records.records(client, ["lists/", "Maildir"]):
        ...
    df = dask_records.frame(client, ["lists/"])    # pandas.json_normalize of them

As a program it writes that frame with pandas' to_pickle (pandas.read_pickle
reads it back). Exit status: 0 every message read, 1 some message failed
(its record has "error"), 2 bad usage. Every worker needs the mimesplit
module (Debian: python3-mimesplit) and, for frames, pandas; the inputs must
be at the same paths on every worker.
"""

from __future__ import annotations

import argparse
import collections
import json
import os
import sys
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# Installed, this folder belongs to the package: no __pycache__ left in it.
# Put back after, since a worker imports this module into its own process.
_wrote_bytecode, sys.dont_write_bytecode = sys.dont_write_bytecode, True
import shards  # noqa: E402  (beside this file, shipped to the workers below)
sys.dont_write_bytecode = _wrote_bytecode

# records() options a task passes on; jobs is the task's own (one core a task).
OPTIONS = ("text", "mbox", "charset", "charsets", "part_limit")


def shard_records(shard: shards.Shard, jobs: int = 1, **options) -> list:
    """The records of one shard, read in this process: the task's body."""
    if shard.kind == "record":  # written by the plan, not read
        return [json.loads(os.fsdecode(shard.record))]
    import mimesplit  # on the worker; the client needs no module of its own
    with mimesplit.records(shard.paths, jobs=jobs, **options) as stream:
        return list(stream)


def shard_frame(shard: shards.Shard, jobs: int = 1, **options):
    """The records of one shard as a pandas DataFrame, one row a message."""
    import pandas
    return pandas.json_normalize(shard_records(shard, jobs, **options))


def _checked(options: dict) -> dict:
    unknown = set(options) - set(OPTIONS)
    if unknown:
        raise TypeError(f"unknown option {sorted(unknown)[0]!r} (takes {', '.join(OPTIONS)})")
    return options


def _ship(client) -> None:
    # The tasks are this module's functions on shards.Shard values: the
    # workers import both by name.
    client.upload_file(shards.__file__)
    client.upload_file(os.path.abspath(__file__))


def _in_order(client, task, inputs, files_per_shard, in_flight, jobs, retries, options):
    """Each shard's result, in shard order, computed in a window of in_flight
    tasks: a result waits on its worker only until the shards before it are
    taken, so the cluster holds at most in_flight shards at a time."""
    plan = shards.plan(inputs, files_per_shard)
    if in_flight is None:
        in_flight = 2 * max(sum(client.nthreads().values()), 1)
    _ship(client)
    run = uuid.uuid4().hex[:12]  # keys of one run, so runs on one scheduler stay apart
    pending = collections.deque()
    following = iter(plan)

    def submit():
        shard = next(following, None)
        if shard is not None:
            pending.append(client.submit(task, shard, jobs, **options, pure=False,
                                         retries=retries, key=f"records-{run}-{shard.name()}"))

    try:
        for _ in range(max(in_flight, 1)):
            submit()
        while pending:
            future = pending.popleft()
            result = future.result()
            future.release()
            submit()
            yield result
    finally:
        # Left early: the shards still running are of no use to anyone.
        client.cancel(list(pending))


def records(client, inputs, *, files_per_shard: int = shards.DEFAULT_FILES_PER_SHARD,
            in_flight: int | None = None, jobs: int = 1, retries: int = 3, **options):
    """Every record of inputs (paths), in input order, read one task a shard.

    options are those of mimesplit.records() (text, mbox, charset, charsets,
    part_limit). A shard's records are held whole by its worker and then
    here until its last record is taken, so the size of the largest shard
    (an mbox is one, however large) bounds the memory; in_flight (default
    twice the cluster's threads) bounds the shards held at once.
    """
    options = _checked(options)
    for batch in _in_order(client, shard_records, inputs, files_per_shard, in_flight, jobs,
                           retries, options):
        yield from batch


def frame(client, inputs, *, files_per_shard: int = shards.DEFAULT_FILES_PER_SHARD,
          in_flight: int | None = None, jobs: int = 1, retries: int = 3, **options):
    """The records of inputs as one pandas DataFrame (pandas.json_normalize:
    "source.path", "header.subject", ..., "parts" a list), rows in input
    order, built one DataFrame a shard on the workers."""
    import pandas
    options = _checked(options)
    frames = list(_in_order(client, shard_frame, inputs, files_per_shard, in_flight, jobs,
                            retries, options))
    if not frames:
        return pandas.DataFrame()
    return pandas.concat(frames, ignore_index=True)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="dask_records.py", description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("inputs", nargs="+", help="mbox files, Maildirs, folders or message files")
    parser.add_argument("-o", "--output", required=True, metavar="FRAME.pkl",
                        help="where the DataFrame goes (pandas to_pickle)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running scheduler (tcp://host:8786); else a local cluster")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the local cluster (default: all CPUs)")
    parser.add_argument("--files-per-shard", type=int, default=shards.DEFAULT_FILES_PER_SHARD)
    parser.add_argument("--jobs-per-task", type=int, default=1,
                        help="records() jobs inside each task (default 1: one core a task)")
    parser.add_argument("--text", action="store_true", help="the decoded texts in the records")
    parser.add_argument("--mbox", action="store_true", help="every file read as an mbox")
    parser.add_argument("--retries", type=int, default=3, help="times a failed task is run again")
    args = parser.parse_args(argv)
    if args.files_per_shard < 1 or args.jobs_per_task < 1 or args.workers < 1:
        parser.error("--files-per-shard, --jobs-per-task and --workers take a number from 1")
    return args


def main(argv=None) -> int:
    args = parse_arguments(argv)
    # Imported late so that --help and bad usage need no Dask.
    from distributed import Client, LocalCluster

    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                     processes=True, dashboard_address=":0"))
    with client:
        if client.dashboard_link:
            print(f"dask_records: dashboard at {client.dashboard_link}", file=sys.stderr)
        df = frame(client, args.inputs, files_per_shard=args.files_per_shard,
                   jobs=args.jobs_per_task, retries=args.retries, text=args.text, mbox=args.mbox)
    df.to_pickle(args.output)
    failures = int(df["error"].notna().sum()) if "error" in df else 0
    print(f"dask_records: {len(df)} records, {failures} failed", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
