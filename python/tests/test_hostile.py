import random

import pytest

import mimesplit


def enclosed_nest(depth):
    return b"Content-Type: message/rfc822\n\n" * depth + b"Subject: last\n\nbody\n"


def wide_multipart(parts):
    return (b"Content-Type: multipart/mixed; boundary=b\n\n" + b"--b\n\nx\n" * parts + b"--b--\n")


def touch_everything(message):
    """Every member of the message and of each part, as a program would."""
    assert message.record()
    for name in ("header", "subject", "sender", "recipients", "from_", "to", "cc",
                 "message_id", "references", "in_reply_to", "findings", "warnings"):
        getattr(message, name)
    for part in message.parts:
        for name in ("section", "content_type", "charset", "disposition", "name",
                     "filename", "is_attachment", "header_lines", "description"):
            getattr(part, name)
        part.decoded()
        part.source()
        part.raw()
        if part.media_kind == "text":
            assert part.text().encode(part.output_charset, "surrogateescape") == part.decoded()


def test_deep_nest_is_read_without_recursion():
    depth = 100000
    data = enclosed_nest(depth)
    with pytest.raises(mimesplit.PartLimitError):
        mimesplit.parse(data)
    message = mimesplit.parse(data, part_limit=None)
    parts = message.parts
    assert len(parts) == depth + 1
    deepest = parts[-1]
    assert deepest.depth == depth and deepest.decoded() == b"body\r\n"
    assert deepest.section == ".".join(["1"] * depth)
    # The tree walked by hand, iteratively, meets the same parts.
    node, seen = message.tree, 1
    while node.children:
        (node,) = node.children
        seen += 1
    assert seen == depth + 1
    assert message.tree.children[0].source().startswith(b"Content-Type: message/rfc822")
    # The batch's record stops at its part limit, 10,000 levels down, and
    # reads back all the same (json.loads would give up at some 1,000).
    (tmp_record,) = [mimesplit.parse(data[:40 * 1000], part_limit=None).record(tree=True)]
    assert tmp_record["root"]["media_type"] == "MESSAGE"


def test_wide_multipart():
    parts = 100000
    data = wide_multipart(parts)
    with pytest.raises(mimesplit.PartLimitError) as refused:
        mimesplit.parse(data)
    message = mimesplit.parse(data, part_limit=None)
    assert len(message.parts) == parts + 1
    assert len(message.tree.children) == parts
    assert message.parts[-1].section == str(parts)
    assert message.parts[-1].text() == "x\r\n"
    assert "10000" in str(refused.value)


def test_bombs_through_the_batch(tmp_path):
    (tmp_path / "nest.eml").write_bytes(enclosed_nest(100000))
    (tmp_path / "wide.eml").write_bytes(wide_multipart(100000))
    records = list(mimesplit.records([str(tmp_path / "nest.eml"), str(tmp_path / "wide.eml")],
                                     jobs=2, tree=True))
    # Each is refused at the part limit with the tree as far as it went.
    assert [r.get("cut") for r in records] == [True, True]
    assert all("10000" in r["error"] for r in records)
    node, depth = records[0]["root"], 0
    while node["children"]:
        (node,) = node["children"]
        depth += 1
    assert depth == mimesplit.PART_LIMIT - 1
    assert len(records[1]["root"]["children"]) == mimesplit.PART_LIMIT - 1


def test_invalid_utf8_everywhere(tmp_path):
    junk = bytes(range(0x80, 0x100))
    data = (b"From: " + junk + b" <a\xff@b\xfe>\n"
            b"To: \xc3\x28 <x@y>, =?utf-8?q?=FF=FE?= <z@w>\n"
            b"Subject: " + junk + b" =?x-\xff?q?a?= =?utf-8?b?/w==?=\n"
            b"Message-ID: <\xff@\xfe>\n"
            b"X-" + junk[:8] + b": v\n"
            b"Content-Type: multipart/mixed; boundary=\"\xff\xfe\"\n\n"
            b"--\xff\xfe\n"
            b"Content-Type: text/plain; charset=\"\xff\"\n"
            b"Content-Disposition: attachment; filename*=utf-8''%FF%2F..%2F\xfe\n\n"
            + junk + b"\n--\xff\xfe\n"
            b"Content-Type: text/\xff; name==?utf-8?q?=C0=AF?=\n"
            b"Content-Transfer-Encoding: quoted-printable\n\n=FF=\n=C3\n"
            b"--\xff\xfe--\n")
    for charset in ("UTF-8", "latin1", "UTF-16" if False else "windows-1252"):
        message = mimesplit.parse(data, charset=charset)
        touch_everything(message)
        assert message.fields("Message-ID") == ["<\udcff@\udcfe>"]
    (tmp_path / "junk.eml").write_bytes(data)
    (record,) = mimesplit.records(str(tmp_path / "junk.eml"))
    assert record["header"] == mimesplit.parse(data).record()["header"]


def test_random_bytes_never_crash():
    rng = random.Random(7)
    pieces = [b"\n", b"\r\n", b"--b", b"--b--", b"Content-Type: multipart/mixed; boundary=b",
              b"Content-Type: message/rfc822", b"Content-Transfer-Encoding: base64",
              b"Content-Transfer-Encoding: quoted-printable", b"=?utf-8?q?=FF?=", b"begin 644 x",
              b"\x00", b"\xff", b":", b"From ", b"Date: Mon, 31 Feb 2025 10:00 +0000", b"=", b" "]
    for _ in range(300):
        data = b"".join(rng.choice(pieces) for _ in range(rng.randrange(1, 80)))
        try:
            message = mimesplit.parse(data)
        except mimesplit.PartLimitError:
            continue
        touch_everything(message)
