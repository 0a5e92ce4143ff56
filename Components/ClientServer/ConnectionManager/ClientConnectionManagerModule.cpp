// The ClientConnectionManager module: the manager the consoles create to reach their server.
#include "Components/ClientServer/ConnectionManager/ConnectionManager.h"
#include "Components/ClientServer/ConnectionManager/SelectServerDialog.h"
#include "Components/Common/Module/Module.h"

namespace KELvo::Connections {

namespace {

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_ClientConnectionManager, Platform::CreatorOf<CClientConnectionManager>, RegistryScript<100>},
};

class CClientConnectionManagerModule : public CModule {
public:
    using CModule::CModule;
    void Init() override
    {
        CModule::Init();
        InstallSelectServerDialog();
    }
    void Term() override
    {
        SetServerChooser(nullptr);
        CModule::Term();
    }
};

constinit CClientConnectionManagerModule g_module(kObjects);

} // namespace

} // namespace KELvo::Connections

KELVO_MODULE(KELvo::Connections::g_module)
