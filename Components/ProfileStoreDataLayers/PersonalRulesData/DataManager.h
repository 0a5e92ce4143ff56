// The data manager: the module's one entry point. It hands out a user's rule set for
// reading (shared through a cache of at most 50 objects per user and line) or for writing
// (a private object), the policy view of a call, and the forward-cycling check; it stores
// write objects back and runs the snapshot transactions of data objects.
//
// Lock: the manager lock serialises the requests, the commit and ResetData, their calls to
// the property store included. The transaction methods and RequestDataService2 take no
// manager lock; they rely on the data object's own. A data object never calls the manager,
// so the manager lock is always taken before an object's.
#pragma once
#include "Components/ProfileStore/ProfileStore.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/DataObjHandle.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <mutex>
#include <vector>

namespace KELvo::PersonalRules {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

class CDataManager final : public Platform::ComObject<CDataManager, Platform::DispatchImpl<IDataManager>,
                                                      Platform::Via<Platform::IDispatch, IDataManager>> {
public:
    static constexpr bool aggregatable = false;
    static constexpr std::size_t kCacheSize = 50;

    // Creates the first property manager; its failure fails the construction.
    CDataManager();
    ~CDataManager() override;

    HRESULT RequestDataObj(const Bstr& bstrUser, const Bstr& bstrLine, REQUEST_TYPE eRequest,
                           IDataObj** ppDataObj) override;
    HRESULT RequestPolicyDataObj(const Bstr& bstrUser, const Bstr& bstrLine, IPolicyDataObj** ppPolicyDataObj) override;
    HRESULT CommitDataObj(IDataObj* pDataObj) override;
    HRESULT RequestDataService(const Bstr& bstrUser, const Bstr& bstrLine, IDataService** ppDataService) override;
    HRESULT RequestDataService2(IDataService** ppDataService) override;
    HRESULT BeginTrans(IDataObj* pDataObj) override;
    HRESULT CommitTrans(IDataObj* pDataObj) override;
    HRESULT RollbackTrans(IDataObj* pDataObj) override;
    HRESULT ResetData(const Bstr& bstrUser, const Bstr& bstrLine) override;

private:
    struct CacheEntry {
        ComPtr<IDataObjHandle> dataObj;
        Bstr user;
        Bstr line;
        int hits = 0;
    };

    // A new property manager, held in place of the previous one.
    IPropertyManager* RenewPropertyManager();
    ComPtr<IDataObjHandle> Load(const Bstr& user, const Bstr& line, REQUEST_TYPE eRequest);
    CacheEntry* Cached(const Bstr& user, const Bstr& line);
    void Admit(const ComPtr<IDataObjHandle>& dataObj, const Bstr& user, const Bstr& line);

    std::mutex m_lock;
    CModuleLock m_moduleLock;
    ComPtr<IPropertyManager> m_propertyManager;
    std::vector<CacheEntry> m_cache; // oldest first
};

// The class object's creator: the one data manager of the process, made on the first
// request and kept by the class object; a failed first construction is remembered and
// answered to every later request.
HRESULT CreateDataManager(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo::PersonalRules
