/*
 * Moves the values of distributor objects between database rows, memory and UPDATE statements.
 * Each Read loads the persistent set first and then copies the plain columns, while sessions can
 * also be built fresh through New. Later edits go through ApplyChanges, which works on a copy of
 * the persistent set, swaps it in and returns an operation built from the derived record's
 * SaveStatement and Key. The key field must therefore be filled before a change is to be saved.
 */
#include "Components/Acd/QueueEngine/ObjectRecords.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Guid.h"

#include <algorithm>

namespace KELvo::Acd {

namespace {

namespace Db = Platform::Db;
namespace PS = Platform::PropertySet;
using Platform::Variant;

constexpr HRESULT kInvalidDbValue = static_cast<HRESULT>(0x80050908);

// True for an empty name too, as all_of holds on an empty range; otherwise each character must be
// a space or lie in U+0009 to U+000D.
bool Blank(std::u16string_view name)
{
    return std::all_of(name.begin(), name.end(), [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); });
}

} // namespace

std::string RecordText(const Db::Row& row, const char* column)
{
    const Db::Value& v = row[column];
    return v.IsNull() ? std::string() : v.AsText();
}

std::int32_t RecordInt(const Db::Row& row, const char* column)
{
    const Db::Value& v = row[column];
    return v.IsNull() ? 0 : v.AsInt32();
}

void CACDObjectProperties::ReadPropertiesColumn(const Db::Row& row)
{
    const Db::Value& v = row["Properties"];
    // Replaces the persistent set whole; run-time values and the change count stay as they were.
    persistent_ = PS::LoadText(v.IsNull() ? Platform::Bstr() : Platform::Bstr::FromUtf8(v.AsText()));
}

void CACDObjectProperties::GetAll(PropertyMap& persistent, PropertyMap& runtime) const
{
    // The caller's maps are not cleared: entries of the same name are overwritten and others stay.
    // Nodes are left out because they have no plain value to give.
    for (const PS::Property& p : persistent_)
        if (!p.IsNode()) persistent[p.name] = p.value;
    for (const auto& [name, value] : runtime_) runtime[name] = value;
}

Variant CACDObjectProperties::GetProperty(std::u16string_view name) const
{
    if (name.empty()) ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - ::SysStringLen( Prop )"));
    // Names compare exactly, case included. A persistent entry hides a run-time one of the same
    // name, which ApplyChanges can create.
    for (const PS::Property& p : persistent_)
        if (p.name == name) return p.value; // a node reads as VT_EMPTY: the set cannot give it as a value
    if (auto it = runtime_.find(std::u16string(name)); it != runtime_.end()) return it->second;
    return Variant();
}

void CACDObjectProperties::PutProperty(std::u16string_view name, const Variant& value)
{
    if (Blank(name)) return;
    Variant v;
    // A value that cannot be dereferenced is kept as given here, whereas ApplyChanges stores the
    // error code in its place.
    if (Platform::FAILED(value.Dereference(&v))) v = value;
    auto it = std::find_if(persistent_.begin(), persistent_.end(), [&](const PS::Property& p) { return p.name == name; });
    if (it == persistent_.end()) {
        // VT_EMPTY does not remove a run-time name: the entry stays with an empty value, so
        // GetProperty answers as if it were absent but GetAll still lists it.
        runtime_[std::u16string(name)] = std::move(v);
        return;
    }
    if (v.IsEmpty()) {
        persistent_.erase(it);
        return;
    }
    // Checked before the assignment, so a value refused here leaves the old one in place. The
    // change stays in memory, with no count and no save operation; the next ApplyChanges with
    // persistent changes writes it along, since the whole set is saved.
    PS::CheckStorable(v);
    it->value = std::move(v);
    it->node.clear();
}

RCPtr::Ptr<CSqlOperation> CACDObjectProperties::ApplyChanges(const PropertyMap& persistentChanges,
                                                             const PropertyMap& runtimeChanges)
{
    // Run-time values go in before the persistent ones are checked, so they remain even if a check
    // below raises.
    for (const auto& [name, value] : runtimeChanges) {
        Variant copy;
        const HRESULT hr = value.Dereference(&copy);
        runtime_[name] = Platform::FAILED(hr) ? Variant::Error(hr) : std::move(copy);
    }
    if (persistentChanges.empty()) return RCPtr::Ptr<CSqlOperation>();
    // The whole change or none of it: every value is checked before the set changes.
    PS::Properties next = persistent_;
    // With a set of A=1 and B=2, the changes A=VT_EMPTY and C=3 leave B=2 and C=3 in the copy.
    for (const auto& change : persistentChanges) {
        const std::u16string& name = change.first;
        const Variant& value = change.second;
        auto it = std::find_if(next.begin(), next.end(), [&](const PS::Property& p) { return p.name == name; });
        // Removal comes before the name check, so an absent or malformed name is passed over
        // without an error.
        if (value.IsEmpty()) {
            if (it != next.end()) next.erase(it);
            continue;
        }
        if (!PS::IsPropertyName(name))
            ThrowComErrorDescription(Platform::E_INVALIDARG, std::string_view("A property name must be an XML name without a colon"));
        PS::CheckStorable(value);
        // Null and empty strings save alike; the set holds what a reload would give.
        Variant v = value.Type() == Platform::VT_BSTR && value.Str().IsNull() ? Variant(Platform::Bstr(u"")) : value;
        if (it == next.end())
            next.push_back({name, std::move(v), {}});
        else {
            it->value = std::move(v);
            it->node.clear();
        }
    }
    // Reached only when every change was accepted. The count rises by one per call, however many
    // properties changed.
    persistent_ = std::move(next);
    ++changes_;
    const std::optional<std::string> text = SavedText();
    // The parameters follow the order of the question marks in SaveStatement: text first, then
    // key. The text is taken now, so later edits of the record do not alter this operation.
    return RCPtr::Ptr<CSqlOperation>(
        new CStatementOperation(SaveStatement(), {text ? Db::Value(*text) : Db::Value(), Key()}));
}

std::optional<std::string> CACDObjectProperties::SavedText() const
{
    if (persistent_.empty()) return std::nullopt;
    return Platform::Utf16ToUtf8(PS::SaveText(persistent_));
}

void CQueueRecord::Read(const Db::Row& row)
{
    ReadPropertiesColumn(row);
    queueId = RecordText(row, "QueueID");
    displayName = RecordText(row, "DisplayName");
    prioritizer = RecordText(row, "Prioritizer");
    prioritizerData = RecordText(row, "PrioritizerData");
    ownerAgent = RecordText(row, "OwnerAgent");
    availableStatus = RecordInt(row, "AvailableStatus");
    limit = RecordInt(row, "Limit");
    queueNumber = RecordInt(row, "QueueNumber");
    queueType = RecordInt(row, "QueueType");
    const Db::Value& e = row["Enabled"];
    // The other columns are already copied when this raises, so the record is then partly filled.
    if (e.IsNull()) ThrowComError(Platform::DISP_E_TYPEMISMATCH);
    enabled = e.AsInt64() != 0;
}

void CAgentRecord::Read(const Db::Row& row)
{
    ReadPropertiesColumn(row);
    loginName = RecordText(row, "LoginName");
    displayName = RecordText(row, "DisplayName");
    personalQueueId = RecordText(row, "PersonalQueueID");
    agentNumber = RecordInt(row, "AgentNumber");
    const std::int32_t type = RecordInt(row, "AgentType");
    // The range is checked on a local, so agentType never takes a value from the row outside 0 to
    // 3.
    if (type < 0 || type > 3) ThrowComErrorMessage(kInvalidDbValue);
    agentType = type;
}

void CWorkstationRecord::Read(const Db::Row& row)
{
    ReadPropertiesColumn(row);
    name = RecordText(row, "Name");
    address = RecordText(row, "Address");
    displayName = RecordText(row, "DisplayName");
}

void CHostRecord::Read(const Db::Row& row)
{
    ReadPropertiesColumn(row);
    hostName = RecordText(row, "HostName");
    hostNumber = RecordInt(row, "HostNumber");
}

void CSessionRecord::ReadCommon(const Db::Row& row)
{
    ReadPropertiesColumn(row);
    sessionNumber = RecordInt(row, "SessionNumber");
    const Db::Value& start = row["SessionStart"];
    // A NULL start reads as 0, the same value that stands for a session end not yet set.
    sessionStart = start.IsNull() ? 0 : start.AsDouble();
    address = RecordText(row, "Address");
    sessionId = RecordText(row, "SessionID");
    sessionType = RecordText(row, "SessionType");
    sessionEnd = 0;
    // The flags are not columns: a session read from a row counts as both restorable and
    // persisted.
    restorable = persisted = true;
}

void CSessionRecord::NewCommon(std::int32_t number, const std::string& type, bool restorableFlag, double now)
{
    sessionNumber = number;
    sessionStart = now;
    sessionEnd = 0;
    sessionType = type;
    sessionId = Platform::GuidToString(Platform::NewGuid());
    // One flag sets both, so a session created as not restorable is also marked as not persisted.
    restorable = persisted = restorableFlag;
}

void CCustomerSessionRecord::Read(const Db::Row& row)
{
    ReadCommon(row);
    customerId = RecordText(row, "CustomerID");
    queueId = RecordText(row, "QueueID");
    priority = RecordInt(row, "Priority");
}

CCustomerSessionRecord CCustomerSessionRecord::New(CACDDatabase& db, const std::string& type, bool restorableFlag,
                                                   const std::string& queue, double now)
{
    CCustomerSessionRecord r;
    r.NewCommon(db.NextCustomerSessionNumber(), type, restorableFlag, now);
    r.queueId = queue;
    // A new request starts at 50, while a row with a NULL Priority reads as 0.
    r.priority = kDefaultRelativePriority;
    return r;
}

void CAgentSessionRecord::Read(const Db::Row& row)
{
    ReadCommon(row);
    workstationName = RecordText(row, "WorkstationName");
    loginName = RecordText(row, "LoginName");
}

CAgentSessionRecord CAgentSessionRecord::New(CACDDatabase& db, const std::string& type, bool restorableFlag,
                                             const std::string& workstation, const std::string& login, double now)
{
    CAgentSessionRecord r;
    // The number comes from the database object; the rest is filled in memory, with address and
    // properties left empty.
    r.NewCommon(db.NextAgentSessionNumber(), type, restorableFlag, now);
    r.workstationName = workstation;
    r.loginName = login;
    return r;
}

} // namespace KELvo::Acd
