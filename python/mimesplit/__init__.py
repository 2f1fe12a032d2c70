"""Stored Internet mail taken apart: one message (parse) or whole archives
(records), by the mimesplit library.

    msg = mimesplit.parse(open("mail.eml", "rb").read())
    for part in msg.parts:
        print(part.section, part.content_type, part.filename)

    for record in mimesplit.records("mail.mbox", jobs=4):
        print(record["header"]["subject"])
"""

import os

from ._mimesplit import (  # noqa: F401
    PART_LIMIT,
    BatchError,
    Error,
    Finding,
    Message,
    NotTextError,
    OptionError,
    Part,
    PartLimitError,
    _RecordStream,
    parse,
)

__all__ = [
    "PART_LIMIT", "BatchError", "Error", "Finding", "Message", "NotTextError",
    "OptionError", "Part", "PartLimitError", "parse", "records",
]


def _record(self, *, text=False, tree=False, path="", derived=None):
    """The dict that json.loads of this message's mimeinfo --jsonl line
    gives (with tree, that of mimeinfo --jsonl --tree; with derived, that of
    --derived, which by default is what the message was parsed with), its
    "source" telling path (the bytes came from memory: "" unless given),
    index 1, offset 0 and the size of the bytes."""
    return self._record(text, tree, os.fsdecode(path), None if derived is None else bool(derived))


Message.record = _record


class _Records:
    """The records of a batch in input order; close() (or dropping the
    iterator) stops the pipeline."""

    def __init__(self, stream):
        self._stream = stream

    def __iter__(self):
        return self

    def __next__(self):
        if self._stream is None:
            raise StopIteration
        record = self._stream.next_record()
        if record is None:
            self.close()
            raise StopIteration
        return record

    def close(self):
        stream, self._stream = self._stream, None
        if stream is not None:
            stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        self.close()


def records(inputs, *, jobs=1, text=False, tree=False, mbox=False, charset="UTF-8",
            charsets="all", part_limit=PART_LIMIT, derived=False):
    """Every message of inputs (a path, or an iterable of paths: files,
    mboxes, Maildirs, folders) as the dict of its mimeinfo --jsonl record,
    in input order, taken apart on jobs threads without the GIL; with tree,
    the records of mimeinfo --jsonl --tree; with derived, those of
    --derived (the files inside the leaves as parts too).

    An input that cannot be read is a record with an "error", as in
    mimeinfo; BatchError is raised only when the batch cannot run at all."""
    if isinstance(inputs, (str, bytes, os.PathLike)):
        inputs = [inputs]
    paths = [os.fsencode(p) for p in inputs]
    if jobs < 1:
        raise OptionError("jobs must be at least 1")
    return _Records(_RecordStream(paths, int(jobs), bool(text), bool(tree), bool(mbox),
                                  charset, charsets, part_limit, bool(derived)))
