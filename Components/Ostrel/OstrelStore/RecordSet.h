// The record set a selection hands out: the identifiers of the selected recordings in
// selection order (the index every method takes), their fields and parties read on demand,
// field changes, the recording file's name and stream, and deletion of records or only their
// files. Changes, listening and deletion are checked record by record against the caller's
// rights on the record's parties' lines and users.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Ostrel/OstrelStore/CallerRights.h"
#include "Components/Ostrel/OstrelStore/OstrelStore.h"
#include "Components/Ostrel/OstrelStore/StoreDatabase.h"
#include "Platform/Com/Object.h"
#include "Platform/Registry/Key.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Ostrel {

using Platform::HRESULT;

// The columns of the record fields of a mask, in bit order (RecordingField_All: all 16).
std::vector<int> RecordFieldsOf(std::int32_t mask);
// The order keys of an order-by array ("c.<column> ASC,..."), empty for none; raises
// E_INVALIDARG for overlapping masks, a direction other than 0 or 1 or an element that does
// not convert.
std::string OrderKeys(const Platform::Variant* orderByArray);

class COstrelDBRecords final
    : public Platform::ComObject<COstrelDBRecords, Platform::DispatchImpl<IOstrelDBRecords>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IOstrelDBRecords>>> {
public:
    static constexpr bool aggregatable = false;

    // The set keeps the connection (and with it the rights snapshot) alive.
    COstrelDBRecords(Platform::ComPtr<IOstrelDBConnection> connection, CCallerRightsSnapshot& rights,
                     std::shared_ptr<CStoreDatabase> database, std::vector<std::int32_t> ids);

    HRESULT get_Count(std::int32_t* recordsCount) override;
    HRESULT GetFields(std::int32_t recordIndexStart, std::int32_t recordsCount, std::int32_t fieldsMask,
                      Platform::Variant* fieldsSafeArray) override;
    // Record identifiers and file availability cannot be changed: E_INVALIDARG.
    HRESULT SetFields(std::int32_t recordIndex, std::int32_t fieldsMask, const Platform::Variant* fieldsSafeArray) override;
    HRESULT GetParties(std::int32_t recordIndex, std::int32_t partiesFieldsMask, Platform::Variant* fieldsSafeArray) override;
    HRESULT GetMediaStream(std::int32_t recordIndex, IOstrelMediaStream** stream) override;
    HRESULT GetMediaFileName(std::int32_t recordIndex, Platform::Bstr* fileName) override;
    // Indexes must be distinct: E_INVALIDARG before anything is deleted.
    HRESULT DeleteRecords(const Platform::Variant* indexesArray, Platform::VARIANT_BOOL deleteFileOnly) override;
    HRESULT DeleteRecordsRange(std::int32_t recordStart, std::int32_t recordsCount,
                               Platform::VARIANT_BOOL deleteFileOnly) override;

private:
    std::int32_t IdAt(std::int32_t index) const; // E_INVALIDARG outside the set
    // Whether the caller holds the right on the record through its parties' lines and users:
    // a denial ends the check, and at least one of them must allow it.
    bool RecordPermitted(std::int32_t id, std::int32_t publicRight);
    std::string MediaFileName(std::int32_t id);
    void Delete(std::vector<std::int32_t> indexes, bool fileOnly);

    CModuleLock moduleLock_;
    std::recursive_mutex lock_;
    Platform::ComPtr<IOstrelDBConnection> connection_;
    CCallerRightsSnapshot& rights_;
    std::shared_ptr<CStoreDatabase> database_;
    std::vector<std::int32_t> ids_;
    Platform::Registry::Key settings_; // the Ostrel key, for the share account
};

} // namespace KELvo::Ostrel
