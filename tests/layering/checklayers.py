#!/usr/bin/env python3
"""Checks the includes of src/ against the order of areas in src/layers.txt.

Usage: checklayers.py SRC_DIR      report every violation, exit 1 if any
       checklayers.py --self-test  run the checker on small trees of its own
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc')


def read_layers(src):
    areas, allowed = [], set()
    with open(os.path.join(src, 'layers.txt'), encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            if line.startswith('allow '):
                allowed.add(line.split()[1])
            else:
                areas.append(line)
    return areas, allowed


def generated(name):
    # Files the build makes beside the sources (moc, uic, rcc).
    base = os.path.basename(name)
    return base.endswith('.moc') or base.startswith(('moc_', 'ui_', 'qrc_'))


def check(src):
    areas, allowed = read_layers(src)
    rank = {area: i for i, area in enumerate(areas)}
    problems = []
    for root, _, files in os.walk(src):
        relative_root = os.path.relpath(root, src)
        for file_name in sorted(files):
            if not file_name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.normpath(os.path.join(relative_root, file_name))
            area = path.split(os.sep)[0]
            if area not in rank:
                problems.append('%s: not in an area of layers.txt' % path)
                continue
            with open(os.path.join(src, path), encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    quote, name = match.groups()
                    target = name.split('/')[0]
                    where = '%s:%d: "%s"' % (path, number, name)
                    if quote == '"' and generated(name):
                        continue
                    if quote == '"' and '/' not in name:
                        problems.append('%s is not qualified by its area' % where)
                    elif target not in rank:
                        if quote == '"':
                            problems.append('%s names no area of layers.txt' % where)
                    elif rank[target] > rank[area] and name not in allowed:
                        problems.append('%s: %s includes %s, which lies above it'
                                        % (where, area, target))
    return problems


LAYERS = 'low\nhigh\n# reason\nallow high/open.h\n'
# name, files (path -> text), whether the tree passes
CASES = [
    ('clean', {'low/a.h': '#include "low/b.h"\n#include <QtCore/QString>\n',
               'high/c.cpp': '#include "low/a.h"\n#include "high/c.moc"\n'}, True),
    ('allowed-reach', {'low/a.cpp': '#include "high/open.h"\n'}, True),
    ('upward', {'low/a.cpp': '#include "high/b.h"\n'}, False),
    ('upward-angle', {'low/a.cpp': '#include <high/b.h>\n'}, False),
    ('upward-indented', {'low/a.cpp': '  #  include "high/b.h"\n'}, False),
    ('unqualified', {'high/a.cpp': '#include "b.h"\n'}, False),
    ('unknown-area', {'low/a.cpp': '#include "nowhere/b.h"\n'}, False),
    ('file-outside-areas', {'stray/a.cpp': '\n'}, False),
]


def self_test():
    failures = 0
    for name, files, passes in CASES:
        with tempfile.TemporaryDirectory() as src:
            with open(os.path.join(src, 'layers.txt'), 'w', encoding='utf-8') as f:
                f.write(LAYERS)
            for path, text in files.items():
                os.makedirs(os.path.join(src, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(src, path), 'w', encoding='utf-8') as f:
                    f.write(text)
            problems = check(src)
            if (not problems) != passes:
                failures += 1
                print('FAIL %s: %s' % (name, problems or 'no problem found'))
    print('%d of %d cases failed' % (failures, len(CASES)))
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    problems = check(argv[1])
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
