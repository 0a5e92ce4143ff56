"""Writes X_proxy.h: per interface of one file a forwarding proxy, which calls a target
object that can be replaced at run time; and X_forwarders.cpp, which enters each of them
into the process's table of forwarders while its library is loaded."""
import re

from ..known_types import BUILTIN
from .cxx import u16, CxxWriter


class ForwardingProxyWriter(CxxWriter):
    def write(self):
        out = []
        w = out.append
        w(self.banner())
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

    def write_registrations(self):
        out = []
        w = out.append
        w(self.banner())
        w('// Every forwarder of the file, in the process\'s table of forwarders while this')
        w('// library or program is loaded (see Platform/Com/idl/support/ForwarderTable.h).')
        w(f'#include "{self.rel}_proxy.h"')
        w('#include "Platform/Com/idl/support/ForwarderTable.h"')
        if any(it.kind == 'library' for it in self.m.items):
            w('#include "Platform/Com/TypeLibConstants.h"')
        if self.described_classes():
            w('#include "Platform/Com/ClassDescription.h"')
        w('')
        w('namespace {')
        w('')
        for it in self.m.items:
            if it.kind == 'interface' and not it.disp:
                name = f'::{self.m.namespace}::{it.name}' if self.m.namespace else f'::{it.name}'
                w(f'const ::Platform::ForwarderRegistration {it.name}_forwarder{{')
                w(f'    {name}::iid, &::Platform::MakeAggregatedForwarder<{name}, {name}Forwarder>}};')
        self.constant_registrations(w)
        self.class_descriptions(w)
        w('')
        w('} // namespace')
        w('')
        w('// Named by kelvo_idl(), so a program or library linking a static library that holds')
        w('// this file loads it, and with it the registrations above. Hidden: every shared')
        w('// library linking that static library has its own.')
        anchor = re.sub(r'[^A-Za-z0-9_]', '_', 'kelvo_forwarders_' + self.rel)
        w(f'extern "C" {{ extern const char {anchor}; }}')
        w(f'[[gnu::used, gnu::visibility("hidden")]] const char {anchor} = 0;')
        return '\n'.join(out) + '\n'

    def constant_registrations(self, w):
        """The constants and enumerators of the file, registered under each library it declares,
        for script engines that are given the library."""
        libraries = [it for it in self.m.items if it.kind == 'library']
        if not libraries:
            return
        entries = []
        for it in self.m.items:
            if it.kind == 'const' and isinstance(it.value.v, (int, str)):
                v = it.value.v
                entries.append(f'{{{u16(it.name)}, {u16(v)}, 0}}' if isinstance(v, str)
                               else f'{{{u16(it.name)}, nullptr, {v}LL}}')
            elif it.kind == 'enum':
                for m in it.members:
                    entries.append(f'{{{u16(m.name)}, nullptr, {m.value.v}LL}}')
        w('')
        if not entries:
            entries.append('{u"", nullptr, 0}')
            count = '0'
        else:
            count = str(len(entries))
        w(f'const ::Platform::TypeLibConstant kTypeLibConstants[] = {{')
        for e in entries:
            w(f'    {e},')
        w('};')
        for lib in libraries:
            major, minor = lib.version
            w(f'const ::Platform::TypeLibConstantsRegistration {lib.name}_constants{{')
            w(f'    ::Platform::MakeGuid("{{{lib.uuid}}}"), {major}, {minor},')
            w(f'    std::span<const ::Platform::TypeLibConstant>(kTypeLibConstants, {count})}};')

    def described_classes(self):
        return [it for it in self.m.items if it.kind == 'coclass' and it.source]

    def class_descriptions(self, w):
        """Every class with a default source interface described for IProvideClassInfo: its
        default interface and its source interface, each with its members' ids and names."""
        for it in self.described_classes():
            types = []
            for name, flags in ((it.default, 'IMPLTYPEFLAG_FDEFAULT'),
                                (it.source, 'IMPLTYPEFLAG_FDEFAULT | ::Platform::IMPLTYPEFLAG_FSOURCE')):
                if not name:
                    continue
                node = self.find(name)[1]
                members, seen = [], set()
                for meth in node.methods:
                    # Members numbered by the tools have no id of their own here; events
                    # always carry theirs.
                    if meth.id is None or getattr(meth, 'local', False) or meth.id in seen:
                        continue
                    seen.add(meth.id)
                    members.append(f'{{{meth.id}, {u16(meth.name)}}}')
                array = f'{it.name}_{name}_members'
                if members:
                    w(f'const ::Platform::DescribedMember {array}[] = {{{", ".join(members)}}};')
                span = f'std::span<const ::Platform::DescribedMember>({array})' if members else '{}'
                types.append(f'{{::Platform::MakeGuid("{{{node.uuid}}}"), {u16(name)}, ::Platform::{flags}, {span}}}')
            w(f'const ::Platform::DescribedType {it.name}_types[] = {{')
            for t in types:
                w(f'    {t},')
            w('};')
            clsid = f'::{self.m.namespace}::CLSID_{it.name}' if self.m.namespace else f'::CLSID_{it.name}'
            w(f'const ::Platform::ClassDescriptionRegistration {it.name}_description{{{clsid}, {u16(it.name)}, {it.name}_types}};')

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
                # A value of the return type: a pointer type cannot be written T*{}.
                fail = 'Disconnected()' if meth.ret.name == 'HRESULT' and meth.ret.stars == 0 else (
                    'nullptr' if meth.ret.stars else f'{ret}{{}}')
                w(f'    {ret} {self.cpp_name(meth)}({self.signature(meth)}) override')
                w(f'    {{')
                w(f'        auto target_ = Target();')
                w(f'        return target_ ? target_->{self.cpp_name(meth)}({args}) : {fail};')
                w(f'    }}')
        w('};')
        w('')
