#!/usr/bin/env python3
"""Writes sample.mbox, the small mailbox of docs/python-example.md.

usage: make_sample_mbox.py [OUTPUT]   (default: sample.mbox beside this script)

Ten messages of a small team, made so that every answer the guide prints is
known from this file alone:

  senders        Alice Martin 4, Bob Chen 3, Carol Diaz 2, Dave Evans 1
  attachments    application/pdf 2 (messages 1, 8), image/png 2 (message 5),
                 text/csv 1 (message 6)
  a thread       1 "Quarterly report" <- 2 <- 3 <- 6, each In-Reply-To the
                 one before, References the whole chain
  "budget"       in the texts of messages 1, 3 and 9 (9 in both of its
                 alternatives), nowhere else, in no header
  encoded words  the subject of message 7 is "Café order", sent in UTF-8 Q

Deterministic: the same bytes on every run, LF line ends as an mbox keeps.
"""
import base64
import os
import sys

# The smallest whole PNG (one pixel) and a PDF of one empty page: real
# formats, so a reader that sniffs content finds what the type says.
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJ"
    "RU5ErkJggg==")
PDF = (b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
       b"2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
       b"3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>endobj\n"
       b"trailer<</Root 1 0 R>>\n%%EOF\n")
CSV = b"quarter,revenue,costs\nQ1,120,95\nQ2,135,101\n"

ALICE = "Alice Martin <alice@example.org>"
BOB = "Bob Chen <bob@example.net>"
CAROL = "Carol Diaz <carol@example.com>"
DAVE = "Dave Evans <dave@example.org>"
TEAM = "team@example.org"


def b64(data):
    text = base64.b64encode(data).decode("ascii")
    return "\n".join(text[i:i + 76] for i in range(0, len(text), 76)) + "\n"


def attachment(media_type, name, data):
    return (f"Content-Type: {media_type}; name=\"{name}\"\n"
            f"Content-Disposition: attachment; filename=\"{name}\"\n"
            f"Content-Transfer-Encoding: base64\n\n{b64(data)}")


def plain(text):
    return f"Content-Type: text/plain; charset=utf-8\n\n{text}"


def multipart(subtype, boundary, parts):
    body = "".join(f"--{boundary}\n{p}" for p in parts) + f"--{boundary}--\n"
    return f"Content-Type: multipart/{subtype}; boundary=\"{boundary}\"\n\n{body}"


def message(sender, date, subject, message_id, content, to=TEAM, in_reply_to=None,
            references=()):
    address = sender.split("<")[1].rstrip(">")
    head = [f"From {address} {date[0]}", f"From: {sender}", f"To: {to}",
            f"Subject: {subject}", f"Date: {date[1]}", f"Message-ID: <{message_id}>"]
    if in_reply_to:
        head.append(f"In-Reply-To: <{in_reply_to}>")
    if references:
        head.append("References: " + " ".join(f"<{r}>" for r in references))
    head.append("MIME-Version: 1.0")
    return "\n".join(head) + "\n" + content + "\n"


MESSAGES = [
    # 1: the thread's first message, with the report
    message(ALICE, ("Mon Mar  4 09:00:00 2024", "Mon, 4 Mar 2024 09:00:00 +0000"),
            "Quarterly report", "q1@example.org",
            multipart("mixed", "m1", [
                plain("Here is the quarterly report. The budget is on page 3.\n"),
                attachment("application/pdf", "report-q1.pdf", PDF)])),
    # 2
    message(BOB, ("Mon Mar  4 10:30:00 2024", "Mon, 4 Mar 2024 10:30:00 +0000"),
            "Re: Quarterly report", "q2@example.net",
            plain("Thanks, Alice. Page 3 looks right to me.\n"),
            in_reply_to="q1@example.org", references=["q1@example.org"]),
    # 3
    message(CAROL, ("Tue Mar  5 08:15:00 2024", "Tue, 5 Mar 2024 08:15:00 +0000"),
            "Re: Quarterly report", "q3@example.com",
            plain("Can we move the budget review to Thursday?\n"),
            in_reply_to="q2@example.net", references=["q1@example.org", "q2@example.net"]),
    # 4
    message(ALICE, ("Wed Mar  6 12:00:00 2024", "Wed, 6 Mar 2024 12:00:00 +0000"),
            "Lunch on Friday?", "lunch@example.org",
            plain("Who is in for lunch on Friday?\n")),
    # 5: two pictures
    message(BOB, ("Wed Mar  6 14:20:00 2024", "Wed, 6 Mar 2024 14:20:00 +0000"),
            "Photos from the offsite", "photos@example.net",
            multipart("mixed", "m5", [
                plain("Two pictures from last week.\n"),
                attachment("image/png", "lake.png", PNG),
                attachment("image/png", "team.png", PNG)])),
    # 6: the thread's last message, with the figures
    message(ALICE, ("Wed Mar  6 16:45:00 2024", "Wed, 6 Mar 2024 16:45:00 +0000"),
            "Re: Quarterly report", "q4@example.org",
            multipart("mixed", "m6", [
                plain("Thursday works. The updated figures are attached.\n"),
                attachment("text/csv", "figures.csv", CSV)]),
            in_reply_to="q3@example.com",
            references=["q1@example.org", "q2@example.net", "q3@example.com"]),
    # 7: a subject in encoded words
    message(DAVE, ("Thu Mar  7 08:05:00 2024", "Thu, 7 Mar 2024 08:05:00 +0000"),
            "=?UTF-8?Q?Caf=C3=A9_order?=", "coffee@example.org",
            plain("Two espressos and a tea, please.\n")),
    # 8
    message(CAROL, ("Thu Mar  7 11:00:00 2024", "Thu, 7 Mar 2024 11:00:00 +0000"),
            "Invoice 2024-031", "invoice@example.com",
            multipart("mixed", "m8", [
                plain("The invoice for March is attached.\n"),
                attachment("application/pdf", "invoice-031.pdf", PDF)])),
    # 9: the notes, as text and as HTML
    message(ALICE, ("Thu Mar  7 17:30:00 2024", "Thu, 7 Mar 2024 17:30:00 +0000"),
            "Team meeting notes", "notes@example.org",
            multipart("alternative", "m9", [
                plain("Notes: the budget review moves to Thursday.\n"),
                "Content-Type: text/html; charset=utf-8\n\n"
                "<p>Notes: the <b>budget</b> review moves to Thursday.</p>\n"])),
    # 10: an answer outside the thread
    message(BOB, ("Fri Mar  8 09:10:00 2024", "Fri, 8 Mar 2024 09:10:00 +0000"),
            "Re: Lunch on Friday?", "lunch-re@example.net",
            plain("Count me in.\n"),
            in_reply_to="lunch@example.org", references=["lunch@example.org"]),
]


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    output = argv[1] if len(argv) > 1 else os.path.join(here, "sample.mbox")
    with open(output, "wb") as f:
        f.write("".join(MESSAGES).encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
