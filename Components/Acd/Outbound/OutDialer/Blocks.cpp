// The outbound blocks that this module runs itself: the removal of a request from the
// outbound handler and the lookup of the line a user would dial a number on.
#include "Components/Acd/Outbound/OutDialer/OutDialerClasses.h"

#include "Components/Switchboard/DialRules/KELvoDialRules.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/ServiceBlocks/CallControl.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::Outbound {

namespace {
constexpr Platform::CLSID kAcdConnectionClass = Platform::MakeGuid("{8A88FEA0-B8EC-4525-8280-08E996438C79}");
constexpr Platform::DWORD kAnyServer = 23;

// A parameter as text: an object is read through its default member.
Bstr ReadText(Platform::IDispatch* params, const char16_t* name)
{
    Variant value;
    Check(FetchParam(params, name, value));
    // A parameter the run was not given is not there to translate.
    if (value.IsEmpty()) ThrowComError(Platform::DISP_E_UNKNOWNNAME);
    if (value.Type() == Platform::VT_UNKNOWN) {
        Variant dispatch;
        Check(Platform::ChangeType(dispatch, value, Platform::VT_DISPATCH));
        value = dispatch;
    }
    Variant text;
    Check(Platform::ChangeType(text, value, Platform::VT_BSTR));
    return text.Str();
}
} // namespace

ComPtr<IACDConnection> OpenConnection()
{
    ComPtr<IACDConnection> connection;
    Check(Platform::CoCreateInstance(kAcdConnectionClass, nullptr, kAnyServer, IACDConnection::iid,
                                     connection.PutVoid()));
    return connection;
}

std::int32_t CRemoveRequestRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    if (!params || !session) ThrowComError(Platform::E_POINTER);
    auto manager = AsObject<Acd::IACDSessionManager>(GetByName(params, Bstr(u"CustomerSession")));
    Variant enabled;
    Check(Platform::ChangeType(enabled, GetByName(params, Bstr(u"Enabled")), Platform::VT_I4));
    Check(manager->SetAvailableForDistribution(enabled.I4() != 0 ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE));
    auto monitor = AsObject<Acd::IACDSessionHandlerNotification>(GetByName(session, Bstr(u"OutboundCallMonitor")));
    Check(monitor->OnAction(0, Bstr(u"FinishOutbound"), Variant()));
    return 0;
}

std::int32_t CGetSwitchboardLineByNumber::LoadConfig(IConfigObjectReader* reader)
{
    ReadObject(reader, u"AddressTranslator", 0, addressTranslator);
    return 1;
}

std::int32_t CGetSwitchboardLineByNumberRun::Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject*)
{
    if (!params) ThrowComError(Platform::E_POINTER);
    const Bstr number = ReadText(params, u"PhoneNumber");
    const Bstr user = ReadText(params, u"UserID");
    IWorkingObjectPool* pool = TheBlock().addressTranslator.Get();
    if (!pool) ThrowComError(Platform::E_POINTER);
    ComPtr<ISwitchboardAddressTranslator2> translator;
    Check(pool->Get2(ISwitchboardAddressTranslator2::iid, translator.PutVoid()));
    Bstr toDial;
    ComPtr<IUnknown> lock;
    ComPtr<IWorkingObjectPool> linePool;
    Check(translator->TranslateAddress(user, number, 1, &toDial, lock.Put(), linePool.Put()));
    if (!linePool) ThrowComError(Platform::E_POINTER);
    ComPtr<ISwitchboardLine> line;
    Check(linePool->Get2(ISwitchboardLine::iid, line.PutVoid()));
    PutByName(params, Bstr(u"SwitchboardLine"), Variant(static_cast<Platform::IDispatch*>(line.Get())));
    return 0;
}

} // namespace KELvo::Outbound
