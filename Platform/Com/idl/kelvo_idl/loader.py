"""Reads a file and, before it, the files it imports, so their names are known while
it is parsed."""
import os

from .errors import IdlError
from .lexer import lex
from .parser import Parser

STANDARD_IMPORTS = {'oaidl.idl', 'ocidl.idl', 'unknwn.idl', 'objidl.idl', 'wtypes.idl'}


def load(path, root, include_dirs, cache, stack):
    """Parses path and (first) its imports; returns its Model."""
    real = os.path.realpath(path)
    if real in cache:
        return cache[real]
    if real in stack:
        raise IdlError((path, 1), 'the file imports itself')
    try:
        with open(path, encoding='utf-8') as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        raise IdlError((path, 1), f'cannot read the file: {e}')
    known = {}
    # a first pass over the imports only, so their names are known while parsing
    imports = []
    toks = lex(path, text)
    for k, t in enumerate(toks):
        if t[:2] != ('id', 'import'):
            continue
        for u in toks[k + 1:]:
            if u[0] == 'str':
                imports.append((u[1].lstrip('L')[1:-1], u[2]))
            elif u[:2] != ('op', ','):
                break
    deps = []
    for name, line in imports:
        if name in STANDARD_IMPORTS:
            continue
        found = None
        for d in [os.path.dirname(path)] + include_dirs:
            cand = os.path.join(d, name)
            if os.path.isfile(cand):
                found = cand
                break
        if not found:
            raise IdlError((path, line), f"cannot find imported file '{name}'")
        sub = load(found, root, include_dirs, cache, stack + [real])
        rel = os.path.relpath(os.path.realpath(found), os.path.realpath(root))
        if rel.startswith('..'):
            raise IdlError((path, line), f"imported file '{name}' is outside the source tree")
        deps.append((os.path.splitext(rel)[0] + '.h', sub, os.path.realpath(found)))
        for n, (k, node, ns) in sub.known_all.items():
            known.setdefault(n, (k, node, ns))
    model = Parser(path, text, {n: (k, node) for n, (k, node, _) in known.items()}).parse()
    model.known_all = dict(known)
    for n, (k, node) in model.names.items():
        model.known_all[n] = (k, node, model.namespace)
    model.known = known
    model.deps = deps
    cache[real] = model
    return model
