#!/usr/bin/env python3
"""Prepares a guide (a markdown file) for the API reference: Doxygen runs
it on each one (FILTER_PATTERNS in docs/Doxyfile) and reads what it prints.

The guides link to sections the way a code host resolves them: a heading's
anchor is made from its text, and a link names the file and that anchor
(`lifetimes.md#neverunload`). Doxygen 1.9 names its anchors otherwise and
leaves such links as they are, broken in the HTML. So each section heading
gets an explicit anchor, prefixed with its file's name since the
reference's anchors are global, and the links are rewritten to match. A
link to a repository file that is not part of the reference (LICENSE)
keeps its text only. Doxygen 1.9 shows a code span in a heading as raw
markup, so headings lose theirs, and leaves bold text that opens with a
code span as it is, so that becomes HTML bold. Every line stays on its
line, so that Doxygen's warnings point into the guide itself.
"""

import re
import sys
from pathlib import Path

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6}\s+)(.*?)\s*$")
CODE_SPAN = re.compile(r"`[^`]*`")
LINK = re.compile(r"(!?)\[([^\]]*)\]\(([^)\s]*)\)")
EXTERNAL = re.compile(r"^[a-z][a-z0-9+.-]*:", re.IGNORECASE)
BOLD_FROM_CODE_SPAN = re.compile(r"\*\*(`[^*]*?)\*\*")


def code_host_anchor(title):
    """The anchor that a code host derives from a heading's text."""
    kept = re.sub(r"[^\w\- ]", "", title.lower())
    return kept.replace(" ", "-")


def reference_anchor(page, anchor):
    return f"{page}-{anchor}"


def prepared_heading(line, page, seen):
    """The heading without code spans; a section heading (level two or
    more) also with its explicit anchor."""
    heading = HEADING.match(line)
    if not heading:
        return line
    marks, title = heading.groups()
    plain = title.replace("`", "")
    if marks.startswith("# ") or "{#" in title:
        return f"{marks}{plain}\n"
    anchor = code_host_anchor(title)
    # A repeated title gets a counted anchor, as on the code host.
    count = seen.get(anchor, 0)
    seen[anchor] = count + 1
    if count:
        anchor = f"{anchor}-{count}"
    return f"{marks}{plain} {{#{reference_anchor(page, anchor)}}}\n"


def rewritten_link(link, page):
    image, text, target = link.groups()
    if image or EXTERNAL.match(target):
        return link.group(0)
    path, _, anchor = target.partition("#")
    if anchor:
        linked_page = Path(path).stem if path else page
        return f"[{text}](#{reference_anchor(linked_page, anchor)})"
    if path.endswith(".md"):
        return link.group(0)
    return text


def with_links_rewritten(line, page):
    code = [span.span() for span in CODE_SPAN.finditer(line)]

    def rewrite(link):
        bracket = link.start() + len(link.group(1)) + len(link.group(2)) + 1
        if any(start <= bracket < end for start, end in code):
            return link.group(0)
        return rewritten_link(link, page)

    return LINK.sub(rewrite, line)


def main():
    source = Path(sys.argv[1])
    page = source.stem
    seen = {}
    in_code_block = False
    for line in source.read_text(encoding="utf-8").splitlines(keepends=True):
        if FENCE.match(line):
            in_code_block = not in_code_block
        elif not in_code_block:
            line = prepared_heading(line, page, seen)
            line = BOLD_FROM_CODE_SPAN.sub(r"<b>\1</b>", line)
            line = with_links_rewritten(line, page)
        sys.stdout.write(line)


if __name__ == "__main__":
    main()
