#!/usr/bin/env python3
"""Checks that src/html_page/named_references.cpp is in the form that
scripts/gen_named_references.py writes: the generator's fixed lines before
and after the table, every row in the generator's row format, the names
sorted by their bytes and none repeated.

The generator's fixed lines and row format are read from its source; it is
not run. The names and code points come from a data table that the
generator loads when it runs, so this check cannot tell whether they are
that table's current values: run the generator for that.

Run from anywhere:  scripts/check_named_references.py
"""

import ast
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
GENERATOR = ROOT / "scripts" / "gen_named_references.py"
TABLE = ROOT / "src" / "html_page" / "named_references.cpp"


def generator_form():
    """Returns the lines before the table, the row format and the lines
    after it, as the generator's main() writes them."""
    tree = ast.parse(GENERATOR.read_text())
    main = next(n for n in tree.body
                if isinstance(n, ast.FunctionDef) and n.name == "main")
    before = after = row = None
    for node in ast.walk(main):
        if (isinstance(node, ast.Assign) and isinstance(node.value, ast.List)
                and [t.id for t in node.targets
                     if isinstance(t, ast.Name)] == ["lines"]):
            before = [ast.literal_eval(e) for e in node.value.elts]
        elif (isinstance(node, ast.AugAssign)
              and isinstance(node.target, ast.Name)
              and node.target.id == "lines"):
            after = [ast.literal_eval(e) for e in node.value.elts]
        elif (isinstance(node, ast.BinOp) and isinstance(node.op, ast.Mod)
              and isinstance(node.left, ast.Constant)):
            row = node.left.value
    if before is None or after is None or row is None:
        sys.exit("%s: cannot find the fixed lines and the row format" %
                 GENERATOR)
    return before, row, after


def main():
    before, row, after = generator_form()
    # The generator joins its lines with newlines; the last one is empty.
    lines = TABLE.read_text().split("\n")
    problems = []
    if lines[:len(before)] != before:
        problems.append("the lines before the table differ")
    if lines[len(lines) - len(after):] != after:
        problems.append("the lines after the table differ")
    pattern = re.compile(
        re.escape(row).replace("%s", "([A-Za-z0-9]+)").replace(
            "%X", "([1-9A-F][0-9A-F]*)") + "$")
    names = []
    for number, text in enumerate(lines[len(before):len(lines) - len(after)],
                                  len(before) + 1):
        match = pattern.match(text)
        if not match:
            problems.append("line %d is not a table row: %r" % (number, text))
        else:
            names.append(match.group(1).encode("ascii"))
    if any(a >= b for a, b in zip(names, names[1:])):
        problems.append("the names are not sorted by their bytes, or repeat")
    for problem in problems:
        print("%s: %s" % (TABLE.relative_to(ROOT), problem), file=sys.stderr)
    if problems:
        print("regenerate it: python3 scripts/gen_named_references.py",
              file=sys.stderr)
        return 1
    print("%s: %d rows in the generator's form" %
          (TABLE.relative_to(ROOT), len(names)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
