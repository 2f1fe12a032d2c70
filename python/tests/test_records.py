import os

import pytest

import mimesplit
from conftest import jsonl


def message(i):
    return (f"From sender{i}@example.org Mon Jan  1 00:00:00 2024\n"
            f"From: Sender {i} <sender{i}@example.org>\n"
            f"Subject: message {i}\n"
            f"Content-Type: multipart/mixed; boundary=b{i}\n\n"
            f"--b{i}\nContent-Type: text/plain\n\nbody {i}\n>From here\n"
            f"--b{i}\nContent-Type: application/octet-stream\n"
            f"Content-Transfer-Encoding: base64\n\nAAEC\n--b{i}--\n\n").encode()


def write_mbox(path, count):
    with open(path, "wb") as f:
        for i in range(count):
            f.write(message(i))
    return str(path)


def open_fds():
    return len(os.listdir("/proc/self/fd"))


def threads():
    return len(os.listdir("/proc/self/task"))


@pytest.mark.parametrize("jobs", [1, 3])
def test_records_are_those_of_mimeinfo(tmp_path, mimeinfo, jobs):
    mbox = write_mbox(tmp_path / "mail.mbox", 300)
    single = tmp_path / "one.eml"
    single.write_bytes(b"Subject: alone\n\nhi\n")
    missing = str(tmp_path / "missing")
    inputs = [mbox, str(single), missing]
    for text in (False, True):
        expected = jsonl(mimeinfo, inputs, *(["--text"] if text else []))
        assert list(mimesplit.records(inputs, jobs=jobs, text=text)) == expected
        expected = jsonl(mimeinfo, inputs, "--tree", *(["--text"] if text else []))
        got = list(mimesplit.records(inputs, jobs=jobs, text=text, tree=True))
        assert got == expected
    assert len(got) == 302 and "error" in got[-1]
    assert got[5]["source"]["index"] == 6
    assert got[0]["root"]["children"][0]["text"] == "body 0\r\nFrom here\r\n"


def test_records_longer_than_the_read_buffer(tmp_path, mimeinfo):
    # Records of some bytes up to several MiB, one after another: a record
    # that outgrows the reader's buffer, and many that end across reads.
    mbox = tmp_path / "long.mbox"
    with open(mbox, "wb") as f:
        for i, size in enumerate([10, 3 << 20, 5, 1 << 20, 7, 300000, 2]):
            body = "".join(f"line {n} of {i} é\n" for n in range(size // 16 + 1)).encode()
            f.write(b"From a@example.org Mon Jan  1 00:00:00 2024\n"
                    b"Subject: long\nContent-Type: text/plain; charset=UTF-8\n"
                    b"Content-Transfer-Encoding: 8bit\n\n" + body + b"\n")
    expected = jsonl(mimeinfo, [str(mbox)], "--text")
    got = list(mimesplit.records(mbox, text=True))
    assert len(got) == 7
    assert got == expected


def test_records_take_one_path_and_path_likes(tmp_path):
    mbox = write_mbox(tmp_path / "mail.mbox", 3)
    assert len(list(mimesplit.records(mbox))) == 3
    assert len(list(mimesplit.records(tmp_path / "mail.mbox"))) == 3
    assert len(list(mimesplit.records([os.fsencode(mbox)]))) == 3


def test_leaving_early_stops_the_batch(tmp_path):
    # Far more records than the pipe holds, so the batch is blocked on its
    # output when the reader leaves.
    mbox = write_mbox(tmp_path / "big.mbox", 40000)
    fds, before = open_fds(), threads()
    for _ in range(3):
        for n, record in enumerate(mimesplit.records(mbox, jobs=4), 1):
            if n == 3:
                break
        assert record["source"]["index"] == 3
        it = mimesplit.records(mbox, jobs=2)
        next(it)
        del it
        with mimesplit.records(mbox, jobs=2) as it:
            next(it)
        assert next(it, None) is None
    # Every thread of the batches joined, every pipe closed.
    assert threads() == before
    assert open_fds() == fds


def test_options_are_checked(tmp_path):
    with pytest.raises(mimesplit.OptionError):
        mimesplit.records(str(tmp_path), jobs=0)
    with pytest.raises(mimesplit.OptionError):
        mimesplit.records(str(tmp_path), charset="nope")
    assert list(mimesplit.records(str(tmp_path))) == []
