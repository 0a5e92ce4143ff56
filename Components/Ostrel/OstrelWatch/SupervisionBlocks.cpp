#include "Components/Ostrel/OstrelWatch/SupervisionBlocks.h"

#include "Components/Loom/Loom.h"
#include "Components/Ostrel/OstrelWatch/OstrelWatch.h"
#include "Components/Ostrel/OstrelWatch/RecordingFiles.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/PropertySet/PropertySet.h"
#include "Platform/Registry/Key.h"

namespace KELvo::Ostrel {

namespace PS = Platform::PropertySet;
namespace Reg = Platform::Registry;

namespace {

constexpr Platform::DWORD kAnyServer = 23;
constexpr Platform::CLSID kContextObjectClass = Platform::MakeGuid("{40E4E713-0222-11D3-9601-00000101371B}");

ComPtr<Platform::IClassFactory> ClassObject(const Platform::CLSID& clsid)
{
    ComPtr<Platform::IClassFactory> factory;
    Check(Platform::CoGetClassObject(clsid, kAnyServer, nullptr, Platform::IID_IClassFactory, factory.PutVoid()));
    return factory;
}

// A 32-bit parameter of the mark. A name never set reads as empty from the session's bags,
// so empty counts as missing, as for every block's required parameter; missing or not
// convertible is the block's failure naming it.
std::int32_t ReadMarkParam(Platform::IDispatch* params, const char16_t* name)
{
    Variant value, converted;
    if (FetchParam(params, name, value) >= 0 && !value.IsEmpty() &&
        Platform::ChangeType(converted, value, Platform::VT_I4) >= 0)
        return converted.I4();
    ThrowComErrorFormat(Platform::E_INVALIDARG, u"Service block parameter '%1' was not specified", name);
}

} // namespace

CRecordBlock::CRecordBlock()
    : contextFactory(ClassObject(kContextObjectClass)), callDataFactory(ClassObject(PS::CLSID_PersistentPropertySet))
{
    // The share log-on reads the account's user from here; its password lives in a secret
    // file of its own and is never written to the settings.
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOstrelKeyPath, key) == 0) {
        std::string ignored;
        key.QueryOrCreateString("RecordingUserId", "", ignored);
    }
}

std::int32_t CRecordBlock::LoadConfig(IConfigObjectReader* reader)
{
    ReadObject(reader, u"RecordServiceBlock", kRequired, recordBlock);
    return 1;
}

std::int32_t CRecordRun::Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx*, IEventObject* stop)
{
    CRecordBlock& block = TheBlock();
    ComPtr<IDispatchEx> params;
    Check(block.contextFactory->CreateInstance(nullptr, Platform::IDispatchEx::iid, params.PutVoid()));
    ComPtr<PS::IPersistentPropertySet> callData;
    Check(block.callDataFactory->CreateInstance(nullptr, PS::IPersistentPropertySet::iid, callData.PutVoid()));
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<Tel::ITCallInfo> call;
    Check(context->get_Call(call.Put()));
    if (!call) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - switchboardCall");
    ComPtr<ISwitchboardCall> recorder = SwitchboardCallOf(call.Get(), "switchboardCall");
    Bstr data;
    Check(recorder->get_Data(&data));
    Check(callData->Load(data));
    Variant fileName, mediaFormat;
    Check(callData->GetValue(Bstr(u"FileName"), &fileName));
    PutByName(params.Get(), Bstr(u"FileName"), fileName);
    PutByName(params.Get(), Bstr(u"MaxTime"), Variant(std::int32_t(-1)));
    Variant notStoppable;
    Check(Platform::ChangeType(notStoppable, Variant(std::int32_t(0)), Platform::VT_I2));
    PutByName(params.Get(), Bstr(u"IsStoppable"), notStoppable);
    Check(callData->GetValue(Bstr(u"MediaFormat"), &mediaFormat));
    if (!mediaFormat.IsEmpty()) PutByName(params.Get(), Bstr(u"MediaFormat"), mediaFormat);
    ComPtr<IServiceBlock> inner = TakeServiceBlock(block.recordBlock.Get());
    return inner->Run(service, session, params.Get(), stop);
}

std::int32_t CMarkForRecordBlock::LoadConfig(IConfigObjectReader* reader)
{
    ReadObject(reader, u"OstrelWatch", kRequired, eventManager);
    return 1;
}

std::int32_t CMarkForRecordRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    const std::int32_t internal = ReadMarkParam(params, u"RecordInternal");
    const std::int32_t external = ReadMarkParam(params, u"RecordExternal");
    const std::int32_t mark = (internal ? 1 : 0) | (external ? 2 : 0);
    if (!TheBlock().eventManager) ThrowComError(Platform::E_INVALIDARG);
    ComPtr<IOstrelCallMarker> marker;
    Check(TheBlock().eventManager->Get2(IOstrelCallMarker::iid, marker.PutVoid()));
    if (!marker) ThrowComError(Platform::E_NOINTERFACE);
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<Tel::ITCallInfo> call;
    Check(context->get_Call(call.Put()));
    if (!call) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - *switchboardCall");
    ComPtr<ISwitchboardCall> own = SwitchboardCallOf(call.Get(), "*switchboardCall");

    ComPtr<ISwitchboardCall> other, firstVirtual;
    ComPtr<ISwitchboardCallHub> hub;
    ComPtr<ISwitchboardCalls> calls;
    std::int32_t count = 0;
    if (own->get_CallHub(hub.Put()) >= 0 && hub && hub->get_Calls(calls.Put()) >= 0 && calls &&
        calls->get_Count(&count) >= 0 && count >= 2) {
        for (std::int32_t i = 0; i < count && !other; ++i) {
            ComPtr<ISwitchboardCall> candidate;
            Check(calls->get_Item(i, candidate.Put()));
            if (!candidate || SameObject(candidate.Get(), own.Get())) continue;
            ComPtr<ISwitchboardLine> line;
            Check(candidate->get_Parent(line.Put()));
            SwitchboardLineKind kind{};
            Check(line->get_Kind(&kind));
            if (kind == SwitchboardLineKind_Internal || kind == SwitchboardLineKind_External)
                other = candidate;
            else if (!firstVirtual)
                firstVirtual = candidate;
        }
        if (!other) other = firstVirtual;
    }
    Platform::IUnknown* target = other ? static_cast<Platform::IUnknown*>(other.Get()) : nullptr;
    Check(mark == 0 ? marker->UnmarkCall(target) : marker->MarkCall(target, mark));
    return 0;
}

} // namespace KELvo::Ostrel
