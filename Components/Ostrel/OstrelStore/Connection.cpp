#include "Components/Ostrel/OstrelStore/Connection.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Ostrel/OstrelStore/FacadeFactory.h"
#include "Components/Ostrel/OstrelStore/SecurityManager.h"
#include "Components/Ostrel/RecordingDb/RecordingProcedures.h"
#include "Platform/Com/SafeArray.h"

#include <new>

namespace KELvo::Ostrel {

COstrelDBConnection::COstrelDBConnection() : database_(CStoreDatabase::Acquire()) {}

COstrelDBConnection::~COstrelDBConnection()
{
    rights_.DropTables(*database_);
}

HRESULT COstrelDBConnection::SelectOstrelRecords(Platform::DATE dateFrom, Platform::DATE dateTo,
                                                 std::int32_t importance, std::int32_t callTypeMask,
                                                 const Platform::Bstr& requestID,
                                                 const Platform::Variant* orderByArray,
                                                 const Platform::Bstr& participants,
                                                 std::int32_t participantTypeMask, IOstrelDBRecords** records)
{
    return SelectOstrelRecordsEx(dateFrom, dateTo, importance, callTypeMask, requestID, orderByArray, participants,
                                 participantTypeMask, Platform::Bstr(), records);
}

HRESULT COstrelDBConnection::get_SecurityManager(IOstrelDBSecurityManager** manager)
{
    if (!manager) return SetErrorInfoMessage(Platform::E_POINTER);
    *manager = nullptr;
    try {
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
    rows.values.resize(static_cast<std::size_t>(count) * 2);
    Platform::SafeArray array(Platform::VT_VARIANT,
                              {Platform::SafeArrayBound{2, 0}, Platform::SafeArrayBound{static_cast<Platform::ULONG>(count), 0}});
    for (std::int32_t r = 0; r < count; ++r)
        for (std::int32_t f = 0; f < 2; ++f) {
            const Platform::LONG at[] = {f, r};
            array.Put(at, ToVariant(rows.values[r * 2 + f]));
        }
    return Platform::Variant::FromArray(std::move(array));
}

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

HRESULT COstrelDBConnection::SelectOstrelRecordsEx(Platform::DATE, Platform::DATE, std::int32_t, std::int32_t,
                                                   const Platform::Bstr&, const Platform::Variant*,
                                                   const Platform::Bstr&, std::int32_t, const Platform::Bstr&,
                                                   IOstrelDBRecords** records)
{
    if (records) *records = nullptr;
    return Platform::E_NOTIMPL;
}

} // namespace KELvo::Ostrel
