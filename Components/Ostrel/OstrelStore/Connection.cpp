/*
 * Serves a client's searches and lists of recordings, filtering the records in SQL by the caller's
 * rights. A selection checks the role and the arguments, brings the rights store and this
 * connection's work tables up to date, then builds one statement that joins those tables and
 * collects the matching identifiers for a record set. The work tables, the rights snapshot and the
 * database belong together for the life of the connection. Errors travel inside as exceptions and
 * become HRESULTs at the interface methods.
 */
#include "Components/Ostrel/OstrelStore/Connection.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Ostrel/OstrelStore/FacadeFactory.h"
#include "Components/Ostrel/OstrelStore/RecordSet.h"
#include "Components/Ostrel/OstrelStore/RightsEditor.h"
#include "Components/Ostrel/OstrelStore/SecurityManager.h"
#include "Components/Ostrel/RecordingDb/RecordingProcedures.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/SafeArray.h"

#include <new>

namespace KELvo::Ostrel {

COstrelDBConnection::COstrelDBConnection() : database_(CStoreDatabase::Acquire()) {}

COstrelDBConnection::~COstrelDBConnection()
{
    // The body runs before the members are destroyed, so the database is still there to drop the
    // tables.
    rights_.DropTables(*database_);
}

HRESULT COstrelDBConnection::SelectOstrelRecords(Platform::DATE dateFrom, Platform::DATE dateTo,
                                                 std::int32_t importance, std::int32_t callTypeMask,
                                                 const Platform::Bstr& requestID,
                                                 const Platform::Variant* orderByArray,
                                                 const Platform::Bstr& participants,
                                                 std::int32_t participantTypeMask, IOstrelDBRecords** records)
{
    // The empty queue identifier adds no queue condition; all checks are left to the extended
    // method.
    return SelectOstrelRecordsEx(dateFrom, dateTo, importance, callTypeMask, requestID, orderByArray, participants,
                                 participantTypeMask, Platform::Bstr(), records);
}

HRESULT COstrelDBConnection::get_SecurityManager(IOstrelDBSecurityManager** manager)
{
    if (!manager) return SetErrorInfoMessage(Platform::E_POINTER);
    *manager = nullptr;
    try {
        // This needs the administrators' role, so the method does its own check and error handling
        // instead of using ForOstrelUsers.
        if (!CallerInRole(kKelvoAdminsRole)) return SetErrorInfoMessage(Platform::E_ACCESSDENIED);
        std::shared_ptr<CRecordingSecurityStore> store = CRecordingSecurityStore::Acquire();
        store->EnsureLoaded();
        return COstrelDBSecurityManager::CreateInstance(nullptr, IOstrelDBSecurityManager::iid,
                                                        reinterpret_cast<void**>(manager), std::move(store));
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    } catch (const std::bad_alloc&) {
        return SetErrorInfoMessage(Platform::E_OUTOFMEMORY);
    }
}

namespace {

namespace Db = Platform::Db;

Platform::Variant ToVariant(const Db::Value& v)
{
    switch (v.GetType()) {
    case Db::Value::Type::Int32: return Platform::Variant(v.AsInt32());
    // Both integer widths leave as a 32-bit variant, so a client sees one integer type; the value
    // has to fit in 32 bits.
    case Db::Value::Type::Int64: return Platform::Variant(static_cast<std::int32_t>(v.AsInt64()));
    case Db::Value::Type::Double: return Platform::Variant(v.AsDouble());
    case Db::Value::Type::Text: return Platform::Variant(Platform::Bstr(Platform::Utf8ToUtf16(v.AsText())));
    default: return Platform::Variant::Null();
    }
}

// Keeps a statement's rows of two columns.
class CPairs final : public IRowReceiver {
public:
    void Put(std::int32_t index, const Db::Value& value) override
    {
        // The index runs on across rows: with two columns, index 2 is the identifier of the second
        // row.
        if (static_cast<std::size_t>(index) >= values.size()) values.resize(index + 1);
        values[index] = value;
    }
    std::vector<Db::Value> values;
};

// The rows of a two-column list as an array: (0, r) the identifier, (1, r) the display name.
Platform::Variant ListOf(CStoreDatabase& database, const char* sql)
{
    CPairs rows;
    const std::int32_t count =
        database.RunCommand(std::make_shared<CStoreCommand>(sql, std::vector<Db::Value>{}, &rows));
    // Makes the size exactly two values a row, so the loop below cannot read past the end; a list
    // without rows gives an array of 2 by 0.
    rows.values.resize(static_cast<std::size_t>(count) * 2);
    Platform::SafeArray array(Platform::VT_VARIANT,
                              {Platform::SafeArrayBound{2, 0}, Platform::SafeArrayBound{static_cast<Platform::ULONG>(count), 0}});
    for (std::int32_t r = 0; r < count; ++r)
        for (std::int32_t f = 0; f < 2; ++f) {
            const Platform::LONG at[] = {f, r};
            // The name in row 2 is value 2 * 2 + 1 = 5 and goes to (1, 2).
            array.Put(at, ToVariant(rows.values[r * 2 + f]));
        }
    return Platform::Variant::FromArray(std::move(array));
}

// Runs the body only for callers in the users' role and turns ComError and memory failure into
// HRESULTs, so neither crosses the COM boundary.
template <class F>
HRESULT ForOstrelUsers(F&& body)
{
    try {
        if (!CallerInRole(kOstrelUsersRole)) return SetErrorInfoMessage(Platform::E_ACCESSDENIED);
        return body();
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    } catch (const std::bad_alloc&) {
        return SetErrorInfoMessage(Platform::E_OUTOFMEMORY);
    }
}

} // namespace

HRESULT COstrelDBConnection::GetRecordableObjects(RecordableObjectType objectType, Platform::Variant* idsSafeArray)
{
    // The client's variant is assigned only once the whole list is built, so a failed query leaves
    // it as it was.
    if (!idsSafeArray) return SetErrorInfoMessage(Platform::E_POINTER);
    return ForOstrelUsers([&] {
        if (objectType != RecordableObjectType_Line && objectType != RecordableObjectType_User)
            return SetErrorInfoMessage(Platform::E_INVALIDARG);
        *idsSafeArray = ListOf(*database_, objectType == RecordableObjectType_Line ? Sql::kListLines : Sql::kListUsers);
        return Platform::S_OK;
    });
}

HRESULT COstrelDBConnection::GetStoredQueues(Platform::Variant* idsSafeArray)
{
    if (!idsSafeArray) return SetErrorInfoMessage(Platform::E_POINTER);
    return ForOstrelUsers([&] {
        *idsSafeArray = ListOf(*database_, Sql::kListQueues);
        return Platform::S_OK;
    });
}

namespace {

// A request or queue identifier in the form the recording database keeps it; one that is not
// a GUID is the conversion error the database would give.
std::string StoredGuid(const Platform::Bstr& text)
{
    Platform::GUID guid;
    if (Platform::FAILED(Platform::GuidFromString(text.View(), &guid))) ThrowComError(Platform::DISP_E_TYPEMISMATCH);
    return Platform::GuidToString(guid);
}

// The filter conditions on the record (prefix "r."), their values added to the command.
std::string Filters(CStoreCommand& command, Platform::DATE dateFrom, Platform::DATE dateTo, std::int32_t importance,
                    std::int32_t callTypeMask, const std::string& requestID, const Platform::Bstr& participants,
                    std::int32_t participantTypeMask, const std::string& queueID)
{
    std::string text;
    // Text and value are added together because placeholders are matched by position; a condition
    // added without its value would shift all later ones.
    const auto add = [&](const char* column, const char* op, Db::Value value) {
        if (!text.empty()) text += " AND ";
        text += std::string("r.") + column + op;
        command.AddParameter(std::move(value));
    };
    // The parentheses are needed because AND binds tighter than OR; an empty group adds nothing,
    // since \"()\" is not valid SQL.
    const auto group = [&](const std::string& inner) {
        if (inner.empty()) return;
        if (!text.empty()) text += " AND ";
        text += "(" + inner + ")";
    };
    // Zero means no bound. The start is included and the end is not, so the ranges 2.0 to 3.0 and
    // 3.0 to 4.0 share no record.
    if (dateFrom != 0.0) add("StartTime", ">=?", dateFrom);
    if (dateTo != 0.0) add("StartTime", "<?", dateTo);
    if (importance != 0) add("Importance", ">=?", importance);
    if (!queueID.empty()) add("QueueID", "=?", queueID);
    // Bit n selects Direction n, so 0x05 gives \"(r.Direction=? OR r.Direction=?)\" with 0 and 2.
    // With no bits or all five set there is no condition, which also lets through records whose
    // Direction is null or another code.
    if (callTypeMask != 0 && (callTypeMask & 0x1F) != 0x1F) {
        std::string inner;
        for (std::int32_t code = 0; code < 5; ++code)
            if (callTypeMask & (1 << code)) {
                inner += std::string(inner.empty() ? "" : " OR ") + "r.Direction=?";
                command.AddParameter(code);
            }
        group(inner);
    }
    if (!requestID.empty()) add("SessionID", "=?", requestID);
    if (participantTypeMask != 0 && participants.Length() != 0) {
        static constexpr const char* kColumns[] = {"OrgName", "OrgNumber", "OrgLine", "DestName", "DestNumber", "DestLine"};
        // The top bit, the sign of the argument, switches from equality to a substring search and
        // adds Comment. For 0x80000003 and \"ann\", OrgName, OrgNumber and Comment are each
        // compared with \"%ann%\".
        const bool contains = (static_cast<std::uint32_t>(participantTypeMask) & 0x80000000u) != 0;
        const std::string who = Platform::Utf16ToUtf8(participants.View());
        std::string inner;
        const auto one = [&](const char* column) {
            inner += std::string(inner.empty() ? "" : " OR ") + "r." + column + (contains ? " LIKE ?" : "=?");
            command.AddParameter(contains ? "%" + who + "%" : who);
        };
        for (int bit = 0; bit < 6; ++bit)
            if (participantTypeMask & (1 << bit)) one(kColumns[bit]);
        if (contains) one("Comment");
        group(inner);
    }
    return text;
}

// Keeps the identifiers of the selected rows.
class CIds final : public IRowReceiver {
public:
    explicit CIds(std::vector<std::int32_t>& ids) : ids_(ids) {}
    // Identifiers are kept in the order they arrive, which carries the statement's sort order into
    // the record set.
    void Put(std::int32_t, const Db::Value& value) override
    {
        if (value.GetType() == Db::Value::Type::Int32) ids_.push_back(value.AsInt32());
        else if (value.GetType() == Db::Value::Type::Int64) ids_.push_back(static_cast<std::int32_t>(value.AsInt64()));
    }

private:
    std::vector<std::int32_t>& ids_;
};

} // namespace

HRESULT COstrelDBConnection::SelectOstrelRecordsEx(Platform::DATE dateFrom, Platform::DATE dateTo,
                                                   std::int32_t importance, std::int32_t callTypeMask,
                                                   const Platform::Bstr& requestID,
                                                   const Platform::Variant* orderByArray,
                                                   const Platform::Bstr& participants,
                                                   std::int32_t participantTypeMask, const Platform::Bstr& queueID,
                                                   IOstrelDBRecords** records)
{
    if (!records) return SetErrorInfoMessage(Platform::E_POINTER);
    *records = nullptr;
    return ForOstrelUsers([&] {
        // Everything a client passes is checked before any statement runs.
        const std::string request = requestID.Length() ? StoredGuid(requestID) : std::string();
        const std::string queue = queueID.Length() ? StoredGuid(queueID) : std::string();
        const std::string keys = OrderKeys(orderByArray);

        std::shared_ptr<CRecordingSecurityStore> store = CRecordingSecurityStore::Acquire();
        store->EnsureLoaded();
        // Done before Refresh below, which compares the store's revisions with those its tables
        // were built from.
        store->RefreshIfChanged();
        const Platform::Security::Token token = CallerToken();
        // Has to precede the global check, which reads the descriptor that Refresh takes from the
        // store.
        const WorkTables tables = rights_.Refresh(*store, *database_, token);
        const bool globalView = rights_.CheckGlobalRight(kPublicView, token);

        std::vector<std::int32_t> ids;
        ids.reserve(database_->ReadSetting("RecordsBufferInitialSize", kDefaultRecordsBufferInitialSize));
        CIds receiver(ids);
        auto command = std::make_shared<CStoreCommand>(std::string(), std::vector<Db::Value>{}, &receiver);
        // PostgreSQL's planner would read every party when a selection holds a fair share of
        // the records; the parties are looked up record by record through their index instead,
        // so the time follows the records selected, not the size of the database.
        const bool postgres = database_->EnsureDatabaseLink().GetBackend() == Db::Backend::Postgresql;
        // In PostgreSQL, \"offset 0\" keeps the planner from merging the subquery into the outer
        // join, which would undo the lookup by record. Both forms supply p.Line and p.fkUser to
        // the joins below.
        std::string sql = postgres ? "select pkId from RQ_CallRecord r cross join lateral (select Line, fkUser from "
                                     "RQ_Parties where fkCallRecord = r.pkId offset 0) p "
                                   : "select pkId from RQ_CallRecord r inner join RQ_Parties p on r.pkId = p.fkCallRecord ";
        // Outer joins keep parties that have no descriptor, with nulls in the rights columns;
        // inner joins would lose their records.
        sql += "left outer join " + tables.lines + " l on l.Line = p.Line "
               "left outer join " + tables.users + " u on p.fkUser = u.UserId ";
        const std::string where = Filters(*command, dateFrom, dateTo, importance, callTypeMask, request, participants,
                                          participantTypeMask, queue);
        if (!where.empty()) sql += " where " + where;
        // Grouping brings all parties of a record together, so one denied party hides it: 1 and
        // null sum to 1. Where no party has a descriptor the sum is null and counts as 0.
        sql += " group by pkId having coalesce(Sum(UserDenied),0)=0 and coalesce(Sum(LineDenied),0)=0 and ";
        // With the global right, a null sum counts as 1, so a record without any descriptors is
        // shown, but one whose user and line sums are both 0 is not. Without that right a null sum
        // fails the comparison, and some party must be allowed by its own descriptor.
        sql += globalView ? "(coalesce(Sum(UserAllowed),1)>0 or coalesce(Sum(LineAllowed),1)>0) "
                          : "(Sum(UserAllowed)>0 or Sum(LineAllowed)>0) ";
        // The grouped select returns only pkId, so the record is joined again to reach the columns
        // to sort by.
        if (!keys.empty())
            sql = " select c.pkId from ( " + sql + ") t inner join RQ_CallRecord c on t.pkId = c.pkId order by " + keys;
        command->SetText(sql);
        database_->RunCommand(command);

        // The snapshot holds a mutex and cannot be copied, so the set works with this connection's
        // own one and is given a pointer to the connection too. The identifiers are moved out only
        // after the command has filled them.
        auto set = COstrelDBRecords::Make(Platform::ComPtr<IOstrelDBConnection>(this), rights_, database_, std::move(ids));
        *records = set.Detach();
        return Platform::S_OK;
    });
}

} // namespace KELvo::Ostrel
