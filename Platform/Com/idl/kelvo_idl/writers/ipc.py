"""Writes X_ipc.h and X_ipc.cpp: what calls on the interfaces of one file need to cross
processes (Platform/Ipc). X_ipc.h holds how each record travels; X_ipc.cpp holds per
interface a typed proxy (a class that writes each call's values into a frame and reads
the reply's) and a stub (a function that reads a call's values, calls the object and
writes the [out] values), and enters both into the channel's table of interfaces.

An [out, iid_is(riid)] IUnknown** or void** crosses as a reference to the interface riid
names; an [out, size_is(n)] array (an enumerator's items) as all n of its elements.

An [in, size_is(n)] array of interfaces (an event's lines) crosses as n references.

A [local] method (but one also marked [ipc]), and one whose parameters cannot cross (raw pointers, strings returned
as raw memory, interfaces of interfaces, [in] arrays of values), keeps its place in the numbering; its
proxy answers E_NOTIMPL without sending anything, and its stub has no entry, so a peer that
calls it anyway gets RPC_S_PROCNUM_OUT_OF_RANGE and the object is never called."""
import re

from ..known_types import BUILTIN, STRING_TYPES
from ..model import Node
from .cxx import CxxWriter

NS = '::Platform::Ipc::'


class IpcWriter(CxxWriter):
    def qual(self, name):
        # The records' code lives in the channel's namespace: every name is spelled in full.
        if name in self.m.names and name not in BUILTIN:
            return f'::{self.m.namespace}::{name}' if self.m.namespace else f'::{name}'
        return super().qual(name)

    # ---- what can cross -------------------------------------------------------------

    def root_builtin(self, name):
        seen = 0
        while name and name not in BUILTIN and seen < 50:
            f = self.find(name)
            name = f[1].base if f and f[1] else None
            seen += 1
        return name

    def callable_interface(self, it):
        return it.kind == 'interface' and not it.disp and self.root_builtin(it.name) in ('IUnknown', 'IDispatch')

    def record_ok(self, name, seen=None):
        seen = set() if seen is None else seen
        if name in seen:
            return False
        seen.add(name)
        _, f = self.resolve(name)
        if not f or f[0] != 'struct':
            return False
        for fld in f[1].fields:
            if self.field_kind(fld.type, seen) is None:
                return False
        return True

    def field_kind(self, t, seen=None):
        """'value', 'enum', 'record' or 'object' for a field or value type; None when it cannot cross."""
        name, f = self.resolve(t.name)
        if self.is_interface(name):
            return 'object' if t.stars == 1 else None
        if t.stars != 0 or name == 'void' or (name in STRING_TYPES and name != 'BSTR'):
            return None
        if f and f[0] == 'enum':
            return 'enum'
        if f and f[0] == 'struct':
            return 'record' if self.record_ok(name, set(seen or ())) else None
        try:
            self.base_type(t)
        except Exception:
            return None
        return 'value'

    def param_kind(self, p):
        name, f = self.resolve(p.type.name)
        s = p.type.stars
        if self.iid_is(p):
            return 'obj_iid_out', None
        if getattr(p, 'size_is', None):
            # Interfaces the caller hands over (the lines of an event): each crosses as a
            # reference, and the callee gets as many as the count names.
            if not p.dir_out:
                return ('obj_array_in', None) if self.is_interface(name) and s == 2 else (None, None)
            # An array the callee fills (an enumerator's Next): the elements travel back.
            if p.dir_in:
                return None, None
            if self.is_interface(name):
                return ('obj_array_out', None) if s == 2 else (None, None)
            inner = self.field_kind(Node(name=p.type.name, stars=0, where=p.type.where))
            return ('val_array_out', inner) if s == 1 and inner not in (None, 'object') else (None, None)
        if self.is_interface(name):
            if not p.dir_out and s == 1:
                return 'obj_in', None
            if p.dir_out and s == 2:
                return ('obj_inout' if p.dir_in else 'obj_out'), None
            return None, None
        if name in STRING_TYPES and name != 'BSTR':
            return ('str_in', None) if not p.dir_out and s == 0 and name in ('LPCWSTR', 'LPCOLESTR') else (None, None)
        inner = self.field_kind(Node(name=p.type.name, stars=0, where=p.type.where))
        if inner is None or inner == 'object':
            return None, None
        if not p.dir_out:
            return ('val_in' if s == 0 else 'ptr_in' if s == 1 else None), inner
        if s == 1:
            return ('val_inout' if p.dir_in else 'val_out'), inner
        return None, None

    def method_ok(self, meth):
        if getattr(meth, 'local', False) and not getattr(meth, 'ipc', False):
            return False
        return meth.ret.name == 'HRESULT' and meth.ret.stars == 0 and all(self.param_kind(p)[0] for p in meth.params)

    def chain(self, it):
        nodes, name = [], it.name
        while name and name not in BUILTIN:
            node = self.find(name)[1]
            nodes.insert(0, node)
            name = node.base
        return nodes

    def methods(self, it):
        return [m for node in self.chain(it) for m in node.methods]

    # ---- spelling -------------------------------------------------------------------

    def value_type(self, t):
        return self.base_type(Node(name=t.name, stars=0, where=t.where))[0]

    @staticmethod
    def put(expr, inner, w='w_'):
        if inner == 'enum':
            expr = f'static_cast<std::int32_t>({expr})'
        return f'{NS}Put({w}, {expr});'

    def get(self, target, inner, t, r='r_'):
        if inner == 'enum':
            return f'{{ std::int32_t v_{{}}; {NS}Get({r}, v_); {target} = static_cast<{self.value_type(t)}>(v_); }}'
        return f'{NS}Get({r}, {target});'

    # ---- X_ipc.h --------------------------------------------------------------------

    def write_header(self):
        out = []
        w = out.append
        w(self.banner())
        w('// How the records of the file travel between processes (Platform/Ipc/Marshal.h).')
        w('#pragma once')
        w(f'#include "{self.rel}.h"')
        for imp, _, _ in self.m.deps:
            w(f'#include "{imp[:-2]}_ipc.h"')
        w('#include "Platform/Ipc/Marshal.h"')
        w('')
        w('namespace Platform::Ipc {')
        w('')
        for it in self.m.items:
            if it.kind == 'struct' and self.record_ok(it.name):
                self.record(it, w)
        w('} // namespace Platform::Ipc')
        return '\n'.join(out) + '\n'

    def record(self, it, w):
        q = self.qual(it.name)
        for fn, ref, step in (('Put', 'Writer& w', 'put'), ('Get', 'Reader& r', 'get')):
            const = 'const ' if fn == 'Put' else ''
            w(f'inline void {fn}({ref}, {const}{q}& v)')
            w('{')
            for fld in it.fields:
                inner = self.field_kind(fld.type)
                target = 'e' if fld.dim else f'v.{fld.name}'
                if inner == 'object':
                    inner = 'value'  # a ComPtr field: the Put/Get of ComPtr
                line = self.put(target, inner, 'w') if step == 'put' else self.get(target, inner, fld.type, 'r')
                if fld.dim:
                    w(f'    for ({const}auto& e : v.{fld.name})')
                    w(f'        {line}')
                else:
                    w(f'    {line}')
            w('}')
        w('')

    # ---- X_ipc.cpp ------------------------------------------------------------------

    def write_source(self):
        out = []
        w = out.append
        w(self.banner())
        w('// Proxies and stubs of the interfaces of the file, for calls between processes.')
        w(f'#include "{self.rel}_ipc.h"')
        w('#include "Platform/Ipc/Proxy.h"')
        w('')
        if self.m.namespace:
            w(f'namespace {self.m.namespace} {{')
        w('namespace {')
        w('')
        for it in self.m.items:
            if self.callable_interface(it):
                self.proxy(it, w)
                self.stub(it, w)
        w('} // namespace')
        if self.m.namespace:
            w(f'}} // namespace {self.m.namespace}')
        w('')
        w('// Named by kelvo_idl_ipc(), so a program linking a static library that holds this')
        w('// file loads it, and with it the registrations above.')
        anchor = re.sub(r'[^A-Za-z0-9_]', '_', 'kelvo_ipc_' + self.rel)
        w(f'extern "C" {{ extern const char {anchor}; }}')
        w(f'[[gnu::used]] const char {anchor} = 0;')
        return '\n'.join(out) + '\n'

    def proxy(self, it, w):
        w(f'class {it.name}IpcProxy final : public {NS}InterfaceProxy<{it.name}> {{')
        w('public:')
        w('    using InterfaceProxy::InterfaceProxy;')
        for k, meth in enumerate(self.methods(it)):
            ret = self.ret_type(meth.ret)
            w(f'    {ret} {self.cpp_name(meth)}({self.signature(meth)}) override')
            w('    {')
            if not self.method_ok(meth):
                w('        // Not callable from another process.' if getattr(meth, 'local', False) else
                  '        // Its parameters cannot cross processes.')
                for p in meth.params:
                    w(f'        (void){p.name};')
                w(f'        return {"::Platform::E_NOTIMPL" if ret == "::Platform::HRESULT" else ret + "{}"};')
                w('    }')
                continue
            ins, outs = [], []
            for p in meth.params:
                kind, inner = self.param_kind(p)
                n = p.name
                if kind in ('val_in', 'str_in'):
                    ins.append(self.put(n, inner))
                elif kind == 'obj_in':
                    ins.append(self.put(n, None))
                elif kind == 'obj_array_in':
                    count = f'static_cast<std::uint32_t>({p.size_is})'
                    w(f'        if ({n} && static_cast<std::uint64_t>({p.size_is}) > {NS}kMaxArrayElements) '
                      f'return ::Platform::E_INVALIDARG;')
                    ins.append(f'{NS}Put(w_, {n} != nullptr);')
                    ins.append(f'if ({n}) {{ {NS}Put(w_, {count}); '
                               f'for (std::uint32_t i_ = 0; i_ < {count}; ++i_) {NS}Put(w_, {n}[i_]); }}')
                elif kind == 'ptr_in':
                    ins.append(f'{NS}Put(w_, {n} != nullptr);')
                    ins.append(f'if ({n}) {self.put("*" + n, inner)}')
                elif kind in ('val_out', 'obj_out'):
                    ins.append(f'{NS}Put(w_, {n} != nullptr);')
                    if kind == 'obj_out':
                        w(f'        if ({n}) *{n} = nullptr;')
                    outs.append(f'if ({n}) {self.get("*" + n, inner, p.type)}')
                elif kind == 'val_inout':
                    ins.append(f'{NS}Put(w_, {n} != nullptr);')
                    ins.append(f'if ({n}) {self.put("*" + n, inner)}')
                    outs.append(f'if ({n}) {self.get("*" + n, inner, p.type)}')
                elif kind == 'obj_inout':
                    ins.append(f'{NS}Put(w_, {n} != nullptr);')
                    ins.append(f'if ({n}) {NS}Put(w_, *{n});')
                    outs.append(f'if ({n}) {{ if (*{n}) (*{n})->Release(); {NS}Get(r_, *{n}); }}')
                elif kind in ('obj_array_out', 'val_array_out'):
                    count = f'static_cast<std::uint32_t>({p.size_is})'
                    if kind == 'obj_array_out':
                        # A count the stub refuses leaves the caller's array as it was.
                        w(f'        if ({n} && static_cast<std::uint64_t>({p.size_is}) <= {NS}kMaxArrayElements)')
                        w(f'            for (std::uint32_t i_ = 0; i_ < {count}; ++i_) {n}[i_] = nullptr;')
                    ins.append(f'{NS}Put(w_, {n} != nullptr);')
                    outs.append(f'if ({n}) {{ std::uint32_t k_{{}}; {NS}Get(r_, k_); '
                                f'if (k_ != {count}) throw {NS}MalformedFrame("an array of another size came back"); '
                                f'for (std::uint32_t i_ = 0; i_ < k_; ++i_) {self.get(n + "[i_]", inner, p.type)} }}')
                elif kind == 'obj_iid_out':
                    # The reference comes as the interface the caller named; a process that
                    # cannot call that interface gets E_NOINTERFACE, as a failed query would.
                    riid = p.iid_is
                    w(f'        if ({n}) *{n} = nullptr;')
                    ins.append(f'{NS}Put(w_, {n} != nullptr);')
                    outs.append(f'if ({n}) read_ = {NS}GetObjectAs(r_, {riid}, reinterpret_cast<void**>({n}));')
            iid_outs = [p for p in meth.params if self.param_kind(p)[0] == 'obj_iid_out']
            if iid_outs:
                w('        ::Platform::HRESULT read_ = ::Platform::S_OK;')
            w(f'        {"::Platform::HRESULT hr_ = " if iid_outs else "return "}Call({k},')
            w(f'            [&]([[maybe_unused]] {NS}Writer& w_) {{')
            for line in ins:
                w(f'                {line}')
            w('            },')
            w(f'            [&]([[maybe_unused]] {NS}Reader& r_) {{')
            for line in outs:
                w(f'                {line}')
            w('            });')
            if iid_outs:
                w('        return ::Platform::SUCCEEDED(hr_) && ::Platform::FAILED(read_) ? read_ : hr_;')
            w('    }')
        w('};')
        w('')

    def stub(self, it, w):
        w(f'::Platform::HRESULT {it.name}IpcStub(::Platform::IUnknown* object_, std::uint32_t method_, '
          f'[[maybe_unused]] {NS}Reader& r_, [[maybe_unused]] {NS}Writer& w_)')
        w('{')
        w(f'    [[maybe_unused]] auto* self_ = static_cast<{it.name}*>(object_);')
        callable_methods = [(k, m) for k, m in enumerate(self.methods(it)) if self.method_ok(m)]
        if callable_methods:
            w('    switch (method_) {')
        for k, meth in callable_methods:
            w(f'    case {k}: {{')
            args, after, arrays, given = [], [], [], []
            for p in meth.params:
                kind, inner = self.param_kind(p)
                n, has = p.name, f'has_{p.name}_'
                if kind == 'obj_in':
                    iface = self.qual(self.resolve(p.type.name)[0])
                    w(f'        ::Platform::ComPtr<{iface}> {n};')
                    w(f'        {NS}Get(r_, {n});')
                    args.append(f'{n}.Get()')
                    continue
                if kind == 'obj_array_in':
                    iface = self.qual(self.resolve(p.type.name)[0])
                    w(f'        bool {has}{{}};')
                    w(f'        {NS}Get(r_, {has});')
                    w(f'        std::vector<::Platform::ComPtr<{iface}>> own_{n};')
                    w(f'        if ({has}) {{')
                    w(f'            std::uint32_t k_{{}};')
                    w(f'            {NS}Get(r_, k_);')
                    w(f'            if (k_ > {NS}kMaxArrayElements) throw {NS}MalformedFrame("an array too long to take");')
                    w(f'            own_{n}.resize(k_);')
                    w(f'            for (auto& e_ : own_{n}) {NS}Get(r_, e_);')
                    w('        }')
                    w(f'        std::vector<{iface}*> {n};')
                    w(f'        for (const auto& e_ : own_{n}) {n}.push_back(e_.Get());')
                    args.append(f'{has} ? {n}.data() : nullptr')
                    given.append((n, has, p.size_is))
                    continue
                if kind in ('obj_array_out', 'val_array_out'):
                    # Sized once every value is read; the callee writes at most that many.
                    w(f'        bool {has}{{}};')
                    w(f'        {NS}Get(r_, {has});')
                    elem = (self.base_type(p.type)[0] + '*') if kind == 'obj_array_out' else self.value_type(p.type)
                    arrays.append((n, has, p.size_is, elem))
                    args.append(f'{has} ? {n}.data() : nullptr')
                    after.append(('array_obj' if kind == 'obj_array_out' else 'array_val', n, inner, has))
                    continue
                if kind == 'obj_iid_out':
                    w(f'        bool {has}{{}};')
                    w(f'        {NS}Get(r_, {has});')
                    w(f'        {self.base_type(p.type)[0]}* {n} = nullptr;')
                    args.append(f'{has} ? &{n} : nullptr')
                    after.append(('iid', n, p.iid_is, has))
                    continue
                if kind in ('obj_out', 'obj_inout'):
                    iface = self.qual(self.resolve(p.type.name)[0])
                    w(f'        bool {has}{{}};')
                    w(f'        {NS}Get(r_, {has});')
                    w(f'        {iface}* {n} = nullptr;')
                    if kind == 'obj_inout':
                        w(f'        if ({has}) {NS}Get(r_, {n});')
                    args.append(f'{has} ? &{n} : nullptr')
                    after.append(('obj', n, iface, has))
                    continue
                if kind == 'str_in':
                    w(f'        ::Platform::Bstr {n};')
                    w(f'        {NS}Get(r_, {n});')
                    args.append(f'{n}.IsNull() ? nullptr : {n}.Str().c_str()')
                    continue
                vt = self.value_type(p.type)
                if kind == 'val_in':
                    w(f'        {vt} {n}{{}};')
                    w(f'        {self.get(n, inner, p.type)}')
                    args.append(n)
                    continue
                w(f'        bool {has}{{}};')
                w(f'        {NS}Get(r_, {has});')
                w(f'        {vt} {n}{{}};')
                if kind in ('ptr_in', 'val_inout'):
                    w(f'        if ({has}) {self.get(n, inner, p.type)}')
                args.append(f'{has} ? &{n} : nullptr')
                if kind != 'ptr_in':
                    after.append(('val', n, inner, has))
            w('        r_.End();')
            for n, has, size in given:
                # The callee reads as many elements as the count says: no more came than that.
                w(f'        if ({has} && {n}.size() != static_cast<std::size_t>({size})) return ::Platform::E_INVALIDARG;')
            for n, has, size, elem in arrays:
                # More elements than any caller asks for at once is no request to allocate for.
                w(f'        if ({has} && static_cast<std::uint64_t>({size}) > {NS}kMaxArrayElements) '
                  f'return ::Platform::E_INVALIDARG;')
                w(f'        std::vector<{elem}> {n}({has} ? static_cast<std::size_t>({size}) : 0);')
            w(f'        ::Platform::HRESULT hr_ = self_->{self.cpp_name(meth)}({", ".join(args)});')
            for kind, n, x, has in after:
                if kind == 'obj':
                    # The stub owns what the object handed out, whatever happens next.
                    w(f'        auto own_{n} = ::Platform::ComPtr<{x}>::Attach({n});')
                elif kind == 'iid':
                    w(f'        auto own_{n} = ::Platform::ComPtr<::Platform::IUnknown>::Attach('
                      f'static_cast<::Platform::IUnknown*>({n}));')
                elif kind == 'array_obj':
                    w(f'        std::vector<::Platform::ComPtr<::Platform::IUnknown>> own_{n};')
                    w(f'        for (auto* e_ : {n}) own_{n}.push_back(::Platform::ComPtr<::Platform::IUnknown>::Attach(e_));')
            if after:
                w('        if (::Platform::SUCCEEDED(hr_)) {')
                for kind, n, x, has in after:
                    if kind == 'obj':
                        w(f'            if ({has}) {NS}Put(w_, own_{n});')
                    elif kind == 'iid':
                        w(f'            if ({has}) {NS}PutObject(w_, own_{n}.Get(), {x});')
                    elif kind in ('array_obj', 'array_val'):
                        w(f'            if ({has}) {{')
                        w(f'                {NS}Put(w_, static_cast<std::uint32_t>({n}.size()));')
                        w(f'                for (const auto& e_ : {n}) {self.put("e_", x)}')
                        w('            }')
                    else:
                        w(f'            if ({has}) {self.put(n, x)}')
                w('        }')
            w('        return hr_;')
            w('    }')
        if callable_methods:
            w('    }')
        w(f'    return {NS}RPC_S_PROCNUM_OUT_OF_RANGE;')
        w('}')
        w('')
        dispatch = 'true' if self.derives_dispatch(it.name) else 'false'
        w(f'const {NS}InterfaceMarshaller {it.name}_ipc{{{it.name}::iid, '
          f'[]({NS}RemoteObject& owner) -> {NS}ProxyBase* {{ return new {it.name}IpcProxy(owner); }}, '
          f'&{it.name}IpcStub, {dispatch}}};')
        w(f'const {NS}InterfaceRegistration {it.name}_ipc_registration{{{it.name}_ipc}};')
        w('')
