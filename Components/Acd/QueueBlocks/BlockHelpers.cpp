// What the call-center blocks share: the distributor connection, state names, the queue
// item of the session context and the module's events.
#include "Components/Acd/QueueBlocks/QueueBlockClasses.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/EventLog.h"

namespace KELvo::Acd::Blocks {

namespace {
constexpr Platform::CLSID kAcdConnectionClass = Platform::MakeGuid("{8A88FEA0-B8EC-4525-8280-08E996438C79}");
constexpr Platform::DWORD kAnyServer = 23;
} // namespace

// A failure is raised and never returned as null, so callers use the result without a check.
ComPtr<IACDConnection> OpenConnection()
{
    ComPtr<IACDConnection> connection;
    Check(Platform::CoCreateInstance(kAcdConnectionClass, nullptr, kAnyServer, IACDConnection::iid,
                                     connection.PutVoid()));
    return connection;
}

// The result code serves as the event identifier: the cast keeps its bits and changes just the
// sign, as event identifiers are unsigned.
void ReportWarning(HRESULT id, std::initializer_list<std::string> inserts)
{
    Platform::EventLog::ReportEvent(kEventSource, Platform::EventLog::EventType::Warning, 0,
                                    static_cast<std::uint32_t>(id), std::vector<std::string>(inserts));
}

// Gives the number under which the distributor knows a state name for one type of object. The same
// text for an agent and for a customer session is registered with different types, so the type
// must match the object that will receive the number.
std::int32_t RegisterState(IACDConnection* connection, const char16_t* name, ACDObjectsType type)
{
    std::int32_t id = 0;
    Check(connection->RegisterCustomState(Bstr(name), type, Bstr(), &id));
    return id;
}

Variant ReadItem(Platform::IDispatch* bag, const char16_t* name)
{
    Variant value;
    const HRESULT hr = FetchParam(bag, name, value);
    // A name the bag does not know reads as an empty value, so callers test IsEmpty() for absence;
    // other failures are raised.
    if (hr == Platform::DISP_E_UNKNOWNNAME) return Variant();
    Check(hr);
    return value;
}

// Never returns null: an absent item, an item without an object and an object that is no customer
// session each raise an error.
ComPtr<IACDCustomerSession> ReadQueueItem(Platform::IDispatch* session)
{
    const Variant item = ReadItem(session, u"ACDQueueItem");
    if (item.IsEmpty()) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - vtQueueItem.vt!=VT_EMPTY");
    Variant object;
    Check(Platform::ChangeType(object, item, Platform::VT_UNKNOWN));
    if (!object.Unknown()) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - vtQueueItem.punkVal!=NULL");
    ComPtr<IACDCustomerSession> customer;
    Check(object.Unknown()->QueryInterface(IACDCustomerSession::iid, customer.PutVoid()));
    return customer;
}

} // namespace KELvo::Acd::Blocks
