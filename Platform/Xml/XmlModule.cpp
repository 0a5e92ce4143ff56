// The library as a module of the object model: the two document classes, created by class
// once the library is registered.
#include "Platform/Com/Module.h"
#include "Platform/Xml/Objects.h"

namespace Platform::Xml {

namespace {

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_DOMDocument, CreateDocumentObject},
    {&ClassInfo_FreeThreadedDOMDocument, CreateDocumentObject},
};

constinit ComModule g_module(kObjects);

} // namespace

ServerLockSink& ModuleLocks() { return g_module; }

} // namespace Platform::Xml

KELVO_COM_MODULE(Platform::Xml::g_module)
