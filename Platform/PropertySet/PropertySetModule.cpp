// The library as a module of the object model: its one class, created by class identifier
// once the library is registered.
#include "Platform/Com/Module.h"
#include "Platform/PropertySet/PersistentPropertySet.h"

namespace Platform::PropertySet {

namespace {

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_PersistentPropertySet, CreatePersistentPropertySet},
};

constinit ComModule g_module(kObjects);

} // namespace

ServerLockSink& ModuleLocks() { return g_module; }

} // namespace Platform::PropertySet

KELVO_COM_MODULE(Platform::PropertySet::g_module)
