"""How the model's names, types and values are spelled in C++: what every writer
shares."""
from ..errors import IdlError
from ..known_types import BUILTIN, BY_REF, IID_TYPES, VT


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


class CxxWriter:
    """The base of the writers of one file's outputs; rel is its path below the source
    root, without .idl."""

    def __init__(self, model, rel):
        self.m, self.known, self.rel = model, model.known, rel  # known: name -> (kind, node, namespace)

    def banner(self):
        return f'// Generated from {self.rel}.idl by kelvo_idl.py. Do not edit.'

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

    @staticmethod
    def iid_is(p):
        """The parameter that names the interface of an [out, iid_is(...)] object pointer."""
        return getattr(p, 'iid_is', None)

    def is_iid(self, t):
        """An interface identifier passed by value (REFIID, IID, GUID, CLSID)."""
        return t.stars == 0 and self.resolve(t.name)[0] in IID_TYPES

    def dispatchable(self, it):
        return it.kind == 'interface' and self.derives_dispatch(it.name)
