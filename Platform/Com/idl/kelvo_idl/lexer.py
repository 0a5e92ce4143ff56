"""Splits .idl text into tokens: (kind, text, line) with kind one of num, str, id, op,
uuid (the normalised digits of a uuid(...) attribute) and eof."""
import re

from .errors import IdlError

TOKEN = re.compile(r'''
    (?P<ws>[ \t\r\f\v]+) | (?P<nl>\n) | (?P<lc>//[^\n]*) | (?P<bc>/\*.*?\*/) |
    (?P<pp>\#[^\n]*) |
    (?P<num>0[xX][0-9a-fA-F]+[uUlL]*|\d+\.\d*(?:[eE][-+]?\d+)?|\d+(?:[eE][-+]?\d+)|\d+[uUlL]*) |
    (?P<str>L?"(?:[^"\\\n]|\\.)*") |
    (?P<id>[A-Za-z_][A-Za-z_0-9]*) |
    (?P<op><<|>>|::|[\[\](){};,:=*+\-|&~<>/.])
''', re.X | re.S)
GUID_TEXT = re.compile(r'[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$')


def lex(path, text):
    toks, pos, line = [], 0, 1
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise IdlError((path, line), f'unexpected character {text[pos]!r}')
        kind, val = m.lastgroup, m.group()
        if kind == 'pp':
            raise IdlError((path, line), 'preprocessor directives are not supported; use import')
        if kind == 'id' and val == 'uuid':
            # uuid(...) is taken raw: its digits are not C tokens.
            m2 = re.compile(r'uuid\s*\(\s*"?([^")\n]*)"?\s*\)').match(text, pos)
            if not m2 or not GUID_TEXT.match(m2.group(1).strip()):
                raise IdlError((path, line), 'uuid must be written uuid(xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)')
            toks.append(('uuid', m2.group(1).strip().upper(), line))
            pos = m2.end()
            continue
        if kind in ('num', 'str', 'id', 'op'):
            toks.append((kind, val, line))
        line += val.count('\n')
        pos = m.end()
    toks.append(('eof', '', line))
    return toks

