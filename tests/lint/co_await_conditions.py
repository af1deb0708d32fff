"""Fails when a co_await stands inside the condition of an if, while, for or
switch. g++ 12 (Debian's, and the mingw-w64 cross-compiler) miscompiles such
coroutines: the whole coroutine body is skipped when it is resumed. Await
into a local first, then test the local."""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FOLDERS = ["app", "site", "http", "autoclose", "platform", "tests/support", "tests/unit"]
KEYWORD = re.compile(r"\b(if|while|for|switch)\s*\(")


def conditions(text):
    """The text of every parenthesised condition after a statement keyword."""
    for match in KEYWORD.finditer(text):
        depth, start = 1, match.end()
        index = start
        while index < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[index], 0)
            index += 1
        yield match.start(), text[start:index - 1]


def strip_comments_and_strings(text):
    text = re.sub(r"//[^\n]*", lambda m: " " * len(m.group()), text)
    return re.sub(r'"(\\.|[^"\\\n])*"', lambda m: '"' + " " * (len(m.group()) - 2) + '"', text)


def main():
    faults = []
    for folder in FOLDERS:
        for base, _, names in os.walk(os.path.join(ROOT, folder)):
            for name in names:
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8") as f:
                    text = strip_comments_and_strings(f.read())
                for offset, condition in conditions(text):
                    if "co_await" in condition:
                        line = text.count("\n", 0, offset) + 1
                        faults.append("%s:%d: co_await inside a condition" % (os.path.relpath(path, ROOT), line))
    print("\n".join(faults) or "no co_await inside a condition")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
