#!/usr/bin/env python3
"""Turns an interface definition file (.idl) into C++.

    kelvo_idl.py --root SRC --out GEN [-I DIR]... [--depfile FILE] FILE.idl

For SRC/a/b/name.idl it writes GEN/a/b/name.h (interfaces, IIDs, enums, records,
constants, CLSIDs, categories), GEN/a/b/name_proxy.h (a forwarding proxy per
interface), GEN/a/b/name_forwarders.cpp (their registrations), GEN/a/b/name.cpp (the
dispatch tables), and GEN/a/b/name_ipc.h with
GEN/a/b/name_ipc.cpp (the typed proxies and stubs of calls between processes). The dialect is described in
README.md beside this script. Errors are reported as "file:line: error: text" with
exit status 1.
"""
import argparse
import os
import sys

# The build runs the generator from the source tree, which stays free of compiled
# caches; so this comes before the generator's own modules are imported.
sys.dont_write_bytecode = True

from kelvo_idl.errors import IdlError
from kelvo_idl.loader import load
from kelvo_idl.writers.depfile import depfile
from kelvo_idl.writers.dispatch_table import DispatchTableWriter
from kelvo_idl.writers.forwarding_proxy import ForwardingProxyWriter
from kelvo_idl.writers.header import HeaderWriter
from kelvo_idl.writers.ipc import IpcWriter


def write_if_changed(path, text):
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def main(argv):
    ap = argparse.ArgumentParser(description='Generates C++ from an interface definition file.')
    ap.add_argument('--root', required=True, help='source root; outputs mirror paths below it')
    ap.add_argument('--out', required=True, help='root of the generated tree')
    ap.add_argument('-I', dest='include', action='append', default=[], help='where imports are looked for')
    ap.add_argument('--depfile', help='write the imported files as a make dependency file')
    ap.add_argument('idl')
    args = ap.parse_args(argv)
    rel = os.path.relpath(os.path.realpath(args.idl), os.path.realpath(args.root))
    if rel.startswith('..'):
        raise IdlError((args.idl, 1), 'the file is outside the source root')
    rel = os.path.splitext(rel)[0]
    model = load(args.idl, args.root, args.include + [args.root], {}, [])
    # every output is made before any is written, so bad input leaves none behind
    header = HeaderWriter(model, rel).write()
    source = DispatchTableWriter(model, rel).write()
    forwarders = ForwardingProxyWriter(model, rel)
    proxies, registrations = forwarders.write(), forwarders.write_registrations()
    ipc = IpcWriter(model, rel)
    ipc_header, ipc_source = ipc.write_header(), ipc.write_source()
    base = os.path.join(args.out, rel)
    write_if_changed(base + '.h', header)
    write_if_changed(base + '.cpp', source)
    write_if_changed(base + '_proxy.h', proxies)
    write_if_changed(base + '_forwarders.cpp', registrations)
    write_if_changed(base + '_ipc.h', ipc_header)
    write_if_changed(base + '_ipc.cpp', ipc_source)
    if args.depfile:
        os.makedirs(os.path.dirname(os.path.abspath(args.depfile)), exist_ok=True)
        with open(args.depfile, 'w', encoding='utf-8') as f:
            f.write(depfile(base + '.h', model))
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main(sys.argv[1:]))
    except IdlError as e:
        print(e, file=sys.stderr)
        sys.exit(1)
    except RecursionError:
        print('kelvo_idl: error: the input nests too deeply', file=sys.stderr)
        sys.exit(1)
    except Exception as e:  # a fault of the generator itself: still one line, never a traceback
        print(f'kelvo_idl: internal error: {type(e).__name__}: {e}', file=sys.stderr)
        sys.exit(2)
