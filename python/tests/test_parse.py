import base64
import os
import re

import pytest

import mimesplit
from conftest import jsonl

MESSAGE = (
    b'From: Joe Q. Public <joe@example.org>, "Doe, Jane" <jane@example.net>\r\n'
    b"To: team: a@example.com, (boss) b@example.com;, <postmaster>\r\n"
    b"Cc: =?UTF-8?Q?J=C3=BCrgen?= <j@example.de>\r\n"
    b"Subject: =?UTF-8?B?R3LDvMOfZQ==?= again\r\n"
    b"Date: Tue, 1 Jul 2003 10:52:37 +0200\r\n"
    b"Message-ID: <id-1@example.org>\r\n"
    b"In-Reply-To: <id-0@example.org> (Joe's message)\r\n"
    b"References: <a@x> <b@y>\r\n"
    b"MIME-Version: 1.0\r\n"
    b'Content-Type: multipart/mixed; boundary="outer"\r\n'
    b"\r\n"
    b"preamble\r\n"
    b"--outer\r\n"
    b"Content-Type: multipart/alternative; boundary=inner\r\n"
    b"\r\n"
    b"--inner\r\n"
    b"Content-Type: text/plain; charset=iso-8859-1\r\n"
    b"Content-Transfer-Encoding: quoted-printable\r\n"
    b"\r\n"
    b"caf=E9 =\r\n"
    b"au lait\r\n"
    b"--inner\r\n"
    b"Content-Type: text/html; charset=utf-8\r\n"
    b"\r\n"
    b"<p>caf\xc3\xa9</p>\r\n"
    b"--inner--\r\n"
    b"--outer\r\n"
    b'Content-Type: application/octet-stream; name="../../etc/passwd"\r\n'
    b"Content-Disposition: attachment\r\n"
    b"Content-ID: <c1@x>\r\n"
    b"Content-Transfer-Encoding: base64\r\n"
    b"\r\n"
    b"AAECAw0K\r\n"
    b"--outer\r\n"
    b"Content-Type: message/rfc822\r\n"
    b"\r\n"
    b"Subject: inner\r\n"
    b"\r\n"
    b"enclosed\r\n"
    b"--outer--\r\n"
)


@pytest.fixture(scope="module")
def message():
    return mimesplit.parse(MESSAGE)


def test_header_values(message):
    assert message.subject == "Grüße again"
    assert message.date == "Tue, 1 Jul 2003 10:52:37 +0200"
    assert message.date_iso.startswith("2003-07-01T10:52:37")
    assert message.from_ == [("Joe Q. Public", "joe@example.org"),
                             ("Doe, Jane", "jane@example.net")]
    # A group's members are mailboxes of the list; a comment is a name only
    # where no display name is given; <postmaster> has no domain.
    assert message.to == [("", "a@example.com"), ("boss", "b@example.com"),
                          ("", "postmaster")]
    assert message.cc == [("Jürgen", "j@example.de")]
    assert message.message_id == "id-1@example.org"
    assert message.in_reply_to == ["id-0@example.org"]
    assert message.references == ["a@x", "b@y"]
    assert message.fields("message-id") == ["<id-1@example.org>"]
    assert message.bcc == [] and message.fields("X-None") == []
    # (The record's header has the ids and address lists besides, which the
    # message gives as attributes of their own.)
    header = message.record()["header"]
    assert message.header == {k: v for k, v in header.items() if k in message.header}


def test_parts_flat_and_tree(message):
    got = [(p.section, p.content_type, p.depth) for p in message.parts]
    assert got == [("0", "multipart/mixed", 0), ("1", "multipart/alternative", 1),
                   ("1.1", "text/plain", 2), ("1.2", "text/html", 2),
                   ("2", "application/octet-stream", 1), ("3", "message/rfc822", 1),
                   ("3.1", "text/plain", 2)]
    root = message.tree
    assert [c.section for c in root.children] == ["1", "2", "3"]
    assert [c.section for c in root.children[0].children] == ["1.1", "1.2"]
    assert root.parent is None and root.children[2].children[0].parent.section == "3"
    assert message.parts[2].path == [1, 1]


def test_part_fields_and_bytes(message):
    plain, html, attachment, enclosed = (message.parts[i] for i in (2, 3, 4, 5))
    assert (plain.charset.lower(), plain.transfer_kind) == ("iso-8859-1", "quoted-printable")
    # A soft line break joins the lines; the converted text is UTF-8.
    # Text comes out with CR LF line ends, the last line's included.
    assert plain.text() == "café au lait\r\n"
    assert plain.decoded() == "café au lait\r\n".encode()
    # The sender's bytes: transfer-decoded, not converted.
    assert plain.source() == b"caf\xe9 au lait"
    assert html.text() == "<p>café</p>\r\n"
    assert attachment.decoded() == attachment.source() == b"\x00\x01\x02\x03\r\n"
    assert attachment.is_attachment and not plain.is_attachment
    assert attachment.disposition.lower() == "attachment"
    assert attachment.content_id == "<c1@x>"
    assert attachment.name == "../../etc/passwd"
    # The name --save uses: the last component only.
    assert attachment.filename == "passwd"
    assert plain.filename == "part-1.1.txt"
    assert message.tree.filename is None
    assert enclosed.source() == b"Subject: inner\r\n\r\nenclosed"
    assert enclosed.filename.endswith(".eml")
    assert message.tree.source() == MESSAGE
    with pytest.raises(mimesplit.NotTextError):
        attachment.text()


def test_bytes_that_are_no_text_are_kept():
    raw = (b"Subject: caf\xe9 \xff\xfe\r\nX-Raw: \x80\x81\r\n"
           b"Content-Type: text/plain; charset=utf-8\r\n\r\nbad \xc3\x28 utf8 \xed\xa0\x80\r\n")
    message = mimesplit.parse(raw)
    body = message.parts[0]
    assert body.text().encode("utf-8", "surrogateescape") == body.decoded()
    record = message.record(tree=True)
    # The JSON's escapes of such bytes are the same lone surrogates.
    assert record["header"]["subject"] == message.subject
    assert message.fields("X-Raw") == ["\udc80\udc81"]
    assert record["root"]["header_lines"] == body.header_lines


def test_output_charset_and_options():
    raw = b"Subject: =?UTF-8?Q?=C3=A9t=C3=A9?=\r\n\r\nx\r\n"
    message = mimesplit.parse(raw, charset="latin1")
    assert message.output_charset == "ISO-8859-1"
    assert message.subject == "été"
    assert message.record()["header"]["output_charset"] == "ISO-8859-1"
    with pytest.raises(mimesplit.OptionError):
        mimesplit.parse(raw, charset="no-such-set")
    with pytest.raises(ValueError):
        mimesplit.parse(raw, charsets="some")
    with pytest.raises(mimesplit.Error):
        mimesplit.parse(raw, part_limit=0)


def test_findings():
    raw = (b"Date: Mon, 31 Feb 2025 10:00:00 +0000\r\n"
           b"Content-Type: multipart/mixed; boundary=b\r\n\r\n"
           b"--b\r\nContent-Type: text/plain; charset=x-no-such-set\r\n\r\nhi\r\n"
           b"--b\r\n\r\nunclosed\r\n")
    message = mimesplit.parse(raw)
    kinds = [(f.kind, f.section) for f in message.findings]
    # A multipart's own finding comes before its children's.
    assert kinds == [("no_such_date", None), ("unclosed_multipart", "0"),
                     ("unknown_charset", "1")]
    unknown = message.findings[2]
    assert unknown.detail.lower() == "x-no-such-set"
    assert unknown.detail in unknown.text
    assert message.findings[1].offset == len(raw)
    assert message.warnings == [f.text for f in message.findings]
    # The day that does not exist is the record's warning too.
    assert message.record()["warnings"] == [message.findings[0].text]


@pytest.mark.parametrize("derived", [False, True])
def test_record_is_the_batch_record_for_every_corpus_message(mimeinfo, corpus_files, derived):
    # mimeinfo reads the files as inputs: its "source" names the path, which
    # parse() cannot know (record() says "" unless told); the rest is
    # compared whole, size and offset included. A file that begins with an
    # mbox separator is a one-message mbox to the batch: its record is that
    # of the message after the separator line, with the envelope's words,
    # mboxrd's quoting of body lines undone and the line break before the
    # next separator (here the end) the separator's.
    # With derived, the files inside the leaves are parts too, in both.
    records = jsonl(mimeinfo, corpus_files, "-j", "4", *(["--derived"] if derived else []))
    assert [r["source"]["path"] for r in records] == corpus_files
    for path, expected in zip(corpus_files, records):
        with open(path, "rb") as f:
            data = f.read()
        source = expected.pop("source")
        if "envelope_sender" in source:
            start = source["offset"]
            data = data[start:start + source["size"]]
            data = data[data.index(b"\n") + 1:]
            if data.endswith(b"\n"):
                data = data[:-1]
            data = re.sub(rb"(?m)^>(>*From )", rb"\1", data)
        try:
            message = mimesplit.parse(data, derived=derived)
        except mimesplit.PartLimitError as e:
            # The batch writes the tree as far as the limit, and says so.
            assert expected["cut"] and expected["error"] == str(e), path
            continue
        got = message.record(path=path)
        got_source = got.pop("source")
        assert got == expected, path
        if "envelope_sender" not in source:
            assert got_source == source, path


def test_threads_share_a_message(message):
    # Bodies are decoded without the GIL; threads decoding one message's
    # parts at once take turns and each gets the whole body.
    import threading
    expected = [p.decoded() for p in message.parts]
    failures = []

    def work():
        for _ in range(200):
            if [p.decoded() for p in message.parts] != expected:
                failures.append(1)

    workers = [threading.Thread(target=work) for _ in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert not failures


def derived_sample(name):
    root = os.environ.get("MIMESPLIT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
    with open(os.path.join(root, "tests", "derived", "data", name), "rb") as f:
        return f.read()


def derived_message():
    # A text with a uuencoded "Cat", then winmail.dat with two files (their
    # names and bytes those the stream's own tests list).
    tnef = base64.encodebytes(derived_sample("two-files.tnef"))
    return (b"From: a@example.org\r\nSubject: derived\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=BB\r\n\r\n"
            b"--BB\r\nContent-Type: text/plain\r\n\r\nOne file.\r\n"
            b"begin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\n"
            b"--BB\r\nContent-Type: application/ms-tnef\r\nContent-Transfer-Encoding: base64\r\n"
            b"Content-Disposition: attachment; filename=winmail.dat\r\n\r\n" + tnef +
            b"--BB--\r\n")


def test_derived_parts_are_parts_below_their_leaf(tmp_path, mimeinfo):
    data = derived_message()
    assert [p.derived_from for p in mimesplit.parse(data).parts] == [None] * 3
    message = mimesplit.parse(data, derived=True)
    got = [(p.section, p.depth, p.derived_from, p.name, p.is_attachment) for p in message.parts]
    assert got == [
        ("0", 0, None, None, False),
        ("1", 1, None, None, False),
        ("1~1", 2, "uuencode", "cat.txt", True),
        ("2", 1, None, "winmail.dat", True),
        ("2~1", 2, "tnef", "AUTHORS", True),
        ("2~2", 2, "tnef", "README", True),
    ]
    parts = {p.section: p for p in message.parts}
    assert parts["1~1"].decoded() == b"Cat"
    assert parts["2~2"].decoded() == derived_sample("baselines/README.baseline")
    assert [c.section for c in parts["2"].children] == ["2~1", "2~2"]
    assert parts["2~1"].parent.section == "2"
    assert parts["2~1"].path == [2]
    assert parts["2~1"].header_lines == [] and parts["2~1"].charset == ""
    with pytest.raises(mimesplit.NotTextError):
        parts["1~1"].text()
    # The record is mimeinfo's --jsonl --derived, and records() gives it too.
    path = tmp_path / "d.eml"
    path.write_bytes(data)
    expected = jsonl(mimeinfo, [str(path)], "--derived")
    assert message.record(path=str(path)) == expected[0]
    assert list(mimesplit.records(path, derived=True)) == expected
    assert message.record(derived=False) == mimesplit.parse(data).record()
    assert "derived_from" not in str(mimesplit.parse(data).record())


def test_derived_problems_are_findings():
    data = (b"Content-Type: text/plain\r\n\r\nbegin 644 cut.bin\r\n#0V%T\r\n")
    message = mimesplit.parse(data, derived=True)
    assert [(f.kind, f.section) for f in message.findings] == [("derived_problem", "0~1")]
    assert message.warnings[0].startswith("section 0~1: missing end")
    assert message.record()["warnings"] == message.warnings
    assert mimesplit.parse(data).findings == []
