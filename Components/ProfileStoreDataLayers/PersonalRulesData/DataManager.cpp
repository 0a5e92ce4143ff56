/*
 * Turns a user's stored rules text into CDataObj objects and writes changed ones back to the same
 * property. Both data object requests take the manager lock, check access, look in the cache and,
 * on a miss, go through Load and then Admit; CommitDataObj stores the text and drops the user's
 * cache entries. The cache is keyed by user and line, although the text comes from the user's
 * group alone and the line is only noted on the object. Check, HandleOf and HandOut throw on
 * failure, which ComBoundary turns into the HRESULT of the public method.
 */
#include "Components/ProfileStoreDataLayers/PersonalRulesData/DataManager.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Security/CallerContext.h"
#include "Components/Common/Security/Roles.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/DataObj.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/DataService.h"
#include "Platform/Com/ClassRegistry.h"

#include <algorithm>
#include <atomic>

namespace KELvo::PersonalRules {

using Platform::E_INVALIDARG;
using Platform::S_OK;
using Platform::Variant;

namespace {

// The place of a user's rules in the property store: the user's group, the folder with
// the empty name.
constexpr char16_t kRulesProperty[] = u"ROSTA";

void Check(HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
}

// The server role may reach any user's rules; anyone else has to pass CanAccessOwned for this
// user. The requests call this before they look in the cache, so a hit needs the same rights as a
// miss.
void CheckAccess(const Bstr& user)
{
    Security::CCallerContext caller;
    const bool bValid = caller.IsInRole(Security::KELVO_ROLE_SERVER) || caller.CanAccessOwned(user.View(), true);
    if (!bValid) ThrowAssertionFailed(Platform::E_ACCESSDENIED, "bValid");
}

// A request without user or line is answered without error information.
HRESULT NoUserOrLine()
{
    Platform::SetErrorInfo(0, nullptr);
    return E_INVALIDARG;
}

ComPtr<IDataObjHandle> HandleOf(IDataObj* pDataObj)
{
    ComPtr<IDataObjHandle> handle;
    if (Platform::FAILED(pDataObj->QueryInterface(IID_IDataObjHandle, handle.PutVoid())) || !handle)
        ThrowAssertionFailed(Platform::E_FAIL, "ptrDataObjHandle != NULL");
    return handle;
}

// QueryInterface gives the client a reference of its own, so the object outlives its removal from
// the cache.
template <class Itf>
void HandOut(const ComPtr<IDataObjHandle>& handle, Itf** out)
{
    Check(handle->QueryInterface(Platform::IidOf<Itf>(), reinterpret_cast<void**>(out)));
}

} // namespace

CDataManager::CDataManager()
{
    RenewPropertyManager();
}

CDataManager::~CDataManager() = default;

// The new manager replaces the held one only once it exists, so a failure keeps the old one. The
// returned pointer is borrowed from m_propertyManager and ends with the next renewal, so the
// requests use it under the manager lock.
IPropertyManager* CDataManager::RenewPropertyManager()
{
    ComPtr<IPropertyManager> manager;
    Check(Platform::CoCreateInstance(CLSID_PropertiesManager, nullptr, Platform::CLSCTX_ALL, IID_IPropertyManager,
                                     manager.PutVoid()));
    m_propertyManager = manager;
    return m_propertyManager.Get();
}

ComPtr<IDataObjHandle> CDataManager::Load(const Bstr& user, const Bstr& line, REQUEST_TYPE eRequest)
{
    IPropertyManager* properties = RenewPropertyManager();
    ComPtr<IPropertyGroup> group;
    Check(properties->GetPropertyGroup(user, group.Put()));
    Variant value;
    Check(group->GetPropertyValue(RM_READ, Bstr(u""), Bstr(kRulesProperty), &value));
    // A property of another type, or a null string, is no error here: substitute text is used, so
    // Init does not get a null from this path.
    const Bstr text = value.Type() == Platform::VT_BSTR && !value.Str().IsNull() ? value.Str() : Bstr(u"");
    ComPtr<CDataObj> dataObj = CDataObj::Make();
    // For a write request Init fails on text it cannot read whole, and the request then ends
    // without an object.
    Check(dataObj->Init(eRequest, text));
    Check(dataObj->PutUser(user));
    Check(dataObj->PutLine(line));
    return ComPtr<IDataObjHandle>(static_cast<IDataObjHandle*>(dataObj.Get()));
}

// The pointer leads into the vector, so it is good only until Admit or an erase changes m_cache.
// Counting the hit is left to the caller.
CDataManager::CacheEntry* CDataManager::Cached(const Bstr& user, const Bstr& line)
{
    auto it = std::find_if(m_cache.begin(), m_cache.end(),
                           [&](const CacheEntry& e) { return e.user == user && e.line == line; });
    return it == m_cache.end() ? nullptr : &*it;
}

void CDataManager::Admit(const ComPtr<IDataObjHandle>& dataObj, const Bstr& user, const Bstr& line)
{
    // With 50 entries whose hits begin 2, 0, 0, the second goes: it is the oldest without a hit.
    // When all 50 have hits, nothing is erased, the size test below fails, and the new object is
    // handed out but not kept.
    if (m_cache.size() >= kCacheSize) {
        // Only an entry nobody came back for makes room; hit entries stay.
        auto neverHit = std::find_if(m_cache.begin(), m_cache.end(), [](const CacheEntry& e) { return e.hits < 1; });
        if (neverHit != m_cache.end()) m_cache.erase(neverHit);
    }
    if (m_cache.size() < kCacheSize) m_cache.push_back({dataObj, user, line, 0});
}

HRESULT CDataManager::RequestDataObj(const Bstr& bstrUser, const Bstr& bstrLine, REQUEST_TYPE eRequest,
                                     IDataObj** ppDataObj)
{
    if (!ppDataObj) return Platform::E_POINTER;
    *ppDataObj = nullptr;
    std::lock_guard guard(m_lock);
    if (bstrUser.IsNull() || bstrLine.IsNull()) return NoUserOrLine();
    return Platform::ComBoundary([&] {
        CheckAccess(bstrUser);
        if (eRequest == RT_READ) {
            if (CacheEntry* entry = Cached(bstrUser, bstrLine)) {
                HandOut(entry->dataObj, ppDataObj);
                // Counted after HandOut, so a request that failed does not protect the entry from
                // eviction.
                ++entry->hits;
                return;
            }
        }
        ComPtr<IDataObjHandle> dataObj = Load(bstrUser, bstrLine, eRequest);
        HandOut(dataObj, ppDataObj);
        if (eRequest == RT_READ) Admit(dataObj, bstrUser, bstrLine);
    });
}

HRESULT CDataManager::RequestPolicyDataObj(const Bstr& bstrUser, const Bstr& bstrLine, IPolicyDataObj** ppPolicyDataObj)
{
    if (!ppPolicyDataObj) return Platform::E_POINTER;
    *ppPolicyDataObj = nullptr;
    std::lock_guard guard(m_lock);
    if (bstrUser.IsNull() || bstrLine.IsNull()) return NoUserOrLine();
    return Platform::ComBoundary([&] {
        CheckAccess(bstrUser);
        if (CacheEntry* entry = Cached(bstrUser, bstrLine)) {
            // Each call gets its own current policy: later requesters get a private copy.
            ComPtr<IDataObjHandle> clone;
            // The copy carries the rules, user and line, but not the policy an earlier Identify
            // chose in the cached object.
            Check(entry->dataObj->Clone(clone.Put()));
            HandOut(clone, ppPolicyDataObj);
            ++entry->hits;
            return;
        }
        ComPtr<IDataObjHandle> dataObj = Load(bstrUser, bstrLine, RT_READ);
        HandOut(dataObj, ppPolicyDataObj);
        Admit(dataObj, bstrUser, bstrLine);
    });
}

HRESULT CDataManager::CommitDataObj(IDataObj* pDataObj)
{
    std::lock_guard guard(m_lock);
    if (!pDataObj) return E_INVALIDARG;
    return Platform::ComBoundary([&]() -> HRESULT {
        ComPtr<IDataObjHandle> handle = HandleOf(pDataObj);
        REQUEST_TYPE eRequest = RT_READ;
        Check(handle->GetRequestType(&eRequest));
        // Committing a read object is not an error, but S_FALSE tells the client that nothing was
        // stored.
        if (eRequest != RT_WRITE) return Platform::S_FALSE;
        Bstr text, user, line;
        Check(handle->GetData(&text));
        Check(handle->GetUser(&user));
        Check(handle->GetLine(&line));
        CheckAccess(user);
        IPropertyManager* properties = RenewPropertyManager();
        ComPtr<IPropertyGroup> group;
        Check(properties->GetPropertyGroup(user, group.Put()));
        // Comes before the cache is cleared, so the entries stay if the store refuses. Objects
        // already handed out keep their old rules either way.
        Check(group->PutPropertyValue(Bstr(u""), Bstr(kRulesProperty), Variant(text)));
        // The rules are the user's, whatever the line: every line's cached copy is stale now.
        std::erase_if(m_cache, [&](const CacheEntry& e) { return e.user == user; });
        return S_OK;
    });
}

HRESULT CDataManager::RequestDataService(const Bstr&, const Bstr&, IDataService** ppDataService)
{
    // Clients use RequestDataService2; this one produces no service.
    if (ppDataService) *ppDataService = nullptr;
    return S_OK;
}

HRESULT CDataManager::RequestDataService2(IDataService** ppDataService)
{
    if (!ppDataService) return Platform::E_POINTER;
    *ppDataService = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<CDataService> service = CDataService::Make();
        *ppDataService = service.Get();
        (*ppDataService)->AddRef();
    });
}

namespace {
template <class F>
HRESULT OnHandle(IDataObj* pDataObj, F&& call)
{
    if (!pDataObj) return E_INVALIDARG;
    return Platform::ComBoundary([&]() -> HRESULT {
        ComPtr<IDataObjHandle> handle = HandleOf(pDataObj);
        // The object's own failure passes out with the error information it set.
        return call(handle.Get());
    });
}
} // namespace

HRESULT CDataManager::BeginTrans(IDataObj* pDataObj)
{
    return OnHandle(pDataObj, [](IDataObjHandle* h) { return h->BeginTrans(); });
}

HRESULT CDataManager::CommitTrans(IDataObj* pDataObj)
{
    return OnHandle(pDataObj, [](IDataObjHandle* h) { return h->CommitTrans(); });
}

HRESULT CDataManager::RollbackTrans(IDataObj* pDataObj)
{
    return OnHandle(pDataObj, [](IDataObjHandle* h) { return h->RollbackTrans(); });
}

HRESULT CDataManager::ResetData(const Bstr& bstrUser, const Bstr& bstrLine)
{
    std::lock_guard guard(m_lock);
    // Only this pair is dropped: the user's other lines stay cached and the store is not touched.
    // Finding no match is also S_OK.
    std::erase_if(m_cache, [&](const CacheEntry& e) { return e.user == bstrUser && e.line == bstrLine; });
    return S_OK;
}

HRESULT CreateDataManager(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    // The class object keeps the one instance; only a failed first try comes back here.
    static std::atomic<HRESULT> failure{S_OK};
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    if (const HRESULT remembered = failure.load(); Platform::FAILED(remembered)) return remembered;
    const HRESULT hr = CDataManager::CreateInstance(nullptr, riid, ppv);
    // E_NOINTERFACE speaks of the riid asked for, not of the construction, so it must not block
    // later requests for another interface.
    if (Platform::FAILED(hr) && hr != Platform::E_NOINTERFACE) failure.store(hr);
    return hr;
}

} // namespace KELvo::PersonalRules
