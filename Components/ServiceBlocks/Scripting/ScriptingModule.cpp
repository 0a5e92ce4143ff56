/*
 * Describes this library's single block class to the shared module machinery. The object map
 * supplies its class info, creator and registry script, and BlockModule gives the module macro
 * access to the instance hidden in the unnamed namespace.
 */
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/ServiceBlocks/Scripting/ScriptingBlock.h"

namespace KELvo::Scripting {

namespace {

// The module registers its event source before its classes and removes it after them.
class CScriptingModule final : public CModule {
public:
    using CModule::CModule;

    HRESULT RegisterServer() override
    {
        // A failure here returns before the base call, so no class is registered without its event
        // source.
        const HRESULT hr = RegisterModuleEventSource(Path(), kScriptingSource, 1, 7, 7, false);
        if (Platform::FAILED(hr)) return hr;
        return CModule::RegisterServer();
    }
    HRESULT UnregisterServer() override
    {
        const HRESULT hr = CModule::UnregisterServer();
        UnregisterModuleEventSource(kScriptingSource);
        return hr;
    }
};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_Scripting, BlockCreator<CScripting>, RegistryScript<100>},
};

constinit CScriptingModule g_module(kObjects);

} // namespace

} // namespace KELvo::Scripting

namespace KELvo::ServiceBlocks {

CModule& BlockModule()
{
    return KELvo::Scripting::g_module;
}

} // namespace KELvo::ServiceBlocks

KELVO_MODULE(KELvo::ServiceBlocks::BlockModule())
