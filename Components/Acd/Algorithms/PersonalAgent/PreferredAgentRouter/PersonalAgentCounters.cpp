/*
 * Turns the distributor's event records into talk times. CreateCounter registers the three event
 * names, and CountEx compares the resulting ids with each record's: a connect stores its time
 * under agent session and request, the matching disconnect adds the difference to the total and
 * passes it to the conversation table, and an end closes the request there. The lock guards the
 * open pairs and the total, and is not held during calls into the table.
 */
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/PersonalAgentCounters.h"

#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/PersonalAgentAlgorithm.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Acd/Algorithms/YesNo.h"
#include "Components/Common/PropertyMap/Xml.h"

namespace KELvo::Acd {

namespace {

using Platform::HRESULT;

void Check(HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowComError(hr);
}

// The address and customer identifier of the request the record tells of, from the view
// of the request it carries; unknown without one.
RequestCustomer CustomerOf(CallStats::ICallStatsRecord* record)
{
    RequestCustomer customer;
    Platform::ComPtr<CallStats::ICallStatsCustomerSessionInfo> info;
    if (Platform::FAILED(record->get_CustomerSessionInfo(info.Put())) || !info) return customer;
    Platform::Bstr address, customerId;
    // Both texts must be readable before the customer counts as known; a failure here is not
    // raised, so the request still ends in the table. An empty text is still known, and
    // AddPersonalAgentData stores it as NULL.
    if (Platform::FAILED(info->get_SessionAddress(&address)) || Platform::FAILED(info->get_RequestCustomerID(&customerId)))
        return customer;
    customer.known = true;
    customer.address = std::u16string(address.View());
    customer.customerId = std::u16string(customerId.View());
    return customer;
}

} // namespace

bool ReadCounterData(std::u16string_view text)
{
    try {
        CXmlReader reader(text);
        CXmlAttributes attributes;
        // No name is demanded of the reader, so another element is compared here and gives false
        // instead of an exception.
        if (!reader.ReadStartTag(attributes) || attributes.Name() != u"counter_data") return false;
        std::u16string value;
        return attributes.FindString(u"write_to_database", value) && IsYesValue(value);
    } catch (const Platform::ComError&) {
        return false; // a definition the reader rejects only leaves the option off
    }
}

CPersonalAgentCounter::CPersonalAgentCounter(PersonalAgentEventIds ids, bool writeToDatabase,
                                             std::shared_ptr<LiveConversationTable> table)
    : m_ids(ids), m_writeToDatabase(writeToDatabase), m_table(std::move(table))
{
}

HRESULT CPersonalAgentCounter::Reset()
{
    std::lock_guard guard(m_lock);
    // Only the open pairs are dropped and the total stays. A disconnect whose connect was dropped
    // here adds nothing.
    m_open.clear();
    return Platform::S_OK;
}

HRESULT CPersonalAgentCounter::ResetRowCounter()
{
    std::lock_guard guard(m_lock);
    // Open pairs survive this, so a conversation running across the reset is later added with its
    // full length, including the part before it.
    m_total = 0.0;
    return Platform::S_OK;
}

HRESULT CPersonalAgentCounter::get_Value(Platform::Variant* value)
{
    if (!value) return Platform::E_INVALIDARG;
    std::lock_guard guard(m_lock);
    *value = Platform::Variant::Date(m_total);
    return Platform::S_OK;
}

HRESULT CPersonalAgentCounter::get_ValueType(ACDCounterValueType* type)
{
    if (!type) return Platform::E_INVALIDARG;
    *type = ACDCounterValueType_Duration;
    return Platform::S_OK;
}

HRESULT CPersonalAgentCounter::GetRate(Platform::Variant* rate, Platform::Variant* time)
{
    if (!rate || !time) return Platform::E_INVALIDARG;
    double r = 0.0;
    Platform::DATE t = 0.0;
    // Both pointers are valid locals, so GetRate2 cannot fail here and its result needs no test.
    GetRate2(&r, &t);
    *rate = Platform::Variant(r);
    *time = Platform::Variant::Date(t);
    return Platform::S_OK;
}

// No rate is kept: both outputs are set to zero, whatever has been counted.
HRESULT CPersonalAgentCounter::GetRate2(double* rate, Platform::DATE* time)
{
    if (!rate || !time) return Platform::E_INVALIDARG;
    *rate = 0.0;
    *time = 0.0;
    return Platform::S_OK;
}

HRESULT CPersonalAgentCounter::CountEx(CallStats::ICallStatsRecord* record)
{
    if (!record) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::int32_t id = 0;
        Check(record->get_EventID(&id));
        if (id == m_ids.connected || id == m_ids.disconnected) {
            std::int32_t agentSession = 0, request = 0, agent = 0;
            Check(record->get_AgentSessionNumber(&agentSession));
            Check(record->get_CustomerSessionNumber(&request));
            Check(record->get_AgentNumber(&agent));
            // Without both numbers there is no key to pair by; the record is skipped with success,
            // as it is no error.
            if (agentSession == 0 || request == 0) return Platform::S_OK;
            Platform::DATE t = 0.0;
            Check(record->get_EventTime(&t));
            // Stays 0 unless this record closes a pair, and then the table is not called. Times
            // are in days: 0.0625 between connect and disconnect reaches the table as 5400
            // seconds, with fractions of a second cut off.
            double d = 0.0;
            {
                std::lock_guard guard(m_lock);
                const auto key = std::make_pair(agentSession, request);
                if (id == m_ids.connected) {
                    // A repeated connect replaces the start time: connects at 10:00 and 10:05 with
                    // a disconnect at 10:07 count 2 minutes.
                    m_open[key] = t;
                } else if (const auto it = m_open.find(key); it != m_open.end()) {
                    d = t - it->second;
                    m_total += d;
                    // Removing the pair makes a repeated disconnect find nothing, so the time is
                    // not added twice.
                    m_open.erase(it);
                }
            }
            // The table may be writing the database under its lock: our own is released first.
            if (d != 0.0) m_table->AddConversation(request, agent, static_cast<std::int32_t>(d * 86400.0));
        } else if (id == m_ids.ended) {
            std::int32_t request = 0;
            Check(record->get_CustomerSessionNumber(&request));
            // The customer is read from the record now and handed over with the end, so the table
            // does not have to find it itself when it is known.
            m_table->EndRequest(request, CustomerOf(record));
        }
        return Platform::S_OK;
    });
}

HRESULT CPersonalAgentCounter::Clone(CallStats::ICallStatsCounter** clone)
{
    if (!clone) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        // The clone shares the table and event ids but starts with no open pairs and a total of
        // zero. The local pointer gives up its reference on return, hence the AddRef for the
        // caller.
        auto copy = Make(m_ids, m_writeToDatabase, m_table);
        *clone = static_cast<CallStats::ICallStatsCounter*>(static_cast<CallStats::ICallStatsCounter2*>(copy.Get()));
        (*clone)->AddRef();
        return Platform::S_OK;
    });
}

HRESULT CPersonalAgentCounter::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return CallStats::CounterSupportsErrorInfo(riid);
}

std::size_t CPersonalAgentCounter::OpenConnections() const
{
    std::lock_guard guard(m_lock);
    // Counts connects still waiting for their disconnect.
    return m_open.size();
}

HRESULT CPersonalAgentCounters::CreateCounter(Platform::IUnknown* connection, const Platform::Bstr& definition,
                                              CallStats::ICallStatsCounter** counter)
{
    if (!connection || !counter) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        Platform::ComPtr<IACDConnection> acd;
        // Each step up to the creation throws on failure, so the output pointer is written only
        // for a finished counter.
        Check(connection->QueryInterface(IID_IACDConnection, reinterpret_cast<void**>(acd.Put())));
        if (!acd) ThrowComError(Platform::E_NOINTERFACE);
        PersonalAgentEventIds ids;
        Check(acd->RegisterCustomState(Platform::Bstr(u"Connected with Agent"), ACDObjectsType_CustomerSession,
                                       Platform::Bstr(), &ids.connected));
        Check(acd->RegisterCustomState(Platform::Bstr(u"Disconnected from Agent"), ACDObjectsType_CustomerSession,
                                       Platform::Bstr(), &ids.disconnected));
        Check(acd->RegisterCustomState(Platform::Bstr(u"Ended"), ACDObjectsType_CustomerSession, Platform::Bstr(),
                                       &ids.ended));
        // A null definition is allowed and means that the option is off.
        const bool write = !definition.IsNull() && ReadCounterData(definition.View());
        auto table = AcquireConversationTable();
        // The option is only switched on here: a definition without it leaves the table's setting
        // as it is. This has to come before the table pointer is moved into the counter.
        if (write) table->EnableDatabaseWrite();
        auto made = CPersonalAgentCounter::Make(ids, write, std::move(table));
        *counter = static_cast<CallStats::ICallStatsCounter*>(static_cast<CallStats::ICallStatsCounter2*>(made.Get()));
        (*counter)->AddRef();
        return Platform::S_OK;
    });
}

} // namespace KELvo::Acd
