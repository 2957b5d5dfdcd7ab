#!/usr/bin/env python3
"""Checks the HTML of the API reference (the directory given): every link
and image within it leads to a file and an anchor that exist, and no page
shows Doxygen's own markup as text, which is how Doxygen renders markdown
that it could not read, without a warning."""

import html
import re
import sys
from pathlib import Path

LINK = re.compile(r'\b(?:href|src)="([^"]*)"')
ANCHOR = re.compile(r'\b(?:id|name)="([^"]*)"')
MARKUP_AS_TEXT = re.compile(r"@(?:sub)*section |@ref |&lt;/?tt&gt;")
EXTERNAL = re.compile(r"^[a-z][a-z0-9+.-]*:", re.IGNORECASE)


def problems_of(page, text, root, anchors):
    for link in LINK.findall(text):
        target = html.unescape(link)
        if EXTERNAL.match(target):
            continue
        path, _, anchor = target.partition("#")
        linked = path or page
        if not (root / linked).is_file():
            yield f"{page}: link to a missing file: {target}"
        elif anchor and linked in anchors and anchor not in anchors[linked]:
            yield f"{page}: link to a missing anchor: {target}"
    for markup in MARKUP_AS_TEXT.findall(text):
        yield f"{page}: markup shown as text: {markup.strip()}"


def main():
    root = Path(sys.argv[1])
    pages = {path.name: path.read_text(encoding="utf-8", errors="replace")
             for path in sorted(root.glob("*.html"))}
    if not pages:
        sys.exit(f"no HTML pages in {root}")
    anchors = {page: set(ANCHOR.findall(text)) for page, text in pages.items()}
    problems = [problem for page, text in pages.items()
                for problem in problems_of(page, text, root, anchors)]
    print("\n".join(problems) or f"{len(pages)} pages, every link resolves")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
