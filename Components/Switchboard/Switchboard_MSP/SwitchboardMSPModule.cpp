// The Switchboard_MSP module: the MSP address the telephony client makes for the addresses of
// virtual PBX lines (only aggregated) and the stream class the MSP calls make (never
// aggregated). The stream counters are mapped when the module loads, before any of its
// objects exists.
// Every object of the module holds a lock on its library while it lives, so that the
// manager's unload of idle modules never takes the code from under an object the telephony
// client still holds. The lock keeps the library only, not the process: the objects live
// inside the telephony client's addresses and calls, whose holders keep the process.
#include "Components/Common/Module/Module.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Switchboard/Switchboard_MSP/Address.h"
#include "Components/Switchboard/Switchboard_MSP/MspCounters.h"
#include "Components/Switchboard/Switchboard_MSP/Stream.h"

namespace KELvo::Msp {

namespace {

class CSwitchboardMspModule final : public CModule {
public:
    constexpr explicit CSwitchboardMspModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    void Init() override
    {
        CModule::Init();
        SetLockingModule(&libraryLock_);
        MspCounters();
    }

    void Term() override
    {
        SetLockingModule(nullptr);
        CModule::Term();
    }

private:
    struct LibraryLock final : Platform::ServerLockSink {
        constexpr explicit LibraryLock(CSwitchboardMspModule& module) : module_(module) {}
        long Lock() override { return module_.LockLibrary(); }
        long Unlock() override { return module_.UnlockLibrary(); }
        CSwitchboardMspModule& module_;
    };
    LibraryLock libraryLock_{*this};
};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_SwitchboardMSP, &CSwitchboardAddress::Create, RegistryScript<102>},
    {&ClassInfo_SwitchboardMSPStream, Platform::CreatorOf<CSwitchboardStream>, RegistryScript<103>},
};

constinit CSwitchboardMspModule g_module(kObjects);

} // namespace

} // namespace KELvo::Msp

KELVO_MODULE(KELvo::Msp::g_module)
