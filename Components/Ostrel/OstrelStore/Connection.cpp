#include "Components/Ostrel/OstrelStore/Connection.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Ostrel/OstrelStore/FacadeFactory.h"
#include "Components/Ostrel/OstrelStore/SecurityManager.h"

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

HRESULT COstrelDBConnection::GetRecordableObjects(RecordableObjectType, Platform::Variant*)
{
    return Platform::E_NOTIMPL;
}

HRESULT COstrelDBConnection::GetStoredQueues(Platform::Variant*)
{
    return Platform::E_NOTIMPL;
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
