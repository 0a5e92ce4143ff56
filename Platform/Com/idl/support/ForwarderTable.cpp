#include "Platform/Com/idl/support/ForwarderTable.h"

#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <vector>

namespace Platform {

namespace {

struct IidLess {
    bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof(IID)) < 0; }
};

struct Table {
    std::mutex mutex;
    std::map<IID, std::vector<MakeForwarderFn>, IidLess> makers; // oldest first
};

Table& TheTable()
{
    static Table* table = new Table; // registrations of other libraries may outlive static destructors
    return *table;
}

// A counted handle of the shared library holding `code`; null for the program itself
// (never unloaded) and for an address no library holds.
void* HoldLibraryOf(const void* code)
{
    Dl_info info{};
    if (!::dladdr(code, &info) || !info.dli_fname) return nullptr;
    return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

bool Registered(const IID& iid, MakeForwarderFn make)
{
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    auto found = t.makers.find(iid);
    if (found == t.makers.end()) return false;
    for (MakeForwarderFn m : found->second)
        if (m == make) return true;
    return false;
}

// Makes the forwarder; the held library goes with it, or at once when the making fails.
std::unique_ptr<HeldForwarder> Made(MakeForwarderFn make, void* library, IUnknown* outer, HRESULT disconnected)
{
    std::unique_ptr<AggregatedForwarder> made;
    try {
        made.reset(make(outer, disconnected));
        auto held = std::make_unique<HeldForwarder>(made.get(), library);
        made.release();
        return held;
    } catch (...) {
        made.reset();
        if (library) ::dlclose(library);
        throw;
    }
}

} // namespace

ForwarderRegistration::ForwarderRegistration(const IID& iid, MakeForwarderFn make) : iid_(iid), make_(make)
{
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    t.makers[iid_].push_back(make_);
}

ForwarderRegistration::~ForwarderRegistration()
{
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    auto found = t.makers.find(iid_);
    if (found == t.makers.end()) return;
    auto& list = found->second;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (*it == make_) {
            list.erase(std::next(it).base());
            break;
        }
    }
    if (list.empty()) t.makers.erase(found);
}

HeldForwarder::~HeldForwarder()
{
    forwarder_.reset();
    if (library_) ::dlclose(library_);
}

std::unique_ptr<HeldForwarder> MakeHeldForwarder(MakeForwarderFn make, IUnknown* outer, HRESULT disconnected)
{
    return Made(make, HoldLibraryOf(reinterpret_cast<const void*>(make)), outer, disconnected);
}

std::unique_ptr<HeldForwarder> MakeRegisteredForwarder(const IID& iid, IUnknown* outer, HRESULT disconnected)
{
    for (;;) {
        MakeForwarderFn make = nullptr;
        {
            Table& t = TheTable();
            std::lock_guard lock(t.mutex);
            auto found = t.makers.find(iid);
            if (found == t.makers.end()) return nullptr;
            make = found->second.back();
        }
        // The library is held outside the table's lock (unloading one takes the loader's
        // lock, then ours); still registered once held, it can no longer go.
        void* library = HoldLibraryOf(reinterpret_cast<const void*>(make));
        if (!Registered(iid, make)) {
            if (library) ::dlclose(library);
            continue; // it went meanwhile: the next newest answers
        }
        return Made(make, library, outer, disconnected);
    }
}

} // namespace Platform
