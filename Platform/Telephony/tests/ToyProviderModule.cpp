// A provider module for the host's and the client's tests: two lines whose call control
// requests complete at once (a call placed to "bad" fails, one placed to "later" waits to
// be completed by the test, one placed to "quiet" reports no progress), and digit generation that stays open. Built twice: as "ToyProvider.tsp", and with TOY_REFUSE_INSTALL as
// "RefusingProvider.tsp", whose install entry refuses a second instance.
#include "Platform/Telephony/Call.h"
#include "Platform/Telephony/Device.h"

using namespace Platform::Telephony;
using Platform::DWORD;
using Platform::LONG;

namespace {

class ModuleLine : public CTSPILineConnection {
public:
    void Init(CTSPIDevice* device, DWORD deviceId, DWORD position, void* item) override
    {
        CTSPILineConnection::Init(device, deviceId, position, item);
        // The stub media stream provider of the client's tests, when it is registered.
        SetMspClass(Platform::MakeGuid("{7C0D3B52-3E7A-4C55-9A36-2B7E1F0C4D21}"));
        CreateAddress(u"1", u"line", LINEMEDIAMODE_INTERACTIVEVOICE, 1, 1, 1, 1, 1);
    }
    std::span<const RequestMapEntry> GetRequestMap() const override
    {
        static const RequestMapEntry map[] = {
            MapRequest(REQUEST_ANSWER, &ModuleLine::OnAnswer),
            MapRequest(REQUEST_HOLD, &ModuleLine::OnHold),
            MapRequest(REQUEST_UNHOLD, &ModuleLine::OnUnhold),
            MapRequest(REQUEST_MAKECALL, &ModuleLine::OnMakeCall),
            MapRequest(REQUEST_SETCALLDATA, &ModuleLine::OnSetCallData),
            MapRequest(REQUEST_GENERATEDIGITS, &ModuleLine::OnGenerateDigits),
        };
        return map;
    }
    bool Settle(CTSPIRequest* request, DWORD state, DWORD mode)
    {
        if (request->Start()) {
            if (request->Call())
                request->Call()->SetCallState(state, mode);
            CompleteRequest(request, 0);
        }
        return true;
    }
    bool OnAnswer(CTSPIRequest* r, const void*) { return Settle(r, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE); }
    bool OnHold(CTSPIRequest* r, const void*) { return Settle(r, LINECALLSTATE_ONHOLD, 0); }
    bool OnUnhold(CTSPIRequest* r, const void*) { return Settle(r, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE); }
    bool OnMakeCall(CTSPIRequest* request, const void*)
    {
        if (!request->Start())
            return true;
        if (request->Data().digits == u"bad") {
            CompleteRequest(request, static_cast<LONG>(LINEERR_INVALADDRESS));
            return true;
        }
        request->Call()->SetCalledId(LINECALLPARTYID_ADDRESS, request->Data().digits, u"");
        // "quiet" dials as a switch that tells of no progress until the far end answers.
        if (request->Data().digits != u"quiet")
            request->Call()->SetCallState(LINECALLSTATE_DIALING, 0);
        if (request->Data().digits != u"later")
            CompleteRequest(request, 0);
        return true;
    }
    bool OnSetCallData(CTSPIRequest* request, const void*)
    {
        if (request->Start()) {
            request->Call()->SetCallData(request->Data().callData);
            CompleteRequest(request, 0);
        }
        return true;
    }
    bool OnGenerateDigits(CTSPIRequest* request, const void*)
    {
        request->Start();
        return true;
    }
};

RuntimeClass<ModuleLine> moduleLineClass("ModuleLine");

class ModuleProvider : public CServiceProvider {
public:
    ModuleProvider() : CServiceProvider(u"ToyProvider.tsp", u"Toy module provider", 0x00030000)
    {
        SetRuntimeObjects(nullptr, "ModuleLine", nullptr, nullptr, nullptr, nullptr);
    }
    LONG EnumDevices(DWORD, DWORD& numLines, DWORD& numPhones) override
    {
        numLines = 2;
        numPhones = 0;
        return 0;
    }
};

ModuleProvider provider;

} // namespace

extern "C" __attribute__((visibility("default"))) CServiceProvider* TSPI_providerObject()
{
    return &provider;
}

// Makes one more line at run time, as a provider does when its switch reports one.
extern "C" __attribute__((visibility("default"))) int ToyProviderAddLine()
{
    auto devices = provider.Devices();
    return !devices.empty() && devices[0]->CreateLine(nullptr) ? 1 : 0;
}

#ifdef TOY_REFUSE_INSTALL
extern "C" __attribute__((visibility("default"))) LONG TUISPI_providerInstall(void*, void*, DWORD)
{
    return static_cast<LONG>(LINEERR_NOMULTIPLEINSTANCE);
}
#endif
