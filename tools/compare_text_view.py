#!/usr/bin/python3
"""The body of `mimeinfo --text` against two peers, message by message.

    tools/compare_text_view.py [--mimeinfo PATH] [--corpus DIR] [--list FILE] [FILE...]

For every message (the FILEs, else the paths of --list, one a line, below
--corpus; default tools/compare_text_view.list under /work/shared/corpus)
it takes three texts:

  ours    `mimeinfo --text FILE` without its header block, its attachment
          lines and the marks and header blocks of enclosed messages:
          the texts the view shows, which are also the records' body_text;
  python  Python's email package, policy email.policy.default,
          get_body(preferencelist=('plain', 'html')).get_content();
  mshow   mblaze's `mshow -n FILE` (no filter file, so HTML comes as its
          source) without its header block, its part markers, the
          header blocks of enclosed messages and the lines it prints
          for parts it does not show.

A peer that gives HTML (Python's get_body of an HTML-only message, mshow's
HTML parts) is compared by content: its tags, comments, head, scripts and
styles taken out and its entities decoded, against ours with the pieces
only our HTML reader adds (link targets "<url>", list bullets, "> " of
quotes, " | " between table cells) taken out. Texts agree when their
words (runs of non-white space) are the same. Prints one line a message:

    MESSAGE<TAB>python: yes|no<TAB>mshow: yes|no<TAB>REASON

where REASON is, for each difference, a one-line account of it. Needs
/usr/bin/python3 and mshow (Debian package mblaze) on the PATH; compares
only, changes nothing.
"""

import argparse
import email
import email.policy
import html
import html.parser
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


class _HtmlText(html.parser.HTMLParser):
    """The text of HTML as a browser would put it on screen, in words."""

    SKIP = {"head", "title", "script", "style", "template", "iframe"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
        self.skipping = 0

    def handle_starttag(self, tag, attrs):
        if tag in self.SKIP:
            self.skipping += 1
        elif tag == "img":
            alt = dict(attrs).get("alt")
            if alt and not self.skipping:
                self.parts.append(" " + alt + " ")
        self.parts.append(" ")

    def handle_endtag(self, tag):
        if tag in self.SKIP and self.skipping:
            self.skipping -= 1
        self.parts.append(" ")

    def handle_data(self, data):
        if not self.skipping:
            self.parts.append(data)


def html_words(source):
    parser = _HtmlText()
    parser.feed(source)
    parser.close()
    return words("".join(parser.parts))


def words(text):
    return text.replace("\u00a0", " ").split()


_LINK = re.compile(r"<(?:https?|ftp|mailto|file|news):[^>\s]*>")
_BULLET = re.compile(r"^(?:> )*(?:- |\d+\. )")


def ours_as_html_words(text):
    """Our text without what our HTML reader adds to the document's text."""
    out = []
    for line in text.split("\n"):
        line = _LINK.sub(" ", line)
        while line.startswith("> ") or line == ">":
            line = line[2:]
        line = _BULLET.sub("", line)
        out.append(line.replace(" | ", " "))
    return words("\n".join(out))


def looks_like_html(text):
    return re.search(r"<(?:html|body|p|div|br|table|font|span|a)\b", text, re.I) is not None


def ours(mimeinfo, path):
    run = subprocess.run([mimeinfo, "--text", path], capture_output=True)
    lines = run.stdout.decode("utf-8", "replace").split("\n")
    out, in_header = [], True
    for line in lines:
        if in_header:
            in_header = line != ""
            continue
        if line == "----- Enclosed message -----":
            in_header = True
            continue
        if line == "----- End of enclosed message -----" or line.startswith("[attachment: "):
            continue
        out.append(line)
    return "\n".join(out), run.returncode


def python_body(path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    body = message.get_body(preferencelist=("plain", "html"))
    if body is None:
        return None, None
    try:
        return body.get_content(), body.get_content_subtype()
    except (LookupError, ValueError, AssertionError) as error:  # a set Python does not know
        return "", "error: " + str(error)


_MARKER = re.compile(r"^(?:--- )+(\d+): (\S+)(.*) ---$")


def mshow_body(path):
    env = dict(os.environ, MBLAZE="/nonexistent", MBLAZE_PAGER="cat", MBLAZE_NOCOLOR="1",
               LC_ALL="C.UTF-8")
    run = subprocess.run(["mshow", "-n", path], capture_output=True, env=env)
    lines = run.stdout.decode("utf-8", "replace").split("\n")
    texts, current, kind, in_header = [], [], "text/plain", True
    for line in lines:
        if in_header:
            in_header = line != ""
            continue
        # What mshow prints in place of a part it does not show.
        line = line.replace("no filter or default handler", "")
        marker = _MARKER.match(line)
        if marker:
            texts.append((kind, "\n".join(current)))
            current, kind = [], marker.group(2).lower()
            in_header = kind == "message/rfc822"
            continue
        current.append(line)
    texts.append((kind, "\n".join(current)))
    return [(k, t) for k, t in texts if t.strip()]


def first_difference(a, b):
    i = 0
    while i < len(a) and i < len(b) and a[i] == b[i]:
        i += 1
    return i, " ".join(a[i:i + 6]), " ".join(b[i:i + 6])


def contained(small, big):
    """Whether small is a run of consecutive words of big."""
    if not small:
        return True
    n = len(small)
    return any(big[i:i + n] == small for i in range(len(big) - n + 1))


def compare(our_text, their_words, their_is_html, who):
    mine = ours_as_html_words(our_text) if their_is_html else words(our_text)
    if mine == their_words:
        return True, ""
    if their_words and contained(their_words, mine):
        return False, f"{who}: ours shows more ({len(mine)} words to {len(their_words)})"
    if mine and contained(mine, their_words):
        return False, f"{who}: {who} shows more ({len(their_words)} words to {len(mine)})"
    if not their_words:
        return False, f"{who}: {who} shows no text"
    at, mine_here, theirs_here = first_difference(mine, their_words)
    if re.match(r"(?:https?|ftp)://", mine_here):
        return False, (f"{who}: at word {at} ours gives a link's address "
                       f"'{mine_here.split()[0][:60]}', theirs '{theirs_here[:60]}'")
    return False, f"{who}: at word {at} ours '{mine_here[:60]}', theirs '{theirs_here[:60]}'"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mimeinfo", default=os.path.join(HERE, "..", "build", "release", "app",
                                                           "mimeinfo"))
    parser.add_argument("--corpus", default="/work/shared/corpus")
    parser.add_argument("--list", default=os.path.join(HERE, "compare_text_view.list"))
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    names = args.files
    if not names:
        with open(args.list, encoding="utf-8") as f:
            names = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    agree_python = agree_mshow = 0
    for name in names:
        path = name if os.path.isabs(name) or args.files else os.path.join(args.corpus, name)
        our_text, status = ours(args.mimeinfo, path)
        reasons = []
        if status != 0:
            reasons.append(f"mimeinfo exit status {status}")

        content, subtype = python_body(path)
        if content is None:
            ok_python, why = False, "python: get_body finds no text/plain or text/html"
        elif subtype.startswith("error"):
            ok_python, why = False, "python: " + subtype
        else:
            is_html = subtype == "html"
            theirs = html_words(content) if is_html else words(content)
            ok_python, why = compare(our_text, theirs, is_html, "python")
        if why:
            reasons.append(why)

        pieces = mshow_body(path)
        is_html = any(k == "text/html" or looks_like_html(t) for k, t in pieces)
        theirs = []
        for kind, text in pieces:
            theirs += html_words(text) if kind == "text/html" or looks_like_html(text) else words(text)
        ok_mshow, why = compare(our_text, theirs, is_html, "mshow")
        if why:
            reasons.append(why)

        agree_python += ok_python
        agree_mshow += ok_mshow
        print(f"{name}\tpython: {'yes' if ok_python else 'no'}\tmshow: {'yes' if ok_mshow else 'no'}"
              f"\t{'; '.join(reasons)}")
    print(f"# {len(names)} messages: python agrees on {agree_python}, mshow on {agree_mshow}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
