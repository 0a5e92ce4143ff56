/*
 * Keeps one mutex-guarded, process-wide map from a record type's GUID to its description, filled
 * by registration and read by lookup.
 */
#include "Platform/Com/Record.h"

#include <mutex>
#include <unordered_map>

namespace Platform {

namespace {
struct RecordTable {
    std::mutex mutex;
    std::unordered_map<GUID, ComPtr<IRecordInfo>> byGuid;
};
RecordTable& Table()
{
    static RecordTable* table = new RecordTable; // lives until exit: modules may look up late
    return *table;
}
} // namespace

HRESULT RegisterRecordInfo(IRecordInfo* info)
{
    if (!info) return E_POINTER;
    GUID g;
    // Asked before locking, so a GetGuid that itself uses the table cannot deadlock on the mutex.
    HRESULT hr = info->GetGuid(&g);
    if (FAILED(hr)) return hr;
    RecordTable& t = Table();
    std::lock_guard lock(t.mutex);
    t.byGuid[g] = info;
    return S_OK;
}

HRESULT GetRecordInfoFromGuid(REFGUID recordType, IRecordInfo** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    RecordTable& t = Table();
    // Held until the caller's own reference is taken, so a concurrent replacement cannot release
    // the description first.
    std::lock_guard lock(t.mutex);
    auto it = t.byGuid.find(recordType);
    if (it == t.byGuid.end()) return TYPE_E_ELEMENTNOTFOUND;
    *out = ComPtr<IRecordInfo>(it->second).Detach();
    return S_OK;
}

} // namespace Platform
