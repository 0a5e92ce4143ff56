#include "Components/Ostrel/OstrelStore/Connection.h"

namespace KELvo::Ostrel {

COstrelDBConnection::COstrelDBConnection() : database_(CStoreDatabase::Acquire()) {}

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
    if (manager) *manager = nullptr;
    return Platform::E_NOTIMPL;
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
