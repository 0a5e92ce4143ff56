"""Writes X.h: the interfaces, IIDs, enums, records, constants, categories and class
information of one file."""
from ..errors import IdlError
from ..known_types import BUILTIN, STRING_TYPES
from .cxx import CxxWriter, help_text, u16


class HeaderWriter(CxxWriter):
    def write(self):
        m, out = self.m, []
        w = out.append
        w(self.banner())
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
        for imp, _, _ in m.deps:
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
            if getattr(meth, 'local', False):
                # An implementation that lacks it answers E_NOTIMPL: adding a [local] member
                # to an interface breaks none of its implementations.
                unnamed = ', '.join(f'{self.param_type(p)} /*{p.name}*/' for p in meth.params)
                w(f'    virtual {self.ret_type(meth.ret)} {self.cpp_name(meth)}({unnamed}) '
                  f'{{ return ::Platform::E_NOTIMPL; }}')
                continue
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
