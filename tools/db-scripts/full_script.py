#!/usr/bin/env python3
"""Writes the installer's one-database script from the two split-mode ones.

create_full_<v>.sql (united mode) installs what create_main_<v>.sql and
create_arch_<v>.sql install into one database, so it is assembled from them
rather than written by hand:

  - its own first lines (what the script installs, and that it is assembled);
  - the main script after its first line, up to its seed rows (the line
    "-- Version and counters.");
  - the archive script after its first batch (the encoding check the main
    part already ran), up to its seed rows (the line "-- Version.");
  - the main script's seed rows, then the archive script's seed rows (without
    their heading).

Usage: full_script.py [--check] <scripts folder>. Writes every
create_full_<v>.sql that has both split-mode scripts; with --check writes
nothing and exits 1 when a file differs from what it would write.
"""

import os
import re
import sys

FULL_TITLE = ('-- TAV database schema {version} for PostgreSQL, one database holding live and archived data.\n'
              '-- Assembled by tools/db-scripts/full_script.py from create_main_{version}.sql and\n'
              '-- create_arch_{version}.sql: edit those and run it again.')
MAIN_SEED = '-- Version and counters.'
ARCH_SEED = '-- Version.'


def index_of(lines, text, name):
    try:
        return lines.index(text)
    except ValueError:
        raise SystemExit(f'{name}: no line "{text}"')


def assemble(version, main_text, arch_text, main_name='main', arch_name='arch'):
    main = main_text.split('\n')
    arch = arch_text.split('\n')
    main_seed = index_of(main, MAIN_SEED, main_name)
    arch_seed = index_of(arch, ARCH_SEED, arch_name)
    first_go = index_of(arch, 'GO', arch_name)
    body = first_go + 1
    while body < len(arch) and arch[body] == '':
        body += 1
    main_rows = main[main_seed:]
    while main_rows and main_rows[-1] == '':
        main_rows.pop()
    lines = ([FULL_TITLE.format(version=version)] + main[1:main_seed] + arch[body:arch_seed] + main_rows +
             arch[arch_seed + 1:])
    return '\n'.join(lines)


def targets(folder):
    for name in sorted(os.listdir(folder)):
        m = re.fullmatch(r'create_main_(\d+\.\d+)\.sql', name)
        if m and os.path.isfile(os.path.join(folder, f'create_arch_{m.group(1)}.sql')):
            yield m.group(1)


def read(path):
    with open(path, encoding='latin-1', newline='') as f:
        return f.read()


def main(argv):
    check = len(argv) > 1 and argv[1] == '--check'
    args = argv[2:] if check else argv[1:]
    if len(args) != 1:
        print(__doc__.strip().splitlines()[-4], file=sys.stderr)
        return 2
    folder = args[0]
    differ = 0
    for version in targets(folder):
        main_path = os.path.join(folder, f'create_main_{version}.sql')
        arch_path = os.path.join(folder, f'create_arch_{version}.sql')
        text = assemble(version, read(main_path), read(arch_path), main_path, arch_path)
        full_path = os.path.join(folder, f'create_full_{version}.sql')
        if check:
            if not os.path.isfile(full_path) or read(full_path) != text:
                print(f'{full_path} is not assembled from {os.path.basename(main_path)} and '
                      f'{os.path.basename(arch_path)}: run tools/db-scripts/full_script.py {folder}')
                differ = 1
        else:
            with open(full_path, 'w', encoding='latin-1', newline='') as f:
                f.write(text)
    return differ


if __name__ == '__main__':
    sys.exit(main(sys.argv))
