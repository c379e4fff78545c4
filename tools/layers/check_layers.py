#!/usr/bin/env python3
"""Include check of the layers.

Reads the layer table the build writes (<build>/layers.txt, one line per
layer: "<layer> <folder> deps=<layer>,... test_deps=<library>,...", taken
from the DEPS of each tav_layer) and the sources under a root, and reports
every #include that leaves what a file's layer may reach:

  - a layer may include itself and, transitively, the layers of its DEPS;
  - test code (*_test.cpp, *_fuzz.cpp, the *test_support* / *test_util*
    headers, and any header that only test code includes) may also include
    the layers of its TEST_DEPS and tests/support;
  - a layer with an include/<folder>/ directory (kxsys) is reached from other
    layers only through it ("kxsys/<name>.h"); its umbrella header
    include/<folder>/<folder>.h includes every header there, and no header
    outside it declares a KX_API export.

Usage: check_layers.py <layers.txt> <source root>. Prints one line per
fault and exits 1 when there is any.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.c', '.inc')
TEST_FILE = re.compile(r'(_test\.cpp|_fuzz\.cpp)$|test_support|test_util')


def read_table(path):
    """{layer: (folder, [deps], [test_deps])} in the order of the file."""
    layers = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            parts = line.split()
            if not parts or parts[0].startswith('#'):
                continue
            fields = dict(p.split('=', 1) for p in parts[2:])
            split = lambda v: [x for x in v.split(',') if x]
            layers[parts[0]] = (parts[1], split(fields.get('deps', '')), split(fields.get('test_deps', '')))
    return layers


def reach(layers, start):
    """The layers start may include: itself and its DEPS, transitively."""
    seen, todo = set(), list(start)
    while todo:
        name = todo.pop()
        if name in seen or name not in layers:
            continue
        seen.add(name)
        todo.extend(layers[name][1])
    return seen


def source_files(root, folder):
    for base, dirs, files in os.walk(os.path.join(root, folder)):
        dirs[:] = sorted(d for d in dirs if d != 'build' and not d.startswith('.'))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(base, name)


def layer_of_path(by_folder, path):
    """The layer whose folder holds path (the longest folder that does), or
    None; a layer's public include folder counts as its own."""
    parts = path.split('/')
    for n in range(len(parts) - 1, 0, -1):
        name = by_folder.get('/'.join(parts[:n]))
        if name is not None:
            return name
    return None


def read_includes(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return [(n, m.group(1)) for n, m in ((n, INCLUDE.match(l)) for n, l in enumerate(f, 1)) if m]


def test_code(files, root):
    """The files of files that are test code: by name, or headers that only
    test code includes."""
    includers = {}
    for rel, includes in files.items():
        for _, target in includes:
            includers.setdefault(target, set()).add(rel)
    tests = {rel for rel in files if TEST_FILE.search(os.path.basename(rel))}
    changed = True
    while changed:
        changed = False
        for rel in files:
            users = includers.get(rel)
            if rel not in tests and rel.endswith('.h') and users and users <= tests:
                tests.add(rel)
                changed = True
    return tests


def check(table_path, root):
    layers = read_table(table_path)
    by_folder = {folder: name for name, (folder, _, _) in layers.items()}
    faults = []
    files = {}
    layer_of = {}
    for name, (folder, _, _) in layers.items():
        for path in source_files(root, folder):
            rel = os.path.relpath(path, root)
            if layer_of_path(by_folder, rel) == name:  # a nested layer's files are its own
                files[rel] = read_includes(path)
                layer_of[rel] = name
    tests = test_code(files, root)

    for rel, includes in files.items():
        name = layer_of[rel]
        allowed = reach(layers, [name])
        is_test = rel in tests
        if is_test:
            allowed |= reach(layers, layers[name][2])
        for number, target in includes:
            top = target.split('/', 1)[0]
            owner = layer_of_path(by_folder, target)
            where = f'{rel}:{number}'
            if target.startswith('tests/'):
                if not (is_test and target.startswith('tests/support/')):
                    faults.append(f'{where}: {name} includes {target}: only test code includes tests/support')
                continue
            if owner is None:
                continue
            other = owner
            if other not in allowed:
                faults.append(f'{where}: {name} may not include {target} (layer {other}; '
                              f'{name} reaches {", ".join(sorted(allowed))})')
                continue
            public = os.path.join(root, top, 'include')
            if other != name and os.path.isdir(public) and not os.path.isfile(os.path.join(public, target)):
                faults.append(f'{where}: {name} includes {target}, an internal header of {other}; '
                              f'its interface is {top}/include/{top}/')

    for name, (folder, _, _) in layers.items():
        public = os.path.join(root, folder, 'include', folder)
        if not os.path.isdir(public):
            continue
        umbrella = os.path.join(public, folder + '.h')
        with open(umbrella, encoding='utf-8') as f:
            included = {m.group(1) for m in map(INCLUDE.match, f) if m}
        for header in sorted(os.listdir(public)):
            if header != folder + '.h' and f'{folder}/{header}' not in included:
                faults.append(f'{os.path.relpath(umbrella, root)}: does not include {folder}/{header}')
        for path in source_files(root, folder):
            if not path.endswith('.h') or path.startswith(public + os.sep):
                continue
            with open(path, encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    if re.match(r'\s*KX_API\b', line):
                        faults.append(f'{os.path.relpath(path, root)}:{number}: a KX_API export outside '
                                      f'{folder}/include/{folder}/')
    return faults


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    faults = check(argv[1], argv[2])
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} include(s) outside the layer order')
        return 1
    print('layer includes: ok')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
