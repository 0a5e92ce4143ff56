// A module as the server's components are built: an object map, the four entry
// points, and objects that hold server locks while they live.
#include "Platform/Com/tests/TestGreeter.h"

namespace {

using namespace ComTest;

extern Platform::ComModule g_module;

const Platform::ObjectMapEntry kObjects[] = {
    {&ClassInfo_Greeter,
     [](Platform::IUnknown* outer, Platform::REFIID riid, void** ppv) {
         return CGreeter::CreateInstance(outer, riid, ppv, &g_module);
     }},
    {&ClassInfo_Counter,
     [](Platform::IUnknown* outer, Platform::REFIID riid, void** ppv) {
         return CCounter::CreateInstance(outer, riid, ppv, &g_module);
     },
     Platform::FactoryKind::Singleton},
};

Platform::ComModule g_module(kObjects);

} // namespace

KELVO_COM_MODULE(g_module)
