/*
 * Keeps a process-wide list of class descriptions and builds type information from it on request.
 * Registration objects add an entry when constructed and remove it when destroyed, both under one
 * mutex. A lookup copies the matching entry under that mutex, then builds the type infos after
 * letting it go.
 */
#include "Platform/Com/ClassDescription.h"

#include "Platform/Com/ErrorInfo.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace Platform {

namespace {

struct Entry {
    // Identifies the entry for removal; the class id would not do, since two registrations may
    // carry the same one.
    const ClassDescriptionRegistration* owner;
    GUID clsid;
    const char16_t* name;
    // A view, not a copy: the registered arrays must stay in place while the entry is in use.
    std::span<const DescribedType> types;
};

struct Registry {
    std::mutex lock;
    std::vector<Entry> entries;
};

Registry& TheRegistry()
{
    static Registry* registry = new Registry; // never destroyed: libraries unregister at exit
    return *registry;
}

} // namespace

ClassDescriptionRegistration::ClassDescriptionRegistration(const GUID& clsid, const char16_t* name,
                                                           std::span<const DescribedType> types)
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    r.entries.push_back({this, clsid, name, types});
}

ClassDescriptionRegistration::~ClassDescriptionRegistration()
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    std::erase_if(r.entries, [&](const Entry& e) { return e.owner == this; });
}

HRESULT GetClassDescription(const GUID& clsid, ITypeInfo** ppTI)
{
    if (!ppTI) return E_POINTER;
    *ppTI = nullptr;
    Entry found{};
    {
        Registry& r = TheRegistry();
        std::lock_guard guard(r.lock);
        // With duplicate class ids the earliest registration still present wins; once it is
        // removed, the next one answers.
        const auto it = std::find_if(r.entries.begin(), r.entries.end(), [&](const Entry& e) { return e.clsid == clsid; });
        if (it == r.entries.end()) return TYPE_E_ELEMENTNOTFOUND;
        found = *it;
    }
    try {
        std::vector<TypeImplementation> implemented;
        // Each described type becomes its own dispatch type info, paired with its flags. A failure
        // returns at once, with *ppTI still null.
        for (const DescribedType& type : found.types) {
            std::vector<TypeFunction> functions;
            for (const DescribedMember& m : type.members) functions.push_back({m.id, m.name});
            ComPtr<ITypeInfo> info;
            if (HRESULT hr = MakeTypeInfo(TKIND_DISPATCH, type.iid, type.name, 0, {}, std::move(functions), {}, info.Put());
                FAILED(hr))
                return hr;
            implemented.push_back({info, type.flags});
        }
        return MakeTypeInfo(TKIND_COCLASS, found.clsid, found.name, 0, {}, {}, std::move(implemented), ppTI);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace Platform
