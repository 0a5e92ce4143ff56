"""Writes X.cpp: the dispatch table of every interface of one file that derives from
IDispatch, with a thunk per member that converts the late-bound arguments."""
from ..errors import IdlError
from ..known_types import BUILTIN
from .cxx import CxxWriter, u16

# Variant accessors for the automation types passed by value.
ACCESSOR = {'VT_I4': 'I4', 'VT_UI4': 'UI4', 'VT_I2': 'I2', 'VT_UI2': 'UI2', 'VT_I1': 'I1', 'VT_UI1': 'UI1',
            'VT_I8': 'I8', 'VT_UI8': 'UI8', 'VT_R4': 'R4', 'VT_R8': 'R8', 'VT_DATE': 'Dt', 'VT_BSTR': 'Str',
            'VT_BOOL': 'Bool', 'VT_ERROR': 'Scode'}


class DispatchTableWriter(CxxWriter):
    def write(self):
        out = []
        w = out.append
        w(self.banner())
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
            if retval and self.iid_is(retval):
                ret_vt = 'VT_UNKNOWN'
            elif retval and (ret_vt is None or retval.type.stars != 1 + (ret_vt in ('VT_DISPATCH', 'VT_UNKNOWN'))):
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
        # An interface whose members are still to come has an empty table (C++ has no
        # array of length 0).
        members = f'{it.name}_members' if entries else '{}'
        if entries:
            w(f'const ::Platform::DispMember {it.name}_members[] = {{')
            for e in entries:
                w(e)
            w('};')
        w('')
        w('} // namespace')
        w('')
        w(f'const ::Platform::DispTable& DispTableOf({it.name}*)')
        w('{')
        w(f'    static const ::Platform::DispTable table{{{it.name}::iid, {members}}};')
        w('    return table;')
        w('}')
        w('')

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
                if getattr(meth, 'local', False):
                    continue  # not late-bound; takes no id, so the others keep theirs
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

    @staticmethod
    def dispid(v):
        return '0x%X' % v if v >= 0x10000 else str(v)

    def param_entry(self, it, meth, p):
        base, vt = self.base_type(p.type)
        if self.iid_is(p):
            # The object travels as the interface asked for, held by a VT_UNKNOWN.
            base, vt = '::Platform::IUnknown', 'VT_UNKNOWN'
        elif p.dir_in and not p.dir_out and self.is_iid(p.type):
            # An interface identifier comes as its registry-form text.
            vt = 'VT_BSTR'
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
        local = f'out{i}' if i >= 0 else 'result'
        target = f'c.SetOut({i}, ' if i >= 0 else 'c.SetResult('
        if self.iid_is(p):
            # A pointer to the interface asked for is a pointer to its IUnknown as well.
            w(f'    {base}* {local} = nullptr;')
            after.append(f'{target}::Platform::TakeObject(static_cast<::Platform::IUnknown*>({local})));')
            return '&' + local
        if not p.dir_out and self.is_iid(p.type):
            return f'c.Guid({i})'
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
