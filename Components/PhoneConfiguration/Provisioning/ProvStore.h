// The provisioning settings in the settings store: the Provisioning key with its switch
// validate_files, the per-model defaults below default_settings and one record per device
// below devices. A device is found by its {mac} value, never by its key name.
#pragma once
#include "Platform/Registry/Key.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace KELvo {

class CProvisioning;

// The values of a device record that the device object itself writes.
struct ProvDeviceRecord {
    std::string key;
    std::string netAddress;
    std::vector<std::string> requestedFiles;
    std::string lastTimeRequest;
    std::string modelId;
    std::string hashParams;
};

class CProvStore {
public:
    // Creates the keys on a fresh machine, makes the folders and opens the keys; a step
    // that fails raises E_FAIL.
    void Open();

    const std::filesystem::path& Root() const { return m_root; }
    const std::filesystem::path& TemplatesFolder() const { return m_templates; }
    const std::filesystem::path& DevicesFolder() const { return m_devices; }
    const std::filesystem::path& FilesFolder() const { return m_files; }
    bool ValidateFiles() const { return m_validateFiles; }

    void ListDeviceKeys(std::vector<std::string>& keys) const;
    bool FindDeviceByMac(const std::string& mac, std::string& key) const;
    // Every device record with the {mac} value FindDeviceByMac compares, in enumeration
    // order (records without one are left out).
    void ListDeviceMacs(std::vector<std::pair<std::string, std::string>>& keyAndMac) const;
    bool IsMacInUse(const std::string& mac, const std::string& ownKey) const;
    bool IsExtensionInUse(const std::string& extension, const std::string& ownKey) const;
    void ListAllExtensions(std::vector<std::string>& extensions) const;
    void CountDevicesPerModel(const CProvisioning& provisioning, std::map<std::string, int>& counts) const;

    // Values that cannot be read leave their fields as they were; false when the record
    // does not exist.
    bool ReadDeviceRecord(ProvDeviceRecord& record) const;
    // Creates the record when missing; false at the first value that cannot be written.
    bool WriteDeviceRecord(const ProvDeviceRecord& record) const;
    bool ReadDeviceMac(const std::string& key, std::string& mac) const;
    bool ReadDeviceModelId(const std::string& key, std::string& modelId) const;
    bool ReadDeviceRequestedFile(const std::string& key, std::string& text) const;

    // One value of `subkey` below the key at `base`; false when the key or the value is
    // missing or of another type.
    static bool ReadStringValue(const std::string& base, const std::string& subkey, const std::string& name, std::string& out);
    static bool ReadDwordValue(const std::string& base, const std::string& subkey, const std::string& name, std::uint32_t& out);
    static bool WriteStringValue(const std::string& base, const std::string& subkey, const std::string& name, const std::string& text);
    static bool WriteDwordValue(const std::string& base, const std::string& subkey, const std::string& name, std::uint32_t value);

    bool DeleteDevice(const std::string& key) const;

private:
    void CreateKeys();
    void InitFolders();
    void OpenKeys();
    // The string value of a device, only when it is a terminated REG_SZ or REG_EXPAND_SZ.
    bool ReadDeviceString(const std::string& key, const char* name, std::string& out, bool expandToo) const;

    std::filesystem::path m_root, m_templates, m_devices, m_files;
    bool m_validateFiles = true;
    Platform::Registry::Key m_defaultSettings;
    Platform::Registry::Key m_devicesKey;
};

} // namespace KELvo
