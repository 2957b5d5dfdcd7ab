#!/usr/bin/env python3
"""Shows Doxygen the kinds of messages (FILTER_PATTERNS in docs/Doxyfile).

`MessageKind` gets its values by including the list of messages inside the
enumeration, which Doxygen does not follow. This filter puts the values in
place of that include, each documented with the function that writes it
its severity and its text, so that the reference lists every kind as the
list defines it; the macro that the list is read with goes, or Doxygen
would take it for a value, and so do the list's later uses in function
bodies. Every line stays on its line (the values share the include's),
so that Doxygen's warnings point into the header itself.
"""

import re
import sys
from pathlib import Path

LIST_INCLUDE = re.compile(r"^\s*#\s*include\s*<(tova/plugin/detail/MessageList\.hpp)>")
LIST_MACRO = re.compile(r"^\s*#\s*(define|undef)\s+TOVA_PLUGIN_MESSAGE\b")
ROW = re.compile(r'^TOVA_PLUGIN_MESSAGE\((\w+), (Error|Warning), "([^"]*)", "((?:[^"\\]|\\.)*)"\)\s*$')


def code_span(text):
    """`text` as a markdown code span, whatever backticks it holds."""
    longest = max((len(run) for run in re.findall(r"`+", text)), default=0)
    fence = "`" * (longest + 1)
    padding = " " if longest else ""
    return f"{fence}{padding}{text}{padding}{fence}"


def documented_values(list_file):
    values = []
    for line in list_file.read_text(encoding="utf-8").splitlines():
        if not line.startswith("TOVA_PLUGIN_MESSAGE("):
            continue
        row = ROW.match(line)
        if not row or "*/" in line:
            sys.exit(f"{list_file}: a message this filter cannot show: {line}")
        kind, severity, operation, text = row.groups()
        # The first sentence is the brief description: the text, which may
        # hold full stops, comes after it.
        values.append(f"{kind} /**< Written by {code_span(operation)}. "
                      f"{severity}. Text: {code_span(text)} */,")
    return " ".join(values) + "\n"


def main():
    source = Path(sys.argv[1])
    # The include folder: Messages.hpp is its tova/plugin/Messages.hpp.
    include_root = source.parents[2]
    enumerated = False
    for line in source.read_text(encoding="utf-8").splitlines(keepends=True):
        include = LIST_INCLUDE.match(line)
        if include and not enumerated:
            # The first use of the list is the enumeration itself; the
            # others (in function bodies) go, like the macro.
            line = documented_values(include_root / include.group(1))
            enumerated = True
        elif include or LIST_MACRO.match(line):
            line = "\n"
        sys.stdout.write(line)


if __name__ == "__main__":
    main()
