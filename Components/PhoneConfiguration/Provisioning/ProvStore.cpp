/*
 * Keeps the provisioning settings below the local machine root of the registry and prepares the
 * folders that go with them. Open has to run first, because the device functions all work through
 * the devices key it leaves open. Lookups keep no cache: each lists the record names again and
 * reads record after record until it has its answer, so it sees changes made in between. The
 * static value functions do not depend on Open, since they reach their key from the machine root
 * on every call. A key that cannot be created or opened during Open raises E_FAIL; later registry
 * failures come back as false or as an empty list.
 */
#include "Components/PhoneConfiguration/Provisioning/ProvStore.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/PhoneConfiguration/Provisioning/ProvHelpers.h"
#include "Components/PhoneConfiguration/Provisioning/ProvModel.h"
#include "Components/PhoneConfiguration/Provisioning/Provisioning.h"

namespace KELvo {

using namespace Platform::Registry;

namespace {

// Enough to read, set values and add subkeys; a record that is only read is opened with plain
// KEY_READ instead.
constexpr REGSAM kProvAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;
// Extensions of lines beyond this are never looked at by the scans over all devices.
constexpr int kMaxScannedLines = 19;

Key Machine() { return Key::Root(RootKey::LocalMachine); }

// A string value that is REG_SZ (or REG_EXPAND_SZ when allowed) and ends with its
// terminator; a value written without one is not taken as text.
bool ReadText(const Key& key, std::string_view name, std::string& out, bool expandToo)
{
    // The result goes to a local first and reaches out only at the end, so the caller's old text
    // survives every failed read. ReadDeviceRecord relies on this.
    ValueData data;
    if (key.QueryValue(name, data, StringBytes::Utf8) != ERROR_SUCCESS) return false;
    if (data.type != REG_SZ && !(expandToo && data.type == REG_EXPAND_SZ)) return false;
    // Empty data must be ruled out before back() is called on it.
    if (data.bytes.empty() || data.bytes.back() != 0) return false;
    std::string text(data.bytes.begin(), data.bytes.end() - 1);
    // Text ends at the first zero, as in a C string: the bytes a, 0, b, 0 lose their terminator
    // and give "a". Without an inner zero, find returns npos and substr keeps everything.
    out = text.substr(0, text.find('\0'));
    return true;
}

// Lines count from 1, so the third line is stored as {extension.3}.
std::string ExtensionName(int line) { return "{extension." + std::to_string(line) + "}"; }

} // namespace

// The order matters: OpenKeys raises an error for a missing key, so on a machine without settings
// CreateKeys has to come before it.
void CProvStore::Open()
{
    CreateKeys();
    InitFolders();
    OpenKeys();
}

void CProvStore::CreateKeys()
{
    Key existing;
    // An existing Provisioning key ends the step at once, so switches and records already stored
    // are not touched.
    if (Machine().Open(kProvisioningKey, existing, kProvAccess) == ERROR_SUCCESS) return;
    Key provisioning, sub;
    // The parent comes first because the other steps work through its handle; the chain stops at
    // the first step that fails.
    if (Machine().Create(kProvisioningKey, provisioning, kProvAccess) != ERROR_SUCCESS ||
        provisioning.SetDword("validate_files", 1) != ERROR_SUCCESS ||
        provisioning.Create("default_settings", sub, kProvAccess) != ERROR_SUCCESS ||
        provisioning.Create("devices", sub, kProvAccess) != ERROR_SUCCESS)
        ThrowComErrorDescription(Platform::E_FAIL, "The provisioning settings could not be created.");
}

void CProvStore::InitFolders()
{
    m_root = ProvisioningRoot();
    m_templates = m_root / "templates";
    m_files = m_root / "files";
    m_devices = m_root / "devices";
    CreateDirectoryPath(m_templates);
    CreateDirectoryPath(m_files);
    CreateDirectoryPath(m_devices);
}

void CProvStore::OpenKeys()
{
    Key provisioning;
    if (Machine().Open(kProvisioningKey, provisioning, kProvAccess) != ERROR_SUCCESS ||
        Machine().Open(kDefaultSettingsKey, m_defaultSettings, kProvAccess) != ERROR_SUCCESS ||
        Machine().Open(kDevicesKey, m_devicesKey, kProvAccess) != ERROR_SUCCESS)
        ThrowComErrorDescription(Platform::E_FAIL, "The provisioning settings could not be opened.");
    std::uint32_t validate = 1;
    // A switch that cannot be read means validation is on, and 1 is written back so that the
    // setting can be found in the registry. The variable is set again so that the result does not
    // depend on what a failed query leaves in it.
    if (provisioning.QueryDword("validate_files", validate) != ERROR_SUCCESS) {
        validate = 1;
        provisioning.SetDword("validate_files", 1);
    }
    // Any value other than 0 turns validation on.
    m_validateFiles = validate != 0;
}

void CProvStore::ListDeviceKeys(std::vector<std::string>& keys) const
{
    keys.clear();
    // One read of all names, in enumeration order (an index at a time reads the list again
    // for each index).
    if (m_devicesKey.SubKeyNames(keys) != ERROR_SUCCESS) keys.clear();
}

bool CProvStore::ReadDeviceString(const std::string& key, const char* name, std::string& out, bool expandToo) const
{
    Key record;
    if (m_devicesKey.Open(key, record, KEY_READ) != ERROR_SUCCESS) return false;
    return ReadText(record, name, out, expandToo);
}

bool CProvStore::FindDeviceByMac(const std::string& mac, std::string& key) const
{
    std::vector<std::string> keys;
    ListDeviceKeys(keys);
    // The comparison is exact, letter case included, so the MAC must be spelled as it is stored.
    // If two records hold the same one, the first in enumeration order wins; key stays unchanged
    // when none matches.
    for (const std::string& k : keys) {
        std::string value;
        if (ReadDeviceString(k, "{mac}", value, true) && value == mac) {
            key = k;
            return true;
        }
    }
    return false;
}

void CProvStore::ListDeviceMacs(std::vector<std::pair<std::string, std::string>>& keyAndMac) const
{
    keyAndMac.clear();
    std::vector<std::string> keys;
    ListDeviceKeys(keys);
    for (const std::string& k : keys) {
        std::string value;
        if (ReadDeviceString(k, "{mac}", value, true)) keyAndMac.emplace_back(k, value);
    }
}

bool CProvStore::IsMacInUse(const std::string& mac, const std::string& ownKey) const
{
    // No MAC names no phone: records without one do not hold it.
    if (mac.empty()) return false;
    std::vector<std::string> keys;
    ListDeviceKeys(keys);
    for (const std::string& k : keys) {
        std::string value;
        // The record named by ownKey is passed over, so a phone that keeps its own MAC does not
        // conflict with itself. With an ownKey that names no record, all records are compared.
        if (k != ownKey && ReadDeviceString(k, "{mac}", value, true) && value == mac) return true;
    }
    return false;
}

bool CProvStore::IsExtensionInUse(const std::string& extension, const std::string& ownKey) const
{
    // An empty extension is a line without a number, never one another phone holds.
    if (extension.empty()) return false;
    std::vector<std::string> keys;
    ListDeviceKeys(keys);
    for (const std::string& k : keys) {
        if (k == ownKey) continue;
        Key record;
        if (m_devicesKey.Open(k, record, KEY_READ) != ERROR_SUCCESS) continue;
        for (int line = 1; line <= kMaxScannedLines; ++line) {
            std::string value;
            if (!ReadText(record, ExtensionName(line), value, true)) break;
            if (value == extension) return true;
        }
    }
    return false;
}

void CProvStore::ListAllExtensions(std::vector<std::string>& extensions) const
{
    extensions.clear();
    std::vector<std::string> keys;
    ListDeviceKeys(keys);
    for (const std::string& k : keys) {
        Key record;
        if (m_devicesKey.Open(k, record, KEY_READ) != ERROR_SUCCESS) continue;
        for (int line = 1; line <= kMaxScannedLines; ++line) {
            std::string value;
            if (!ReadText(record, ExtensionName(line), value, true)) break;
            // Empty extensions and repeated ones are added as they are found, so the list is
            // neither unique nor sorted.
            extensions.push_back(value);
        }
    }
}

void CProvStore::CountDevicesPerModel(const CProvisioning& provisioning, std::map<std::string, int>& counts) const
{
    counts.clear();
    std::vector<std::string> keys;
    ListDeviceKeys(keys);
    for (const std::string& k : keys) {
        std::string modelId;
        const CProvModel* model = nullptr;
        // Devices are counted under the name of the model, not its id. A record whose ModelID is
        // missing or unknown is left out, and a model without devices gets no entry at all rather
        // than a zero.
        if (ReadDeviceString(k, "ModelID", modelId, false) && provisioning.FindModel(modelId, model))
            ++counts[model->Name()];
    }
}

bool CProvStore::ReadDeviceRecord(ProvDeviceRecord& record) const
{
    Key key;
    if (m_devicesKey.Open(record.key, key, KEY_READ) != ERROR_SUCCESS) return false;
    std::string text;
    if (ReadText(key, "NetAddress", text, false)) record.netAddress = text;
    // The whole list of requested files is stored as one string; WriteDeviceRecord joins it with
    // JoinRequestedFiles and it is split again here.
    if (ReadText(key, "RequestedFile", text, false)) record.requestedFiles = SplitRequestedFiles(text);
    if (ReadText(key, "LastTimeRequest", text, false)) record.lastTimeRequest = text;
    if (ReadText(key, "ModelID", text, false)) record.modelId = text;
    if (ReadText(key, "HashParams", text, false)) record.hashParams = text;
    return true;
}

bool CProvStore::WriteDeviceRecord(const ProvDeviceRecord& record) const
{
    Key key;
    if (m_devicesKey.Create(record.key, key, kProvAccess) != ERROR_SUCCESS) return false;
    // The order of the chain is the order of writing: after a failure the values before it are
    // already stored and those after it are unchanged.
    return key.SetString("NetAddress", record.netAddress) == ERROR_SUCCESS &&
           key.SetString("RequestedFile", JoinRequestedFiles(record.requestedFiles)) == ERROR_SUCCESS &&
           key.SetString("LastTimeRequest", record.lastTimeRequest) == ERROR_SUCCESS &&
           key.SetString("ModelID", record.modelId) == ERROR_SUCCESS &&
           key.SetString("HashParams", record.hashParams) == ERROR_SUCCESS;
}

bool CProvStore::ReadDeviceMac(const std::string& key, std::string& mac) const
{
    return ReadDeviceString(key, "{mac}", mac, false);
}

bool CProvStore::ReadDeviceModelId(const std::string& key, std::string& modelId) const
{
    return ReadDeviceString(key, "ModelID", modelId, false);
}

bool CProvStore::ReadDeviceRequestedFile(const std::string& key, std::string& text) const
{
    return ReadDeviceString(key, "RequestedFile", text, false);
}

bool CProvStore::ReadStringValue(const std::string& base, const std::string& subkey, const std::string& name, std::string& out)
{
    Key key;
    // The base is a path relative to the machine root. The backslash is added here, so the base is
    // passed without one at its end.
    if (Machine().Open(base + "\\" + subkey, key, KEY_READ) != ERROR_SUCCESS) return false;
    return ReadText(key, name, out, false);
}

bool CProvStore::ReadDwordValue(const std::string& base, const std::string& subkey, const std::string& name, std::uint32_t& out)
{
    Key key;
    if (Machine().Open(base + "\\" + subkey, key, KEY_READ) != ERROR_SUCCESS) return false;
    return key.QueryDword(name, out) == ERROR_SUCCESS;
}

bool CProvStore::WriteStringValue(const std::string& base, const std::string& subkey, const std::string& name, const std::string& text)
{
    Key key;
    // Create rather than Open, so that writing a value also makes a key that is still missing; the
    // read functions never add one.
    if (Machine().Create(base + "\\" + subkey, key, kProvAccess) != ERROR_SUCCESS) return false;
    return key.SetString(name, text) == ERROR_SUCCESS;
}

bool CProvStore::WriteDwordValue(const std::string& base, const std::string& subkey, const std::string& name, std::uint32_t value)
{
    Key key;
    if (Machine().Create(base + "\\" + subkey, key, kProvAccess) != ERROR_SUCCESS) return false;
    return key.SetDword(name, value) == ERROR_SUCCESS;
}

bool CProvStore::DeleteDevice(const std::string& key) const
{
    // An empty name stands for no record, so the deletion of a whole tree is not attempted with
    // it.
    if (key.empty()) return false;
    return m_devicesKey.DeleteTree(key) == ERROR_SUCCESS;
}

} // namespace KELvo
