// The module's one class, XMLLoader, and the module it belongs to.
#pragma once
#include "Components/Patches/Msxml3/KELvoXMLLoader.h"

#include "Platform/Com/ClassFactory.h"

namespace KELvo::DomFactory {

// The class's creator (aggregation allowed).
Platform::HRESULT CreateXMLLoader(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);
// The module, on which every loader holds a server lock while it lives.
Platform::ServerLockSink& ModuleLocks();

} // namespace KELvo::DomFactory
