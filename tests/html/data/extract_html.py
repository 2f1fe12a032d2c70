#!/usr/bin/env python3
"""Writes the text/html parts of a stored message as UTF-8 files.

    extract_html.py MESSAGE PREFIX

Each text/html part of MESSAGE, transfer encoding undone and converted from
its declared charset (Latin-1 when none), goes to PREFIX-N.html, N counting
the parts of the message in tree order from 0. Python's email package does
the decoding, independently of the code under test; the expected texts
beside the HTML files were written by hand.
"""
import email
import sys
from email import policy


def main():
    message_path, prefix = sys.argv[1], sys.argv[2]
    with open(message_path, "rb") as f:
        message = email.message_from_binary_file(f, policy=policy.compat32)
    for index, part in enumerate(message.walk()):
        if part.get_content_type() != "text/html":
            continue
        body = part.get_payload(decode=True) or b""
        text = body.decode(part.get_content_charset() or "latin-1", "replace")
        with open(f"{prefix}-{index}.html", "w", encoding="utf-8", newline="") as out:
            out.write(text)


if __name__ == "__main__":
    main()
