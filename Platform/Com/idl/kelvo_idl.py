#!/usr/bin/env python3
"""Turns an interface definition file (.idl) into C++.

    kelvo_idl.py --root SRC --out GEN [-I DIR]... [--depfile FILE] FILE.idl

For SRC/a/b/name.idl it writes GEN/a/b/name.h (interfaces, IIDs, enums, records,
constants, CLSIDs, categories), GEN/a/b/name_proxy.h (a forwarding proxy per
interface) and GEN/a/b/name.cpp (the dispatch tables). The dialect is described in
README.md beside this script. Errors are reported as "file:line: error: text" with
exit status 1.
"""
import argparse
import os
import re
import sys

VT = {  # idl type -> (C++ type, VARTYPE or None when not an automation type)
    'long': ('std::int32_t', 'VT_I4'), 'int': ('std::int32_t', 'VT_I4'), 'LONG': ('std::int32_t', 'VT_I4'),
    'INT': ('std::int32_t', 'VT_I4'), 'unsigned long': ('std::uint32_t', 'VT_UI4'),
    'unsigned int': ('std::uint32_t', 'VT_UI4'), 'ULONG': ('std::uint32_t', 'VT_UI4'),
    'DWORD': ('std::uint32_t', 'VT_UI4'), 'UINT': ('std::uint32_t', 'VT_UI4'),
    'short': ('std::int16_t', 'VT_I2'), 'SHORT': ('std::int16_t', 'VT_I2'),
    'unsigned short': ('std::uint16_t', 'VT_UI2'), 'USHORT': ('std::uint16_t', 'VT_UI2'),
    'WORD': ('std::uint16_t', 'VT_UI2'), 'char': ('std::int8_t', 'VT_I1'), 'CHAR': ('std::int8_t', 'VT_I1'),
    'unsigned char': ('std::uint8_t', 'VT_UI1'), 'BYTE': ('std::uint8_t', 'VT_UI1'),
    'byte': ('std::uint8_t', 'VT_UI1'), 'hyper': ('std::int64_t', 'VT_I8'), '__int64': ('std::int64_t', 'VT_I8'),
    'LONGLONG': ('std::int64_t', 'VT_I8'), 'unsigned hyper': ('std::uint64_t', 'VT_UI8'),
    'ULONGLONG': ('std::uint64_t', 'VT_UI8'), 'float': ('float', 'VT_R4'), 'double': ('double', 'VT_R8'),
    'DATE': ('::Platform::DATE', 'VT_DATE'), 'BSTR': ('::Platform::Bstr', 'VT_BSTR'),
    'VARIANT': ('::Platform::Variant', 'VT_VARIANT'), 'VARIANT_BOOL': ('::Platform::VARIANT_BOOL', 'VT_BOOL'),
    'HRESULT': ('::Platform::HRESULT', 'VT_ERROR'), 'SCODE': ('::Platform::SCODE', 'VT_ERROR'),
    'GUID': ('::Platform::GUID', None), 'IID': ('::Platform::IID', None), 'CLSID': ('::Platform::CLSID', None),
    'boolean': ('bool', None), 'void': ('void', None), 'wchar_t': ('char16_t', None),
    'LPCWSTR': ('const char16_t*', None), 'LPCOLESTR': ('const char16_t*', None),
    'LPWSTR': ('char16_t*', None), 'LPOLESTR': ('char16_t*', None),
}
STRING_TYPES = {'BSTR', 'LPCWSTR', 'LPCOLESTR', 'LPWSTR', 'LPOLESTR'}
# Variant accessors for the automation types passed by value.
ACCESSOR = {'VT_I4': 'I4', 'VT_UI4': 'UI4', 'VT_I2': 'I2', 'VT_UI2': 'UI2', 'VT_I1': 'I1', 'VT_UI1': 'UI1',
            'VT_I8': 'I8', 'VT_UI8': 'UI8', 'VT_R4': 'R4', 'VT_R8': 'R8', 'VT_DATE': 'Dt', 'VT_BSTR': 'Str',
            'VT_BOOL': 'Bool', 'VT_ERROR': 'Scode'}
# Types passed as const references when they are [in] by value.
BY_REF = {'BSTR', 'VARIANT', 'GUID', 'IID', 'CLSID'}
# Interfaces the object model itself declares: name -> (header, base).
BUILTIN = {
    'IUnknown': ('Platform/Com/Unknown.h', None), 'IDispatch': ('Platform/Com/Dispatch.h', 'IUnknown'),
    'IDispatchEx': ('Platform/Com/Dispatch.h', 'IDispatch'), 'IEnumVARIANT': ('Platform/Com/Enum.h', 'IUnknown'),
    'IConnectionPointContainer': ('Platform/Com/ConnectionPoint.h', 'IUnknown'),
    'IConnectionPoint': ('Platform/Com/ConnectionPoint.h', 'IUnknown'),
    'IClassFactory': ('Platform/Com/ClassFactory.h', 'IUnknown'),
    'IErrorInfo': ('Platform/Com/ErrorInfo.h', 'IUnknown'),
    'ISupportErrorInfo': ('Platform/Com/ErrorInfo.h', 'IUnknown'),
}
# Names that cannot be C++ identifiers in the generated code.
CXX_KEYWORDS = set('''alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await co_return co_yield
decltype default delete do double dynamic_cast else enum explicit export extern false float for friend goto if
inline int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public
register reinterpret_cast requires return short signed sizeof static static_assert static_cast struct switch
template this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile
wchar_t while xor xor_eq'''.split())
STANDARD_IMPORTS = {'oaidl.idl', 'ocidl.idl', 'unknwn.idl', 'objidl.idl', 'wtypes.idl'}


class IdlError(Exception):
    def __init__(self, where, text):
        super().__init__(f'{where[0]}:{where[1]}: error: {text}')


# ---------------------------------------------------------------------------- lexer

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


# ---------------------------------------------------------------------------- model

class Node:
    def __init__(self, **kw):
        self.__dict__.update(kw)


class Parser:
    def __init__(self, path, text, ns_of):
        self.path, self.toks, self.i = path, lex(path, text), 0
        self.ns_of = ns_of  # name -> (kind, node) of everything imported
        self.items, self.imports, self.namespace, self.quotes = [], [], '', []
        self.names = {}

    # token helpers
    def peek(self, k=0):
        return self.toks[min(self.i + k, len(self.toks) - 1)]

    def where(self, tok=None):
        return (self.path, (tok or self.peek())[2])

    def fail(self, text, tok=None):
        raise IdlError(self.where(tok), text)

    def next(self):
        t = self.peek()
        self.i += 1
        return t

    def accept(self, val):
        if self.peek()[1] == val and self.peek()[0] in ('op', 'id'):
            self.i += 1
            return True
        return False

    def expect(self, val):
        t = self.peek()
        if not self.accept(val):
            self.fail(f"expected '{val}' but found {self.describe(t)}")
        return t

    def ident(self, what='a name'):
        t = self.next()
        if t[0] != 'id':
            self.fail(f'expected {what} but found {self.describe(t)}', t)
        if t[1] in CXX_KEYWORDS and what != 'a type':
            self.fail(f"'{t[1]}' is a C++ keyword and cannot be {what}", t)
        return t[1]

    def string(self):
        t = self.next()
        if t[0] != 'str':
            self.fail(f'expected a string but found {self.describe(t)}', t)
        body, out, k = t[1].lstrip('L')[1:-1], '', 0
        while k < len(body):
            ch = body[k]
            if ch == '\\':
                k += 1
                esc = {'n': '\n', 't': '\t', '\\': '\\', '"': '"', "'": "'", '0': '\0'}.get(body[k])
                if esc is None:
                    self.fail(f"unknown escape '\\{body[k]}' in a string", t)
                ch = esc
            out += ch
            k += 1
        return out

    @staticmethod
    def describe(t):
        return 'end of file' if t[0] == 'eof' else f"'{t[1]}'"

    # declarations
    def declare(self, name, kind, node, tok):
        old = self.names.get(name)
        if old and not (old[0] == kind == 'interface' and old[1] is None):
            if node is None:
                return  # a forward declaration after the definition
            self.fail(f"'{name}' is already defined", tok)
        if not (old and node is None):
            self.names[name] = (kind, node)

    def lookup(self, name):
        return self.names.get(name) or self.ns_of.get(name)

    def parse(self):
        while self.peek()[0] != 'eof':
            self.statement(top=True)
        return self

    def statement(self, top):
        t = self.peek()
        attrs = self.attributes() if t[1] == '[' else {}
        kw = self.peek()
        word = kw[1]
        if word == 'import' and not attrs:
            self.next()
            while True:
                self.imports.append((self.string(), kw))
                if not self.accept(','):
                    break
            self.expect(';')
        elif word == 'importlib':
            self.next(); self.expect('('); self.string(); self.expect(')'); self.expect(';')
        elif word == 'cpp_quote':
            self.next(); self.expect('('); self.quotes.append(self.string()); self.expect(')'); self.accept(';')
        elif word == 'cpp_namespace':
            self.next(); self.expect('(')
            ns = self.string()
            if not re.fullmatch(r'[A-Za-z_]\w*(::[A-Za-z_]\w*)*', ns):
                self.fail(f"'{ns}' is not a C++ namespace name", kw)
            self.namespace = ns
            self.expect(')'); self.expect(';')
        elif word == 'library':
            self.next()
            name = self.ident()
            self.declare(name, 'library', True, kw)
            self.items.append(Node(kind='library', name=name, uuid=self.need_uuid(attrs, kw, name)))
            self.expect('{')
            while not self.accept('}'):
                if self.peek()[0] == 'eof':
                    self.fail("missing '}' at the end of the library")
                self.statement(top=False)
            self.accept(';')
        elif word in ('interface', 'dispinterface'):
            self.next()
            self.interface(attrs, kw, word == 'dispinterface')
        elif word == 'coclass':
            self.next()
            self.coclass(attrs, kw)
        elif word == 'category':
            self.next()
            name = self.ident()
            self.expect(';')
            node = Node(kind='category', name=name, uuid=self.need_uuid(attrs, kw, name),
                        text=attrs.get('helpstring', ('', ))[0] or name)
            self.declare(name, 'category', node, kw)
            self.items.append(node)
        elif word == 'typedef':
            self.next()
            self.typedef()
        elif word in ('enum', 'struct') and not attrs:
            self.next()
            name = self.ident()
            self.items.append(self.enum(name, kw) if word == 'enum' else self.struct(name, kw))
            self.expect(';')
        elif word == 'const':
            self.next()
            typ = self.type_name()
            name = self.ident()
            self.expect('=')
            value = self.expr()
            self.expect(';')
            node = Node(kind='const', name=name, type=typ, value=value, where=kw)
            self.declare(name, 'const', node, kw)
            self.items.append(node)
        else:
            self.fail(f'expected a declaration but found {self.describe(kw)}', kw)

    def attributes(self):
        attrs = {}
        self.expect('[')
        while True:
            t = self.next()
            if t[0] == 'uuid':
                attrs['uuid'] = (t[1],)
            elif t[0] == 'id':
                args = []
                if self.accept('('):
                    if not self.accept(')'):
                        while True:
                            args.append(self.expr())
                            if self.accept(')'):
                                break
                            self.expect(',')
                attrs[t[1]] = tuple(args)
            else:
                self.fail(f'expected an attribute but found {self.describe(t)}', t)
            if self.accept(']'):
                return attrs
            self.expect(',')

    def need_uuid(self, attrs, tok, name):
        if 'uuid' not in attrs:
            self.fail(f"'{name}' needs a uuid attribute", tok)
        return attrs['uuid'][0]

    # expressions: integers, floats, strings and names of constants or enumerators
    def expr(self):
        return self.binary(0)

    OPS = [('|',), ('&',), ('<<', '>>'), ('+', '-'), ('*', '/')]

    def binary(self, level):
        if level == len(self.OPS):
            return self.unary()
        left = self.binary(level + 1)
        while self.peek()[0] == 'op' and self.peek()[1] in self.OPS[level]:
            op = self.next()
            right = self.binary(level + 1)
            if not isinstance(left.v, int) or not isinstance(right.v, int):
                self.fail(f"operator '{op[1]}' needs integers", op)
            if op[1] == '/' and right.v == 0:
                self.fail('division by zero', op)
            v = {'|': lambda a, b: a | b, '&': lambda a, b: a & b, '<<': lambda a, b: a << b,
                 '>>': lambda a, b: a >> b, '+': lambda a, b: a + b, '-': lambda a, b: a - b,
                 '*': lambda a, b: a * b, '/': lambda a, b: int(a / b)}[op[1]](left.v, right.v)
            left = Node(v=v, hex=left.hex or right.hex, ref=None)
        return left

    def unary(self):
        t = self.next()
        self.depth = getattr(self, 'depth', 0) + 1
        try:
            if self.depth > 100:
                self.fail('the expression nests too deeply', t)
            return self.operand(t)
        finally:
            self.depth -= 1

    def operand(self, t):
        if t[1] == '-' and t[0] == 'op':
            e = self.unary()
            if not isinstance(e.v, (int, float)):
                self.fail('only numbers can be negated', t)
            return Node(v=-e.v, hex=e.hex, ref=None)
        if t[1] == '~' and t[0] == 'op':
            e = self.unary()
            if not isinstance(e.v, int):
                self.fail("operator '~' needs an integer", t)
            return Node(v=~e.v & 0xFFFFFFFF, hex=True, ref=None)
        if t[1] == '(' and t[0] == 'op':
            e = self.expr()
            self.expect(')')
            return e
        if t[0] == 'num':
            s = t[1].rstrip('uUlL')
            if s.lower().startswith('0x'):
                return Node(v=int(s, 16), hex=True, ref=None)
            if re.search(r'[.eE]', s):
                return Node(v=float(s), hex=False, ref=None)
            return Node(v=int(s), hex=False, ref=None)
        if t[0] == 'str':
            self.i -= 1
            return Node(v=self.string(), hex=False, ref=None, string=True)
        if t[0] == 'id':
            if t[1] in ('TRUE', 'VARIANT_TRUE'):
                return Node(v=-1 if t[1] == 'VARIANT_TRUE' else 1, hex=False, ref=t[1])
            if t[1] in ('FALSE', 'VARIANT_FALSE'):
                return Node(v=0, hex=False, ref=t[1])
            found = self.lookup(t[1])
            if found and found[0] in ('const', 'enumerator'):
                return Node(v=found[1].value.v, hex=found[1].value.hex, ref=t[1])
            # attribute words such as helpcontext ids or pointer_default(unique)
            return Node(v=t[1], hex=False, ref=t[1], word=True)
        self.fail(f'expected a value but found {self.describe(t)}', t)

    # types
    def type_name(self):
        t = self.peek()
        words = []
        if self.accept('const'):
            pass
        if self.peek()[1] in ('unsigned', 'signed'):
            sign = self.next()[1]
            base = self.peek()[1] if self.peek()[1] in ('long', 'int', 'short', 'char', 'hyper') else 'int'
            if self.peek()[1] == base:
                self.next()
            if base == 'long' and self.peek()[1] == 'long':
                self.next()
                base = 'hyper'
            words = [('unsigned ' + base) if sign == 'unsigned' else base]
        elif self.peek()[1] == 'SAFEARRAY':
            self.fail('SAFEARRAY parameters are not supported; pass a VARIANT holding the array')
        elif self.peek()[1] in ('enum', 'struct'):
            self.next()
            words = [self.ident()]
        else:
            words = [self.ident('a type')]
            if words[0] == 'long' and self.peek()[1] == 'long':
                self.next()
                words = ['hyper']
        name = words[0]
        if name not in VT and not self.lookup(name) and name not in BUILTIN:
            self.fail(f"unknown type '{name}'", t)
        stars = 0
        while self.accept('*'):
            stars += 1
        return Node(name=name, stars=stars, where=t)

    def typedef(self):
        kw = self.peek()
        attrs = self.attributes() if kw[1] == '[' else {}
        word = self.peek()[1]
        if word in ('enum', 'struct'):
            self.next()
            tag = self.ident() if self.peek()[0] == 'id' else None
            node = self.enum(tag, kw, typedef=True) if word == 'enum' else self.struct(tag, kw, typedef=True)
            name = self.ident()
            while self.accept(','):
                self.accept('*')
                self.ident()
            self.expect(';')
            node.name = name
            node.tag = tag if tag != name else None
            node.text = attrs.get('helpstring', ('',))[0]
            self.declare(name, node.kind, node, kw)
            if node.tag:
                self.declare(node.tag, node.kind, node, kw)
            self.items.append(node)
        else:
            typ = self.type_name()
            name = self.ident()
            self.expect(';')
            node = Node(kind='alias', name=name, type=typ)
            self.declare(name, 'alias', node, kw)
            self.items.append(node)

    def enum(self, name, kw, typedef=False):
        node = Node(kind='enum', name=name, tag=None, members=[], text='')
        self.expect('{')
        value = -1
        while not self.accept('}'):
            t = self.peek()
            if self.peek()[1] == '[':
                self.attributes()
            mname = self.ident('an enumerator')
            if self.accept('='):
                e = self.expr()
                if not isinstance(e.v, int):
                    self.fail(f"the value of '{mname}' must be an integer", t)
            else:
                e = Node(v=value + 1, hex=False, ref=None)
            value = e.v
            m = Node(kind='enumerator', name=mname, value=e)
            self.declare(mname, 'enumerator', m, t)
            node.members.append(m)
            if not self.accept(','):
                self.expect('}')
                break
        if not typedef:
            self.declare(name, 'enum', node, kw)
        return node

    def struct(self, name, kw, typedef=False):
        node = Node(kind='struct', name=name, tag=None, fields=[], text='')
        self.expect('{')
        while not self.accept('}'):
            if self.peek()[0] == 'eof':
                self.fail("missing '}' at the end of the struct")
            if self.peek()[1] == '[':
                self.attributes()
            typ = self.type_name()
            fname = self.ident('a field name')
            dim = None
            if self.accept('['):
                d = self.expr()
                if not isinstance(d.v, int) or d.v <= 0:
                    self.fail(f"the size of '{fname}' must be a positive integer")
                dim = d.v
                self.expect(']')
            self.expect(';')
            node.fields.append(Node(name=fname, type=typ, dim=dim))
        if not typedef:
            self.declare(name, 'struct', node, kw)
        return node

    def interface(self, attrs, kw, disp):
        name = self.ident()
        if self.accept(';'):  # forward declaration
            self.declare(name, 'interface', None, kw)
            return
        base = None
        if not disp:
            if self.accept(':'):
                base = self.ident('a base interface')
                if base not in BUILTIN and not (self.lookup(base) and self.lookup(base)[0] == 'interface'
                                                and self.lookup(base)[1] is not None):
                    self.fail(f"unknown base interface '{base}'", kw)
            elif name != 'IUnknown':
                self.fail(f"interface '{name}' must derive from IUnknown or another interface", kw)
        node = Node(kind='interface', name=name, base='IDispatch' if disp else base, disp=disp,
                    uuid=self.need_uuid(attrs, kw, name), dual='dual' in attrs,
                    text=attrs.get('helpstring', (None,))[0], methods=[], where=kw)
        self.declare(name, 'interface', node, kw)
        self.expect('{')
        section = 'methods'
        while not self.accept('}'):
            if self.peek()[0] == 'eof':
                self.fail(f"missing '}}' at the end of interface '{name}'")
            if disp and self.peek()[1] in ('properties', 'methods') and self.peek(1)[1] == ':':
                section = self.next()[1]
                self.next()
                continue
            t = self.peek()
            mattrs = self.attributes() if t[1] == '[' else {}
            if disp and section == 'properties':
                typ = self.type_name()
                pname = self.ident('a property name')
                self.expect(';')
                for kind in ('propget', 'propput'):
                    param = Node(name='value', type=Node(name=typ.name, stars=typ.stars + (kind == 'propget'),
                                                         where=typ.where),
                                 dir_in=kind == 'propput', dir_out=kind == 'propget', retval=kind == 'propget',
                                 optional=False, default=None)
                    node.methods.append(Node(name=pname, kind=kind, id=self.member_id(mattrs, t), params=[param],
                                             ret=Node(name='HRESULT', stars=0, where=t), where=t, path=self.path,
                                             text=None))
                continue
            node.methods.append(self.method(mattrs, t, disp))
        self.accept(';')
        self.items.append(node)

    def member_id(self, attrs, t):
        if 'id' not in attrs:
            return None
        v = attrs['id'][0].v if attrs['id'] else None
        if not isinstance(v, int):
            self.fail('id needs an integer', t)
        return v

    def method(self, attrs, t, disp):
        ret = self.type_name()
        name = self.ident('a method name')
        kinds = [k for k in ('propget', 'propput', 'propputref') if k in attrs]
        if len(kinds) > 1:
            self.fail(f"'{name}' cannot be both {kinds[0]} and {kinds[1]}", t)
        m = Node(name=name, kind=kinds[0] if kinds else 'method', id=self.member_id(attrs, t), params=[],
                 ret=ret, where=t, path=self.path, text=attrs.get('helpstring', (None,))[0])
        if disp and ret.name == 'void' and ret.stars == 0:
            m.ret = Node(name='HRESULT', stars=0, where=t)
        elif ret.name != 'HRESULT' and disp:
            self.fail(f"dispinterface method '{name}' must return void or HRESULT", t)
        self.expect('(')
        if self.peek()[1] == 'void' and self.peek(1)[1] == ')':
            self.next()
        while not self.accept(')'):
            pt = self.peek()
            pattrs = self.attributes() if pt[1] == '[' else {}
            typ = self.type_name()
            pname = self.ident('a parameter name')
            p = Node(name=pname, type=typ, dir_in='in' in pattrs or 'out' not in pattrs, dir_out='out' in pattrs,
                     retval='retval' in pattrs, optional='optional' in pattrs or 'defaultvalue' in pattrs,
                     default=pattrs['defaultvalue'][0] if pattrs.get('defaultvalue') else None, where=pt)
            if p.dir_out and typ.stars == 0:
                self.fail(f"[out] parameter '{pname}' must be a pointer", pt)
            if p.retval and not p.dir_out:
                self.fail(f"[retval] parameter '{pname}' must also be [out]", pt)
            if pname == 'target_':  # the forwarding proxy's own local
                self.fail(f"'{pname}' is reserved and cannot be a parameter name", pt)
            if any(q.name == pname for q in m.params):
                self.fail(f"parameter '{pname}' is declared twice", pt)
            m.params.append(p)
            if not self.accept(','):
                self.expect(')')
                break
        self.expect(';')
        for k, p in enumerate(m.params):
            if p.retval and k != len(m.params) - 1:
                self.fail(f"[retval] parameter '{p.name}' must be the last one", p.where)
        return m

    def coclass(self, attrs, kw):
        name = self.ident()
        progid = attrs.get('progid', (None,))[0]
        if progid is not None and not getattr(progid, 'string', False):
            self.fail('progid needs a string', kw)
        progid = progid.v if progid else ''
        vi = attrs.get('vi_progid', (None,))[0]
        vi = vi.v if vi else re.sub(r'\.\d+$', '', progid)
        cats = []
        for c in attrs.get('implemented_categories', ()):
            found = self.lookup(str(c.v))
            if not found or found[0] != 'category':
                self.fail(f"unknown category '{c.v}'", kw)
            cats.append(str(c.v))
        node = Node(kind='coclass', name=name, uuid=self.need_uuid(attrs, kw, name), progid=progid, vi=vi,
                    text=attrs.get('helpstring', (None,))[0], cats=cats, default=None, source=None)
        self.expect('{')
        while not self.accept('}'):
            t = self.peek()
            iattrs = self.attributes() if t[1] == '[' else {}
            if self.peek()[1] not in ('interface', 'dispinterface'):
                self.fail(f"expected 'interface' but found {self.describe(self.peek())}")
            self.next()
            iname = self.ident('an interface name')
            if not self.lookup(iname) and iname not in BUILTIN:
                self.fail(f"unknown interface '{iname}'", t)
            self.expect(';')
            if 'default' in iattrs:
                if 'source' in iattrs:
                    node.source = iname
                else:
                    node.default = iname
        self.accept(';')
        self.declare(name, 'coclass', node, kw)
        self.items.append(node)


# ---------------------------------------------------------------------------- writer

def help_text(v):
    return getattr(v, 'v', v) if v is not None else None


def u16(s):
    return 'u' + cxx_string(s)


def cxx_string(s):
    out = '"'
    for ch in s:
        if ch in '"\\':
            out += '\\' + ch
        elif ch == '\n':
            out += '\\n'
        elif ord(ch) < 32:
            out += '\\x%02x""' % ord(ch)
        else:
            out += ch
    return out + '"'


class Writer:
    def __init__(self, model, known, rel):
        self.m, self.known, self.rel = model, known, rel  # known: name -> (kind, node, namespace)

    def find(self, name):
        return self.m.names.get(name) or self.known.get(name)

    def qual(self, name):
        if name in BUILTIN:
            return '::Platform::' + name
        if name in self.m.names:
            return name
        ns = self.known[name][2] if name in self.known else ''
        return f'::{ns}::{name}' if ns else f'::{name}'

    def resolve(self, name):
        """Follows aliases to a base type name."""
        seen = 0
        while True:
            f = self.find(name)
            if f and f[0] == 'alias' and seen < 20:
                name, seen = f[1].type.name, seen + 1
                continue
            return name, f

    def is_interface(self, name):
        name, f = self.resolve(name)
        return name in BUILTIN or (f is not None and f[0] == 'interface')

    def derives_dispatch(self, name):
        seen = 0
        while name and seen < 50:
            if name in ('IDispatch', 'IDispatchEx'):
                return True
            if name in BUILTIN:
                name = BUILTIN[name][1]
            else:
                f = self.find(name)
                name = f[1].base if f and f[1] else None
            seen += 1
        return False

    def base_type(self, typ):
        """C++ type without pointers, and VARTYPE (None when not automation)."""
        name, f = self.resolve(typ.name)
        if name in VT:
            return VT[name]
        if name in BUILTIN or (f and f[0] == 'interface'):
            return self.qual(name), ('VT_DISPATCH' if self.derives_dispatch(name) else 'VT_UNKNOWN')
        if f and f[0] == 'enum':
            return self.qual(name), 'VT_I4'
        if f and f[0] == 'struct':
            return self.qual(name), None
        raise IdlError((self.m.path, typ.where[2]), f"'{typ.name}' is not a type")

    def param_type(self, p):
        base, _ = self.base_type(p.type)
        name, _ = self.resolve(p.type.name)
        stars = p.type.stars
        if p.dir_in and not p.dir_out and stars == 0 and (name in BY_REF or self.find(name) and
                                                          self.find(name)[0] == 'struct'):
            return f'const {base}&'
        if p.dir_in and not p.dir_out and stars == 1 and not self.is_interface(name):
            return f'const {base}*'
        return base + '*' * stars

    def field_type(self, t):
        base, _ = self.base_type(t)
        if self.is_interface(t.name) and t.stars == 1:
            return f'::Platform::ComPtr<{base}>'
        return base + '*' * t.stars

    def ret_type(self, t):
        base, _ = self.base_type(t)
        return base + '*' * t.stars

    @staticmethod
    def cpp_name(m):
        return {'method': '', 'propget': 'get_', 'propput': 'put_', 'propputref': 'putref_'}[m.kind] + m.name

    def signature(self, m):
        return ', '.join(f'{self.param_type(p)} {p.name}' for p in m.params)

    def value(self, e, as_int32=False):
        v = e.v
        if getattr(e, 'string', False):
            return u16(v)
        if isinstance(v, float):
            return repr(v)
        if isinstance(v, int):
            if e.hex:
                if v < 0:
                    v &= 0xFFFFFFFF
                text = '0x%X' % v
                if as_int32 and v >= 0x80000000:
                    return f'static_cast<std::int32_t>({text}u)'
                return text
            return str(v)
        return str(v)

    # ---- header
    def header(self):
        m, out = self.m, []
        w = out.append
        w(f'// Generated from {self.rel}.idl by kelvo_idl.py. Do not edit.')
        w('#pragma once')
        includes = {'Platform/Com/Unknown.h', 'Platform/Com/Variant.h', 'Platform/Com/Bstr.h',
                    'Platform/Com/ComPtr.h'}
        for it in m.items:
            if it.kind == 'interface':
                if it.base in BUILTIN:
                    includes.add(BUILTIN[it.base][0])
                if self.dispatchable(it):
                    includes.add('Platform/Com/DispatchTable.h')
                for meth in it.methods:
                    for t in [meth.ret] + [p.type for p in meth.params]:
                        if t.name in BUILTIN:
                            includes.add(BUILTIN[t.name][0])
            if it.kind == 'coclass' or it.kind == 'category':
                includes.add('Platform/Com/CoClassInfo.h')
        for inc in sorted(includes):
            w(f'#include "{inc}"')
        for imp in self.import_headers:
            w(f'#include "{imp}"')
        w('')
        w('#include <cstdint>')
        w('')
        for q in m.quotes:
            w(q)
        if m.namespace:
            w(f'namespace {m.namespace} {{')
            w('')
        # forward declarations so interfaces may name each other in any order
        fwd = [it.name for it in m.items if it.kind == 'interface']
        fwd += [n for n, (k, node) in m.names.items() if k == 'interface' and node is None and n not in fwd]
        for n in fwd:
            w(f'struct {n};')
        if fwd:
            w('')
        for it in m.items:
            getattr(self, 'h_' + it.kind)(it, w)
        if m.namespace:
            w(f'}} // namespace {m.namespace}')
        return '\n'.join(out) + '\n'

    def dispatchable(self, it):
        return it.kind == 'interface' and self.derives_dispatch(it.name)

    def h_library(self, it, w):
        w(f'inline constexpr ::Platform::GUID LIBID_{it.name} = ::Platform::MakeGuid("{{{it.uuid}}}");')
        w('')

    def h_alias(self, it, w):
        w(f'using {it.name} = {self.field_type(it.type)};')
        w('')

    def h_const(self, it, w):
        base, _ = self.base_type(it.type)
        if getattr(it.value, 'string', False):
            if it.type.name not in STRING_TYPES and not (it.type.name == 'wchar_t' and it.type.stars == 1):
                raise IdlError((self.m.path, it.where[2]), f"constant '{it.name}' is a string but its type is not")
            w(f'inline constexpr const char16_t* {it.name} = {self.value(it.value)};')
        elif isinstance(it.value.v, str):
            raise IdlError((self.m.path, it.where[2]), f"unknown name '{it.value.v}' in constant '{it.name}'")
        else:
            w(f'inline constexpr {base} {it.name} = {self.cast_value(it.value, base)};')
        w('')

    def cast_value(self, e, base):
        text = self.value(e)
        if isinstance(e.v, int) and e.hex and (e.v & 0xFFFFFFFF) >= 0x80000000 and 'int32' in base:
            return f'static_cast<{base}>({text}u)'
        return text

    def h_enum(self, it, w):
        if it.text:
            w(f'// {help_text(it.text)}')
        w(f'enum {it.name} : std::int32_t {{')
        for e in it.members:
            w(f'    {e.name} = {self.value(e.value, as_int32=True)},')
        w('};')
        if it.tag:
            w(f'using {it.tag} = {it.name};')
        w('')

    def h_struct(self, it, w):
        if it.text:
            w(f'// {help_text(it.text)}')
        w(f'struct {it.name} {{')
        for f in it.fields:
            dim = f'[{f.dim}]' if f.dim else ''
            w(f'    {self.field_type(f.type)} {f.name}{dim}{{}};')
        w('};')
        if it.tag:
            w(f'using {it.tag} = {it.name};')
        w('')

    def h_interface(self, it, w):
        if it.text:
            w(f'// {help_text(it.text)}')
        w(f'struct {it.name} : {self.qual(it.base)} {{')
        w(f'    static constexpr ::Platform::GUID iid = ::Platform::MakeGuid("{{{it.uuid}}}");')
        for meth in it.methods:
            if meth.text:
                w(f'    // {help_text(meth.text)}')
            w(f'    virtual {self.ret_type(meth.ret)} {self.cpp_name(meth)}({self.signature(meth)}) = 0;')
        w('')
        w('protected:')
        w(f'    ~{it.name}() = default;')
        w('};')
        prefix = 'DIID_' if it.disp else 'IID_'
        w(f'inline constexpr ::Platform::GUID {prefix}{it.name} = {it.name}::iid;')
        if self.dispatchable(it):
            w('// Late-bound members of the interface (DispatchImpl<' + it.name + '> answers IDispatch with it).')
            w(f'const ::Platform::DispTable& DispTableOf({it.name}*);')
        w('')

    def h_category(self, it, w):
        w(f'inline constexpr ::Platform::GUID {it.name} = ::Platform::MakeGuid("{{{it.uuid}}}");')
        w(f'inline constexpr ::Platform::CategoryInfo CategoryInfo_{it.name}{{{it.name}, '
          f'{u16(help_text(it.text))}}};')
        w('')

    def h_coclass(self, it, w):
        if it.text:
            w(f'// {help_text(it.text)}')
        w(f'inline constexpr ::Platform::GUID CLSID_{it.name} = ::Platform::MakeGuid("{{{it.uuid}}}");')
        cats = 'nullptr'
        if it.cats:
            refs = ', '.join(f'&{self.qual_cat(c)}' for c in it.cats)
            w(f'inline constexpr const ::Platform::CategoryInfo* CategoriesOf_{it.name}[] = {{{refs}}};')
            cats = f'CategoriesOf_{it.name}'
        w(f'inline constexpr ::Platform::CoClassInfo ClassInfo_{it.name}{{')
        w(f'    CLSID_{it.name}, {u16(it.progid)}, {u16(it.vi)}, {u16(help_text(it.text) or it.name)},')
        w(f'    {cats}, {len(it.cats)}}};')
        if it.default:
            w(f'using DefaultInterfaceOf_{it.name} = {self.qual(it.default)};')
        if it.source:
            w(f'using SourceInterfaceOf_{it.name} = {self.qual(it.source)};')
        w('')

    def qual_cat(self, name):
        q = self.qual(name)
        return q.rsplit('::', 1)[0] + '::CategoryInfo_' + name if '::' in q else 'CategoryInfo_' + name

    # ---- dispatch tables
    def members_of(self, it):
        """Members of an interface and of its own (non-builtin) bases, base first."""
        chain, name = [], it.name
        while name and name not in BUILTIN:
            node = self.find(name)[1]
            chain.insert(0, node)
            name = node.base
        # Members without an id are numbered from the first id the Automation tools
        # give; the get and put of one property share theirs.
        members, auto, auto_of = [], 0x60020000, {}
        for node in chain:
            for meth in node.methods:
                mid = meth.id
                if mid is None:
                    key = meth.name.lower() if meth.kind != 'method' else None
                    if key is not None and key in auto_of:
                        mid = auto_of[key]
                    else:
                        mid = auto
                        auto += 1
                        if key is not None:
                            auto_of[key] = mid
                members.append((mid, meth))
        self.check_members(it, members)
        return members

    def check_members(self, it, members):
        """A name stands for one id and an id for one name; each kind of call once."""
        by_id, by_name, seen = {}, {}, set()
        for mid, meth in members:
            where = (getattr(meth, 'path', self.m.path), meth.where[2])
            name = meth.name.lower()
            if (name, meth.kind) in seen:
                raise IdlError(where, f"'{meth.name}' is declared twice in the members of '{it.name}'")
            seen.add((name, meth.kind))
            if by_id.setdefault(mid, meth).name.lower() != name:
                raise IdlError(where, f"id {self.dispid(mid)} of '{meth.name}' is already used by "
                                      f"'{by_id[mid].name}' in '{it.name}'")
            if by_name.setdefault(name, mid) != mid:
                raise IdlError(where, f"'{meth.name}' has two ids in '{it.name}'")

    def source(self):
        out = []
        w = out.append
        w(f'// Generated from {self.rel}.idl by kelvo_idl.py. Do not edit.')
        w(f'#include "{self.rel}.h"')
        w('')
        if self.m.namespace:
            w(f'namespace {self.m.namespace} {{')
            w('')
        for it in self.m.items:
            if self.dispatchable(it):
                self.table(it, w)
        if self.m.namespace:
            w(f'}} // namespace {self.m.namespace}')
        return '\n'.join(out) + '\n'

    def table(self, it, w):
        members = self.members_of(it)
        w('namespace {')
        w('')
        entries = []
        for k, (mid, meth) in enumerate(members):
            fn = f'{it.name}_{self.cpp_name(meth)}'
            params = [p for p in meth.params if not p.retval]
            retval = meth.params[-1] if meth.params and meth.params[-1].retval else None
            if params:
                w(f'const ::Platform::DispParam {fn}_params[] = {{')
                for p in params:
                    w(f'    {self.param_entry(it, meth, p)},')
                w('};')
            ret_vt = self.base_type(retval.type)[1] if retval else 'VT_EMPTY'
            if retval and (ret_vt is None or retval.type.stars != 1 + (ret_vt in ('VT_DISPATCH', 'VT_UNKNOWN'))):
                raise IdlError((self.m.path, retval.where[2]),
                               f"'{retval.type.name}' cannot be returned through IDispatch")
            w(f'::Platform::HRESULT {fn}(void* self, ::Platform::DispCall& c)')
            w('{')
            args, after = [], []
            for i, p in enumerate(params):
                args.append(self.thunk_arg(p, i, w, after))
            if retval:
                args.append(self.thunk_arg(retval, -1, w, after))
            call = f'static_cast<{it.name}*>(self)->{self.cpp_name(meth)}({", ".join(args)})'
            if after:
                w(f'    ::Platform::HRESULT hr = {call};')
                w('    if (::Platform::SUCCEEDED(hr)) {')
                for a in after:
                    w(f'        {a}')
                w('    }')
                w('    return hr;')
            else:
                w(f'    return {call};')
            w('}')
            w('')
            kind = {'method': 'Method', 'propget': 'PropGet', 'propput': 'PropPut', 'propputref': 'PropPutRef'}
            plist = f'{fn}_params' if params else '{}'
            entries.append(f'    {{{u16(meth.name)}, {self.dispid(mid)}, ::Platform::DispKind::{kind[meth.kind]}, '
                           f'::Platform::{ret_vt}, {plist}, {fn}}},')
        w(f'const ::Platform::DispMember {it.name}_members[] = {{')
        for e in entries:
            w(e)
        w('};')
        w('')
        w('} // namespace')
        w('')
        w(f'const ::Platform::DispTable& DispTableOf({it.name}*)')
        w('{')
        w(f'    static const ::Platform::DispTable table{{{it.name}::iid, {it.name}_members}};')
        w('    return table;')
        w('}')
        w('')

    @staticmethod
    def dispid(v):
        return '0x%X' % v if v >= 0x10000 else str(v)

    def param_entry(self, it, meth, p):
        base, vt = self.base_type(p.type)
        iface = vt in ('VT_DISPATCH', 'VT_UNKNOWN')
        by_ptr = p.type.stars - (1 if iface else 0)
        if vt is None or by_ptr not in (0, 1) or (by_ptr == 1 and not p.dir_out and base != '::Platform::Variant'):
            raise IdlError((self.m.path, p.where[2]),
                           f"parameter '{p.name}' of '{meth.name}' has a type that IDispatch cannot pass")
        flags = []
        if p.dir_in:
            flags.append('::Platform::ParamIn')
        if p.dir_out:
            flags.append('::Platform::ParamOut')
        if p.optional:
            flags.append('::Platform::ParamOptional')
        default = 'nullptr'
        if p.default is not None:
            default = f'[] {{ return {self.default_variant(p, vt)}; }}'
        return f'{{{u16(p.name)}, ::Platform::{vt}, {" | ".join(flags)}, {default}}}'

    def default_variant(self, p, vt):
        e = p.default
        if getattr(e, 'string', False):
            return f'::Platform::Variant({u16(e.v)})'
        if isinstance(e.v, float):
            return f'::Platform::ToVariant<::Platform::{vt if vt != "VT_VARIANT" else "VT_R8"}>({repr(e.v)})'
        if isinstance(e.v, int):
            target = vt if vt not in ('VT_VARIANT', 'VT_DISPATCH', 'VT_UNKNOWN') else 'VT_I4'
            return f'::Platform::ToVariant<::Platform::{target}>({self.value(e, as_int32=True)})'
        raise IdlError((self.m.path, p.where[2]), f"default value of '{p.name}' must be a number or a string")

    def thunk_arg(self, p, i, w, after):
        base, vt = self.base_type(p.type)
        name, f = self.resolve(p.type.name)
        is_enum = f is not None and f[0] == 'enum'
        iface = vt in ('VT_DISPATCH', 'VT_UNKNOWN')
        if not p.dir_out:
            if vt == 'VT_VARIANT':
                return f'{"&" if p.type.stars else ""}c.Arg({i})'
            if iface:
                if name == 'IUnknown':
                    return f'c.Arg({i}).Unknown()'
                if name == 'IDispatch':
                    return f'c.Arg({i}).Dispatch()'
                return f'c.Object<{base}>({i}).Get()'
            if is_enum:
                return f'static_cast<{base}>(c.Arg({i}).I4())'
            return f'c.Arg({i}).{ACCESSOR[vt]}()'
        local = f'out{i}' if i >= 0 else 'result'
        target = f'c.SetOut({i}, ' if i >= 0 else 'c.SetResult('
        if iface:
            w(f'    {base}* {local} = nullptr;')
            itf = '::Platform::IDispatch' if vt == 'VT_DISPATCH' else '::Platform::IUnknown'
            after.append(f'{target}::Platform::TakeObject(static_cast<{itf}*>({local})));')
        elif vt == 'VT_VARIANT':
            w(f'    ::Platform::Variant {local}{"" if not p.dir_in else f" = c.Arg({i})"};')
            after.append(f'{target}{local});')
        else:
            init = ''
            if p.dir_in:
                init = f' = static_cast<{base}>(c.Arg({i}).I4())' if is_enum else f' = c.Arg({i}).{ACCESSOR[vt]}()'
            w(f'    {base} {local}{init if init else "{}"};')
            value = f'static_cast<std::int32_t>({local})' if is_enum else local
            after.append(f'{target}::Platform::ToVariant<::Platform::{vt}>({value}));')
        return '&' + local

    # ---- forwarding proxies
    def proxies(self):
        out = []
        w = out.append
        w(f'// Generated from {self.rel}.idl by kelvo_idl.py. Do not edit.')
        w('// Forwarding proxies: each implements its interface by calling a target object')
        w('// that can be replaced at run time (see Platform/Com/ForwardingProxy.h).')
        w('#pragma once')
        w(f'#include "{self.rel}.h"')
        w('#include "Platform/Com/ForwardingProxy.h"')
        w('')
        if self.m.namespace:
            w(f'namespace {self.m.namespace} {{')
            w('')
        for it in self.m.items:
            if it.kind == 'interface' and not it.disp:
                self.proxy(it, w)
        if self.m.namespace:
            w(f'}} // namespace {self.m.namespace}')
        return '\n'.join(out) + '\n'

    def proxy(self, it, w):
        chain, name = [], it.name
        while name and name not in BUILTIN:
            node = self.find(name)[1]
            chain.append(node)
            name = node.base
        bases = [self.qual(n.name) for n in chain[1:]]
        if self.derives_dispatch(it.name):
            bases.append('::Platform::IDispatch')
        tmpl = ', '.join([f'{it.name}Forwarder', it.name] + bases)
        w(f'class {it.name}Forwarder : public ::Platform::ForwardingProxy<{tmpl}> {{')
        w('public:')
        w('    using ForwardingProxy::ForwardingProxy;')
        for node in reversed(chain):
            for meth in node.methods:
                args = ', '.join(p.name for p in meth.params)
                ret = self.ret_type(meth.ret)
                fail = 'Disconnected()' if meth.ret.name == 'HRESULT' and meth.ret.stars == 0 else f'{ret}{{}}'
                w(f'    {ret} {self.cpp_name(meth)}({self.signature(meth)}) override')
                w(f'    {{')
                w(f'        auto target_ = Target();')
                w(f'        return target_ ? target_->{self.cpp_name(meth)}({args}) : {fail};')
                w(f'    }}')
        w('};')
        w('')


# ---------------------------------------------------------------------------- driver

def load(path, root, include_dirs, cache, stack):
    """Parses path and (first) its imports; returns the parser."""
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
    parser = Parser(path, text, {n: (k, node) for n, (k, node, _) in known.items()})
    parser.parse()
    parser.known_all = dict(known)
    for n, (k, node) in parser.names.items():
        parser.known_all[n] = (k, node, parser.namespace)
    parser.known = known
    parser.deps = deps
    cache[real] = parser
    return parser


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
    writer = Writer(model, model.known, rel)
    writer.import_headers = [h for h, _, _ in model.deps]
    header, source, proxies = writer.header(), writer.source(), writer.proxies()
    base = os.path.join(args.out, rel)
    write_if_changed(base + '.h', header)
    write_if_changed(base + '.cpp', source)
    write_if_changed(base + '_proxy.h', proxies)
    if args.depfile:
        files = sorted({f for f in all_deps(model)})
        os.makedirs(os.path.dirname(os.path.abspath(args.depfile)), exist_ok=True)
        with open(args.depfile, 'w', encoding='utf-8') as f:
            f.write(base.replace(' ', '\\ ') + '.h: ' + ' '.join(p.replace(' ', '\\ ') for p in files) + '\n')
    return 0


def all_deps(model, seen=None):
    seen = set() if seen is None else seen
    for _, sub, real in model.deps:
        if real not in seen:
            seen.add(real)
            yield real
            yield from all_deps(sub, seen)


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
