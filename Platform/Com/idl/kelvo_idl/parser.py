"""Reads the tokens of one file into its Model, checking names and attributes as
it goes."""
import re

from .errors import IdlError
from .known_types import BUILTIN, IID_TYPES, INTEGER_TYPES, VT
from .lexer import lex
from .model import Model, Node

# Names that cannot be C++ identifiers in the generated code.
CXX_KEYWORDS = set('''alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await co_return co_yield
decltype default delete do double dynamic_cast else enum explicit export extern false float for friend goto if
inline int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public
register reinterpret_cast requires return short signed sizeof static static_assert static_cast struct switch
template this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile
wchar_t while xor xor_eq'''.split())


class Parser:
    def __init__(self, path, text, ns_of):
        self.path, self.toks, self.i = path, lex(path, text), 0
        self.ns_of = ns_of  # name -> (kind, node) of everything imported
        self.model = Model(path)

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
        old = self.model.names.get(name)
        if old and not (old[0] == kind == 'interface' and old[1] is None):
            if node is None:
                return  # a forward declaration after the definition
            self.fail(f"'{name}' is already defined", tok)
        if not (old and node is None):
            self.model.names[name] = (kind, node)

    def lookup(self, name):
        return self.model.names.get(name) or self.ns_of.get(name)

    def parse(self):
        while self.peek()[0] != 'eof':
            self.statement(top=True)
        return self.model

    def statement(self, top):
        t = self.peek()
        attrs = self.attributes() if t[1] == '[' else {}
        kw = self.peek()
        word = kw[1]
        if word == 'import' and not attrs:
            self.next()
            while True:
                self.model.imports.append((self.string(), kw))
                if not self.accept(','):
                    break
            self.expect(';')
        elif word == 'importlib':
            self.next(); self.expect('('); self.string(); self.expect(')'); self.expect(';')
        elif word == 'cpp_quote':
            self.next(); self.expect('('); self.model.quotes.append(self.string()); self.expect(')'); self.accept(';')
        elif word == 'cpp_namespace':
            self.next(); self.expect('(')
            ns = self.string()
            if not re.fullmatch(r'[A-Za-z_]\w*(::[A-Za-z_]\w*)*', ns):
                self.fail(f"'{ns}' is not a C++ namespace name", kw)
            self.model.namespace = ns
            self.expect(')'); self.expect(';')
        elif word == 'library':
            self.next()
            name = self.ident()
            # A library's name is only ever its LIBID_ constant: it may be a class's name too.
            self.declare('library ' + name, 'library', True, kw)
            version = attrs.get('version', (None,))[0]
            self.model.items.append(Node(kind='library', name=name, uuid=self.need_uuid(attrs, kw, name),
                                         version=self.library_version(version, kw)))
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
            self.model.items.append(node)
        elif word == 'typedef':
            self.next()
            self.typedef()
        elif word in ('enum', 'struct') and not attrs:
            self.next()
            name = self.ident()
            self.model.items.append(self.enum(name, kw) if word == 'enum' else self.struct(name, kw))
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
            self.model.items.append(node)
        else:
            self.fail(f'expected a declaration but found {self.describe(kw)}', kw)

    # Attributes that are nothing without their value (the others may be flags).
    VALUE_ATTRIBUTES = ('helpstring', 'progid', 'vi_progid')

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
                if not args and t[1] in self.VALUE_ATTRIBUTES:
                    self.fail(f"the attribute '{t[1]}' needs a value", t)
                attrs[t[1]] = tuple(args)
            else:
                self.fail(f'expected an attribute but found {self.describe(t)}', t)
            if self.accept(']'):
                return attrs
            self.expect(',')

    def library_version(self, value, tok):
        """(major, minor) of a library's version attribute; 1.0 when it has none."""
        if value is None:
            return (1, 0)
        text = str(getattr(value, 'v', value))
        m = re.fullmatch(r'(\d+)(?:\.(\d+))?', text)
        if not m:
            self.fail(f"'{text}' is not a library version", tok)
        return (int(m.group(1)), int(m.group(2) or 0))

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
            self.model.items.append(node)
        else:
            typ = self.type_name()
            name = self.ident()
            self.expect(';')
            node = Node(kind='alias', name=name, type=typ)
            self.declare(name, 'alias', node, kw)
            self.model.items.append(node)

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
        self.model.items.append(node)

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
                 ret=ret, where=t, path=self.path, text=attrs.get('helpstring', (None,))[0],
                 local='local' in attrs, ipc='ipc' in attrs)
        if m.ipc and not m.local:
            self.fail(f"[ipc] method '{name}' must be [local]", t)
        if m.local and disp:
            self.fail(f"dispinterface method '{name}' cannot be [local]", t)
        if m.local and (ret.name != 'HRESULT' or ret.stars):
            self.fail(f"[local] method '{name}' must return HRESULT", t)
        if m.local and m.id is not None:
            self.fail(f"[local] method '{name}' has no dispatch id", t)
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
                     default=pattrs['defaultvalue'][0] if pattrs.get('defaultvalue') else None, where=pt,
                     iid_is=self.iid_is(pattrs, pname, typ, pt), size_is=self.size_is(pattrs, pname, pt))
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
            if p.size_is:
                count = next((q for q in m.params if q.name == p.size_is), None)
                if (count is None or count.dir_out or count.type.stars != 0 or
                        self.base_name(count.type.name) not in INTEGER_TYPES):
                    self.fail(f"size_is of '{p.name}' must name an [in] integer parameter of '{name}'", p.where)
            if p.iid_is:
                riid = next((q for q in m.params if q.name == p.iid_is), None)
                if (riid is None or riid.dir_out or riid.type.stars != 0 or
                        self.base_name(riid.type.name) not in IID_TYPES):
                    self.fail(f"iid_is of '{p.name}' must name an [in] REFIID parameter of '{name}'", p.where)
        return m

    def iid_is(self, pattrs, pname, typ, pt):
        """The parameter named by [iid_is(name)], which gives the interface an [out] object
        pointer (IUnknown** or void**) holds; None without the attribute."""
        if 'iid_is' not in pattrs:
            return None
        args = pattrs['iid_is']
        if len(args) != 1 or not getattr(args[0], 'word', False):
            self.fail(f"iid_is of '{pname}' needs the name of a parameter", pt)
        if 'out' not in pattrs or 'in' in pattrs or typ.stars != 2 or typ.name not in ('IUnknown', 'void'):
            self.fail(f"iid_is needs an [out] (not [in, out]) IUnknown** or void** parameter, and '{pname}' is not one", pt)
        return args[0].v

    def size_is(self, pattrs, pname, pt):
        """The parameter named by [size_is(name)], which counts the elements of an array; None
        without the attribute."""
        if 'size_is' not in pattrs:
            return None
        args = pattrs['size_is']
        if len(args) != 1 or not getattr(args[0], 'word', False):
            self.fail(f"size_is of '{pname}' needs the name of a parameter", pt)
        return args[0].v

    def base_name(self, name):
        seen = 0
        while seen < 20:
            found = self.lookup(name)
            if not found or found[0] != 'alias':
                return name
            name, seen = found[1].type.name, seen + 1
        return name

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
        self.model.items.append(node)
