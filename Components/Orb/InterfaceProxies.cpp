#include "Components/Orb/InterfaceProxies.h"

#include "Components/Orb/Orb_proxy.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace KELvo::Orb {

namespace {

struct IidLess {
    bool operator()(const Platform::IID& a, const Platform::IID& b) const
    {
        return std::memcmp(&a, &b, sizeof(Platform::IID)) < 0;
    }
};

// Each IID keeps its registrations in order; the newest answers.
struct Table {
    std::mutex mutex;
    std::map<Platform::IID, std::vector<CreatorFn>, IidLess> creators;
};

Table& TheTable()
{
    static Table* table = new Table; // registrations of other libraries may outlive static destructors
    return *table;
}

// Late-bound clients, and the reader's conversions of an object to VT_DISPATCH, reach a
// dual active object through IDispatch alone.
class IDispatchForwarder : public Platform::ForwardingProxy<IDispatchForwarder, Platform::IDispatch> {
public:
    using ForwardingProxy::ForwardingProxy;
};

const InterfaceProxyRegistration<Platform::IDispatch, IDispatchForwarder> g_dispatchProxy;
// The interfaces of the manager's own type library that active objects offer clients.
const InterfaceProxyRegistration<IWorkingObjectPool, IWorkingObjectPoolForwarder> g_workingObjectPoolProxy;

} // namespace

void AddInterfaceProxy(const Platform::IID& iid, CreatorFn create)
{
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    t.creators[iid].push_back(create);
}

void RemoveInterfaceProxy(const Platform::IID& iid, CreatorFn create)
{
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    auto found = t.creators.find(iid);
    if (found == t.creators.end()) return;
    auto& list = found->second;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (*it == create) {
            list.erase(std::next(it).base());
            break;
        }
    }
    if (list.empty()) t.creators.erase(found);
}

CreatorFn FindInterfaceProxy(const Platform::IID& iid)
{
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    auto found = t.creators.find(iid);
    return found == t.creators.end() ? nullptr : found->second.back();
}

} // namespace KELvo::Orb
