#include "Platform/Telephony/ProviderList.h"
#include "Platform/Telephony/ProviderHost.h"
#include "Platform/Registry/Key.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

namespace Platform::Telephony {

namespace Reg = Platform::Registry;

namespace {

// Changes of the list in this process go one at a time.
std::mutex g_listLock;

std::string Indexed(const char* name, std::size_t i)
{
    return name + std::to_string(i);
}

LONG OpenProviders(Reg::Key& key)
{
    return Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kProvidersKey, key);
}

// Runs a module's install or remove entry. ok false when the module cannot be loaded.
LONG RunEntry(std::string_view fileName, const char* entry, DWORD providerId, bool& loaded)
{
    void* handle = dlopen(ProviderModulePath(fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
    loaded = handle != nullptr;
    if (!handle)
        return LINEERR_NODRIVER;
    auto fn = reinterpret_cast<ProviderInstallFn>(dlsym(handle, entry));
    LONG result = fn ? fn(nullptr, nullptr, providerId) : 0;
    dlclose(handle);
    return result;
}

} // namespace

std::string ProviderModulePath(std::string_view fileName)
{
    std::filesystem::path name(fileName);
    if (name.has_parent_path())
        return name.string();
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&ProviderModulePath), &info) || !info.dli_fname)
        return name.string();
    return (std::filesystem::path(info.dli_fname).parent_path() / name).string();
}

std::vector<ProviderEntry> ReadProviderList()
{
    std::vector<ProviderEntry> list;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kProvidersKey, key, Reg::KEY_READ) != 0)
        return list;
    std::uint32_t count = 0;
    if (key.QueryDword("NumProviders", count) != 0)
        return list;
    for (std::uint32_t i = 0; i < count; ++i) {
        ProviderEntry e;
        std::uint32_t id = 0;
        if (key.QueryString(Indexed("ProviderFilename", i), e.fileName) != 0 ||
            key.QueryDword(Indexed("ProviderID", i), id) != 0)
            continue;
        e.id = id;
        list.push_back(std::move(e));
    }
    return list;
}

LONG lineAddProvider(std::string_view fileName, DWORD* providerId)
{
    if (!providerId || fileName.empty())
        return LINEERR_INVALPARAM;
    std::unique_lock g(g_listLock);
    Reg::Key key;
    if (OpenProviders(key) != 0)
        return LINEERR_OPERATIONFAILED;
    std::uint32_t count = 0, next = 1;
    key.QueryDword("NumProviders", count);
    key.QueryOrCreateDword("NextProviderID", 1, next);
    bool loaded;
    if (LONG r = RunEntry(fileName, "TUISPI_providerInstall", next, loaded))
        return r;
    if (key.SetString(Indexed("ProviderFilename", count), fileName) != 0 ||
        key.SetDword(Indexed("ProviderID", count), next) != 0 || key.SetDword("NextProviderID", next + 1) != 0 ||
        key.SetDword("NumProviders", count + 1) != 0)
        return LINEERR_OPERATIONFAILED;
    *providerId = next;
    // A running host loads it now (outside the list's lock: the provider may read the list).
    g.unlock();
    if (ProviderHost* host = ProviderHost::IfMade())
        host->ProviderAdded({next, std::string(fileName)});
    return 0;
}

LONG lineRemoveProvider(DWORD providerId)
{
    std::unique_lock g(g_listLock);
    Reg::Key key;
    if (OpenProviders(key) != 0)
        return LINEERR_OPERATIONFAILED;
    std::uint32_t count = 0;
    key.QueryDword("NumProviders", count);
    std::vector<std::pair<std::string, std::uint32_t>> entries;
    std::size_t found = count;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        std::uint32_t id = 0;
        key.QueryString(Indexed("ProviderFilename", i), name);
        key.QueryDword(Indexed("ProviderID", i), id);
        if (id == providerId && found == count)
            found = i;
        entries.emplace_back(std::move(name), id);
    }
    if (found == count)
        return LINEERR_INVALPARAM;
    bool loaded;
    LONG r = RunEntry(entries[found].first, "TUISPI_providerRemove", providerId, loaded);
    if (loaded && r != 0)
        return r;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(found));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        key.SetString(Indexed("ProviderFilename", i), entries[i].first);
        key.SetDword(Indexed("ProviderID", i), entries[i].second);
    }
    key.DeleteValue(Indexed("ProviderFilename", entries.size()));
    key.DeleteValue(Indexed("ProviderID", entries.size()));
    key.SetDword("NumProviders", static_cast<std::uint32_t>(entries.size()));
    // A running host shuts the provider down and its lines go.
    g.unlock();
    if (ProviderHost* host = ProviderHost::IfMade())
        host->ProviderRemoved(providerId);
    return 0;
}

LONG lineGetProviderList(DWORD apiVersion, LINEPROVIDERLIST* list)
{
    if (apiVersion < 0x00010004 || apiVersion > TAPI_CURRENT_VERSION)
        return LINEERR_INCOMPATIBLEAPIVERSION;
    if (LONG r = static_cast<LONG>(BeginVarStruct(list)))
        return r;
    auto entries = ReadProviderList();
    list->dwNumProviders = static_cast<DWORD>(entries.size());
    const DWORD listSize = static_cast<DWORD>(entries.size() * sizeof(LINEPROVIDERENTRY));
    std::vector<std::uint8_t> block(listSize);
    DWORD nameAt = list->dwUsedSize + listSize;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        DWORD size = static_cast<DWORD>(entries[i].fileName.size() + 1);
        LINEPROVIDERENTRY e{entries[i].id, size, nameAt};
        std::memcpy(block.data() + i * sizeof(e), &e, sizeof(e));
        block.insert(block.end(), entries[i].fileName.c_str(), entries[i].fileName.c_str() + size);
        nameAt += size;
    }
    DWORD size = 0, offset = 0;
    if (!block.empty() && AppendVarData(list, size, offset, block.data(), static_cast<DWORD>(block.size()))) {
        list->dwProviderListSize = listSize;
        list->dwProviderListOffset = offset;
    }
    return 0;
}

} // namespace Platform::Telephony
