#include "Components/Acd/CallStats/EventNameTable.h"

namespace KELvo::CallStats {
namespace {

Platform::Bstr TextOf(const Platform::Db::Value& v)
{
    return v.GetType() == Platform::Db::Value::Type::Text ? Platform::Bstr::FromUtf8(v.AsText()) : Platform::Bstr();
}

} // namespace

bool CNameTable::Name(std::int32_t id, Platform::Bstr& name) const
{
    const auto found = m_names.find(id);
    if (found == m_names.end())
        return false;
    name = found->second.first;
    return true;
}

bool CNameTable::DisplayName(std::int32_t id, Platform::Bstr& name) const
{
    const auto found = m_names.find(id);
    if (found == m_names.end())
        return false;
    name = found->second.second;
    return true;
}

std::shared_ptr<CEventNameTable> CEventNameTable::Acquire()
{
    static std::mutex lock;
    static std::weak_ptr<CEventNameTable> instance;
    std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<CEventNameTable> table = instance.lock();
    if (!table) {
        table = std::make_shared<CEventNameTable>();
        instance = table;
    }
    return table;
}

void CEventNameTable::Load(Platform::Db::Connection& connection)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_loaded)
        return;
    // A later table wins for an id present in two. The columns are named: the tables also
    // hold the folded name the distributor matches on, which is no display name.
    for (const char* table : {"ACD_CustomerSessionStateID", "ACD_AgentSessionStateID", "ACD_AgentStateID"}) {
        const Platform::Db::Recordset rows = connection.Query(std::string("SELECT StateID, Name, DisplayName FROM ") + table);
        for (const Platform::Db::Row& row : rows)
            (*this)[row[0].AsInt32()] = {TextOf(row[1]), TextOf(row[2])};
    }
    m_loaded = true;
}

bool CEventNameTable::Loaded() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_loaded;
}

} // namespace KELvo::CallStats
