#include "Components/PhoneConfiguration/PhoneFeeder/ProvisioningRequests.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/PhoneConfiguration/PhoneFeeder/ServedFolder.h"
#include "Components/PhoneConfiguration/Provisioning/ProvHelpers.h"
#include "Components/PhoneConfiguration/Provisioning/ProvRegExp.h"
#include "Components/PhoneConfiguration/Provisioning/Provisioning.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"

#include <cstdio>

namespace KELvo {

namespace Reg = Platform::Registry;

namespace {

std::mutex g_locatorLock;
Platform::ComPtr<ILocationManager> g_locator; // guarded by g_locatorLock

// Runs `work` in one write transaction of the settings store, committed however `work`
// ends: a scope left without its commit would undo the batch it belongs to. `work` is told
// whether the transaction could begin.
template <class Work>
void Committed(Work work)
{
    Reg::WriteScope scope(Reg::Key::Root(Reg::RootKey::LocalMachine));
    try {
        work(scope.Status() == Reg::ERROR_SUCCESS);
    } catch (...) {
        scope.Commit();
        throw;
    }
    scope.Commit();
}

std::string LineParam(const char* prefix, int line) { return std::string(prefix) + std::to_string(line) + "}"; }

// Names the engine lets through may still be refused here: the provisioning side never
// serves anything outside its folders, whoever calls it.
bool LeavesTheFolders(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find(':') != std::string::npos)
        return true;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = name.find_first_of("/\\", begin);
        const std::string_view segment = std::string_view(name).substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (segment == "..") return true;
        if (end == std::string::npos) return false;
        begin = end + 1;
    }
}

} // namespace

std::mutex& ProvisioningLock()
{
    static std::mutex lock;
    return lock;
}

bool ExtractMac(const CProvModel& model, const std::string& name, std::string& mac)
{
    for (const CProvTemplateFile& t : model.TemplateFiles()) {
        const auto expression = CProvRegExp::Cached(t.Pattern());
        if (!expression) continue;
        const auto match = expression->Search(name);
        if (!match || match->groups.empty() || !match->groups.front()) continue;
        mac = *match->groups.front();
        return true;
    }
    return false;
}

std::string RequestTimeText(const std::tm& local)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2d.%.2d.%.2d %.2d:%.2d:%.2d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

bool WriteDeviceRequestRecord(const std::string& key, const std::string& mac, const std::string& address,
                              const std::string& requestedName, const std::string& time)
{
    const Reg::Key machine = Reg::Key::Root(Reg::RootKey::LocalMachine);
    // One commit for the record: every request writes it, and each commit waits for the disk.
    Reg::WriteScope scope(machine);
    Reg::Key record;
    const bool written =
        machine.Create(std::string(kDevicesKey) + "\\" + key, record, Reg::KEY_READ | Reg::KEY_SET_VALUE) ==
            Reg::ERROR_SUCCESS &&
        record.SetString("{mac}", mac) == Reg::ERROR_SUCCESS &&
        record.SetString("NetAddress", address) == Reg::ERROR_SUCCESS &&
        record.SetString("RequestedFile", requestedName) == Reg::ERROR_SUCCESS &&
        record.SetString("LastTimeRequest", time) == Reg::ERROR_SUCCESS;
    // What was written before a failure stays, as it would without the scope.
    return scope.Commit() == Reg::ERROR_SUCCESS && written;
}

std::size_t CountUnassignedDeviceRecords()
{
    const CProvisioning* p = CProvisioning::GetInstance();
    if (!p) return 0;
    std::vector<std::string> keys;
    p->Store().ListDeviceKeys(keys);
    std::size_t count = 0;
    for (const std::string& key : keys) {
        std::string modelId;
        if (!p->Store().ReadDeviceModelId(key, modelId) || modelId.empty()) ++count;
    }
    return count;
}

Platform::ComPtr<ILocationManager> GetLocationManager()
{
    std::lock_guard lock(g_locatorLock);
    if (!g_locator) {
        Platform::ComPtr<ILocationManager> locator;
        const HRESULT hr = Platform::CoCreateInstance(CLSID_LocationManager, nullptr, Platform::CLSCTX_ALL,
                                                      IID_ILocationManager, locator.PutVoid());
        if (Platform::FAILED(hr) || !locator) ThrowComError(Platform::FAILED(hr) ? hr : Platform::E_FAIL);
        g_locator = locator;
    }
    return g_locator;
}

void ReleaseLocationManager()
{
    Platform::ComPtr<ILocationManager> locator;
    std::lock_guard lock(g_locatorLock);
    locator.Swap(g_locator);
}

int CProvRequestDevice::ProvisionRequest(const std::vector<const CProvModel*>& candidates, const std::string& netAddress,
                                         const std::string& name, std::filesystem::path& path)
{
    CProvisioning* p = CProvisioning::GetInstance();
    if (!p || candidates.empty()) return 1;
    SetModel(*candidates.front());
    m_offered = candidates;
    NetAddress() = netAddress;
    path = p->Store().DevicesFolder() / name;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    LastTimeRequest() = RequestTimeText(local);

    // Only the first candidate's templates are searched: a name it matches without a group
    // is one of its static files.
    std::string mac;
    if (!ExtractMac(Model(), name, mac)) return 0;

    bool loaded = false;
    // The look-up, the request record and the load in one transaction of the settings
    // store: one commit for the request instead of one per value read and written.
    Committed([&](bool) {
        std::string key;
        bool registered = false;
        const bool known = FindDeviceKey(mac, key);
        if (known) {
            SetDeviceKey(key);
            registered = IsStoredModelOffered();
        }
        // No record for one more unknown MAC beyond the limit.
        if (!known && UnassignedRecords() >= m_recordLimit) return;
        if (WriteDeviceRequestRecord(GetDeviceKey(), mac, NetAddress(), name, LastTimeRequest()) && !known && m_index) {
            m_index->keyByMac.emplace(mac, GetDeviceKey());
            ++m_index->unassigned;
        }
        loaded = registered && Load();
    });
    return loaded ? RefreshLineExtensions() : 1;
}

bool CProvRequestDevice::FindDeviceKey(const std::string& mac, std::string& key)
{
    const CProvisioning* p = CProvisioning::GetInstance();
    if (!m_index) return p->Store().FindDeviceByMac(mac, key);
    if (!m_index->built) {
        std::vector<std::pair<std::string, std::string>> records;
        p->Store().ListDeviceMacs(records);
        for (const auto& [k, m] : records) m_index->keyByMac.emplace(m, k);
        m_index->unassigned = CountUnassignedDeviceRecords();
        m_index->built = true;
    }
    const auto found = m_index->keyByMac.find(mac);
    if (found == m_index->keyByMac.end()) return false;
    key = found->second;
    return true;
}

std::size_t CProvRequestDevice::UnassignedRecords()
{
    return m_index && m_index->built ? m_index->unassigned : CountUnassignedDeviceRecords();
}

bool CProvRequestDevice::IsStoredModelOffered() const
{
    const CProvisioning* p = CProvisioning::GetInstance();
    std::string stored;
    if (!p || !p->Store().ReadDeviceModelId(GetDeviceKey(), stored) || stored.empty()) return false;
    for (const CProvModel* m : m_offered)
        if (m->Id() == stored) return true;
    return false;
}

int CProvRequestDevice::RefreshLineExtensions()
{
    // The locator only for a line that names a user: a phone without users gets its file
    // while the locator cannot be reached.
    Platform::ComPtr<ILocationManager> locator;
    bool touched = false;
    for (int line = 1; line <= Model().NumberOfLines(); ++line) {
        std::string userName;
        if (!Model().GetParamText(LineParam("{kelvo_user_name.", line), ParamWhat::Text, userName) || userName.empty())
            continue;
        if (!locator) locator = GetLocationManager();
        try {
            Platform::ComPtr<IEnumLmUser> users;
            CheckComResult(locator->EnumerateUsers(users.Put()));
            if (!users) continue;
            for (;;) {
                Platform::ComPtr<ILmUserInfo> user;
                std::uint32_t fetched = 0;
                if (users->Next(1, user.Put(), &fetched) != Platform::S_OK || !user) break;
                Bstr displayName;
                CheckComResult(user->get_DisplayName(&displayName));
                if (displayName.Utf8() != userName) continue;
                Bstr number;
                CheckComResult(user->get_DialableAddress(&number));
                Model().SetParamValue(LineParam("{extension.", line), 1, number.Utf8());
                touched = true;
                break;
            }
        } catch (const ComError&) {
            // This line keeps its extension; the others are still looked up.
        }
    }
    // The record and the values in one commit; the record keeps the new hash even when the
    // files cannot be made, so the commit does not depend on the result.
    if (touched) Committed([&](bool) { Save(); });
    return 0;
}

int ProvisioningResolver::ResolveRequestedFile(const std::string& name, const std::string& clientAddress,
                                               std::filesystem::path& folder, std::string& file)
{
    std::lock_guard lock(ProvisioningLock());
    CProvisioning* p = CProvisioning::GetInstance();
    if (!p || LeavesTheFolders(name)) return 1;
    std::vector<const CProvModel*> candidates;
    if (!p->FindModelsForFile(name, candidates)) {
        folder = p->Store().FilesFolder();
        file = name;
        return 0;
    }
    CProvRequestDevice device(m_recordLimit, m_batch);
    std::filesystem::path path;
    const int rc = device.ProvisionRequest(candidates, clientAddress, name, path);
    folder = p->Store().DevicesFolder();
    file = name;
    return rc;
}

void ProvisioningResolver::RunBatch(const std::function<void()>& resolutions)
{
    DeviceIndex index;
    Committed([&](bool held) {
        // The index only while the batch holds the store: others could change the records
        // otherwise. A store that cannot be held leaves every request to read them itself.
        if (held) m_batch = &index;
        try {
            resolutions();
        } catch (...) {
            m_batch = nullptr;
            throw;
        }
        m_batch = nullptr;
    });
}

int ProvisioningResolver::Resolve(const std::string& name, const std::string& clientAddress, int& fd)
{
    fd = -1;
    std::filesystem::path folder;
    std::string file;
    int rc = 1;
    try {
        rc = ResolveRequestedFile(name, clientAddress, folder, file);
    } catch (const std::exception&) {
        // A user locator that cannot be reached: the phone is refused and asks again later.
        return 1;
    }
    if (rc != 0) return rc;
    fd = Tftp::OpenBeneath(folder.string(), file);
    return fd >= 0 ? 0 : 1;
}

} // namespace KELvo
