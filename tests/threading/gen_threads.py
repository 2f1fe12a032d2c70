#!/usr/bin/env python3
"""Writes tests/threading/data/threads.tsv: an archive of messages whose true
threads are known, and what the threader must make of it.

The generator grows trees of replies, then spoils the archive as mail gets
spoilt: messages deleted (roots among them), messages without a Message-ID,
References cut short, replies with In-Reply-To alone, copies of messages,
loops written into References (a message's own id, its descendants', an
ancestor's twice), replies whose References name only an id that no message
has (the one case the threads cannot be found again: such a reply starts a
thread of its own), and arrival out of order.

The expected columns come from the true trees alone, by the rules of
docs/threads.md: a message's parent is its nearest true ancestor that is in
the archive with its Message-ID; a thread whose root is missing holds the
messages below it, and is named by the first of them in tree order that
holds an id. Every spoiling is one of those the rules can undo: a cut list
keeps the root and an unbroken run of ancestors that begins at a message in
the archive (or just below the root), so a missing message always stands
right after its own parent; a loop is written only before a parent that is in
the archive, never before the root (which would give the root a parent); In-Reply-To
alone only names a parent that is.

    python3 tests/threading/gen_threads.py            # rewrite the file
    python3 tests/threading/gen_threads.py --check    # fail if it differs

Columns (tab-separated, "-" for none, ids separated by spaces): label,
Message-ID, In-Reply-To, References, Subject, then the expected label of the
thread's first message, of the parent, and the expected thread id.
"""
import os
import random
import sys

SEED = 20270102
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "threads.tsv")


def generate():
    rnd = random.Random(SEED)
    nodes = []  # dicts: id, parent (node number or None), tree

    for tree in range(70):
        root = len(nodes)
        nodes.append({"id": "t%d.0@g" % tree, "parent": None, "tree": tree})
        members = [root]
        size = rnd.choice([1, 2, 3, 5, 8, 12, 20, 40])
        chain = rnd.random() < 0.15  # a long run of replies to replies
        for k in range(1, size):
            parent = members[-1] if chain or rnd.random() < 0.3 else rnd.choice(members)
            n = len(nodes)
            nodes.append({"id": "t%d.%d@g" % (tree, k), "parent": parent, "tree": tree})
            members.append(n)

    children = {n: [] for n in range(len(nodes))}
    for n, node in enumerate(nodes):
        if node["parent"] is not None:
            children[node["parent"]].append(n)

    def ancestors(n):  # root first, parent last
        out = []
        p = nodes[n]["parent"]
        while p is not None:
            out.append(p)
            p = nodes[p]["parent"]
        return out[::-1]

    def descendants(n):
        out, stack = [], list(children[n])
        while stack:
            d = stack.pop()
            out.append(d)
            stack.extend(children[d])
        return out

    for node in nodes:
        r = rnd.random()
        node["deleted"] = r < 0.12
        node["no_id"] = 0.12 <= r < 0.17
    # In the archive with the Message-ID in its header: what a link can reach.
    linkable = [not node["deleted"] and not node["no_id"] for node in nodes]

    lost = 0
    for n, node in enumerate(nodes):
        if node["deleted"]:
            continue
        up = ancestors(n)
        node["irt"], node["refs"] = [], []
        if not up:
            continue
        ids = [nodes[a]["id"] for a in up]
        r = rnd.random()
        if r < 0.05 and linkable[n]:
            # A reply whose References lost every known ancestor.
            node["refs"] = ["lost%d@g" % lost]
            node["detached"] = True
            lost += 1
            continue
        if r < 0.15 and linkable[up[-1]]:
            node["irt"] = [ids[-1]]
            continue
        refs = list(ids)
        if len(up) > 3 and rnd.random() < 0.5:
            # Cut short: the root and a run of the last ancestors, begun at
            # one in the archive or just below the root.
            j = rnd.randrange(1, len(up))
            while j > 1 and not linkable[up[j]]:
                j -= 1
            refs = [ids[0]] + ids[j:]
        if len(refs) > 1 and linkable[up[-1]] and rnd.random() < 0.2:
            kind = rnd.choice(["self", "descendant", "ancestor"])
            loop = None
            if kind == "self":
                # Only a message that has its id in its header knows it as its own.
                loop = node["id"] if linkable[n] else None
            elif kind == "descendant":
                below = [d for d in descendants(n) if linkable[d]]
                loop = rnd.choice(below) if below else None
                loop = nodes[loop]["id"] if loop is not None else None
            else:
                above = [a for a in up[:-1] if linkable[a]]
                loop = nodes[rnd.choice(above)]["id"] if above else None
            if loop is not None:
                refs = refs[:-1] + [loop] + refs[-1:]
        node["refs"] = refs
        if rnd.random() < 0.5:
            node["irt"] = [ids[-1]]

    # Arrival: in the order written, threads interleaved, a fifth of the
    # messages moved anywhere, and some copies.
    order = []
    pending = {}
    for n, node in enumerate(nodes):
        pending.setdefault(node["tree"], []).append(n)
    queues = list(pending.values())
    while queues:
        q = rnd.choice(queues)
        n = q.pop(0)
        if not q:
            queues.remove(q)
        if not nodes[n]["deleted"]:
            order.append(n)
    for _ in range(len(order) // 5):
        n = order.pop(rnd.randrange(len(order)))
        order.insert(rnd.randrange(len(order) + 1), n)
    for n in list(order):
        if not nodes[n]["no_id"] and rnd.random() < 0.06:
            order.insert(rnd.randrange(len(order) + 1), n)

    lines = []
    seen = {}
    for n in order:
        copy = seen.get(n, 0)
        seen[n] = copy + 1
        lines.append({"node": n, "label": "m%d%s" % (n, "'" * copy), "copy": copy})
    holder = {}
    for i, line in enumerate(lines):
        if line["copy"] == 0 and linkable[line["node"]]:
            holder[line["node"]] = i

    # Expected: the parent of each line, and the group (thread) of its top.
    def nearest_linkable(n):
        p = nodes[n]["parent"]
        while p is not None and not linkable[p]:
            p = nodes[p]["parent"]
        return p

    parent_line = [None] * len(lines)
    group = [None] * len(lines)
    for i, line in enumerate(lines):
        n = line["node"]
        node = nodes[n]
        if node.get("detached"):
            group[i] = ("lost", n)
        elif node["parent"] is None:
            # A root: the thread of its tree when it holds its id, else alone.
            group[i] = ("tree", node["tree"]) if holder.get(n) == i else ("alone", i)
        else:
            a = nearest_linkable(n)
            if a is not None:
                parent_line[i] = holder[a]
            else:
                group[i] = ("tree", node["tree"])
    kids = {i: [] for i in range(len(lines))}
    for i in range(len(lines)):
        if parent_line[i] is not None:
            kids[parent_line[i]].append(i)
    tops = {}
    for i in range(len(lines)):
        if parent_line[i] is None:
            tops.setdefault(group[i], []).append(i)

    first = [None] * len(lines)
    thread_id = {}
    for g, top in tops.items():
        head = top[0]
        walk = []
        stack = list(reversed(top))
        while stack:
            i = stack.pop()
            walk.append(i)
            stack.extend(reversed(kids[i]))
        holders = [i for i in walk if holder.get(lines[i]["node"]) == i]
        thread_id[head] = nodes[lines[holders[0]]["node"]]["id"] if holders else "-"
        for i in walk:
            first[i] = head

    out = ["# GENERATED BY tests/threading/gen_threads.py (seed %d); DO NOT EDIT." % SEED]
    for i, line in enumerate(lines):
        node = nodes[line["node"]]
        subject = ("Re: " if node["parent"] is not None else "") + "Topic %d" % node["tree"]
        out.append("\t".join([
            line["label"],
            "-" if node["no_id"] else node["id"],
            " ".join(node["irt"]) or "-",
            " ".join(node["refs"]) or "-",
            subject,
            lines[first[i]]["label"],
            lines[parent_line[i]]["label"] if parent_line[i] is not None else "-",
            thread_id[first[i]],
        ]))
    return "\n".join(out) + "\n"


def main():
    text = generate()
    if sys.argv[1:] == ["--check"]:
        with open(OUT, encoding="utf-8") as f:
            if f.read() != text:
                sys.exit("%s differs from what %s writes" % (OUT, sys.argv[0]))
        return
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
