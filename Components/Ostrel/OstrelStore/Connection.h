// The connection object a facade factory hands out: a viewer's way into the recording
// database. It holds a reference on the process's database object, so that the link lives
// while any connection does.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Ostrel/OstrelStore/CallerRights.h"
#include "Components/Ostrel/OstrelStore/OstrelStore.h"
#include "Components/Ostrel/OstrelStore/StoreDatabase.h"
#include "Platform/Com/Object.h"

#include <memory>

namespace KELvo::Ostrel {

using Platform::HRESULT;

class COstrelDBConnection final
    : public Platform::ComObject<COstrelDBConnection, Platform::DispatchImpl<IOstrelDBConnection>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IOstrelDBConnection>>> {
public:
    static constexpr bool aggregatable = false;

    COstrelDBConnection();
    // Drops the rights snapshot's work tables.
    ~COstrelDBConnection();

    // The records the caller may view among those the filters match, as a record set; a
    // request or queue identifier that is not a GUID fails with DISP_E_TYPEMISMATCH before
    // any statement. The lists and the selection are for callers in OstrelUsers.
    HRESULT SelectOstrelRecords(Platform::DATE dateFrom, Platform::DATE dateTo, std::int32_t importance,
                                std::int32_t callTypeMask, const Platform::Bstr& requestID,
                                const Platform::Variant* orderByArray, const Platform::Bstr& participants,
                                std::int32_t participantTypeMask, IOstrelDBRecords** records) override;
    // The rights manager, for callers in KelvoAdmins, on the loaded rights store.
    HRESULT get_SecurityManager(IOstrelDBSecurityManager** manager) override;
    HRESULT GetRecordableObjects(RecordableObjectType objectType, Platform::Variant* idsSafeArray) override;
    HRESULT GetStoredQueues(Platform::Variant* idsSafeArray) override;
    HRESULT SelectOstrelRecordsEx(Platform::DATE dateFrom, Platform::DATE dateTo, std::int32_t importance,
                                  std::int32_t callTypeMask, const Platform::Bstr& requestID,
                                  const Platform::Variant* orderByArray, const Platform::Bstr& participants,
                                  std::int32_t participantTypeMask, const Platform::Bstr& queueID,
                                  IOstrelDBRecords** records) override;

    const std::shared_ptr<CStoreDatabase>& Database() const { return database_; }

private:
    CModuleLock lock_;
    std::shared_ptr<CStoreDatabase> database_;
    CCallerRightsSnapshot rights_;
};

} // namespace KELvo::Ostrel
