// The process-wide provisioning object: the phone models read from provisioning.xml, the
// line instances, the store of per-model defaults and per-device records, and the apply
// entry of the media-server console library. Each program that provisions phones creates
// it once with Initialize and ends it with Terminate.
#pragma once
#include "Components/PhoneConfiguration/Provisioning/ProvModel.h"
#include "Components/PhoneConfiguration/Provisioning/ProvStore.h"
#include "Components/PhoneConfiguration/Provisioning/ProvXml.h"

#include "Platform/Base/Hresult.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace KELvo {

class CProvisioning {
public:
    // The module's entries answer an HRESULT, 32 bits wide: read as a long, its upper half
    // would be whatever the register held.
    using ApplyEntry = Platform::HRESULT (*)();

    // Creates and publishes the object, then loads it. A failed load is raised (a ComError
    // carrying the HRESULT and its text, or CProvTemplateIntegrityError); the object stays
    // published until Terminate. `moduleAddress`: an address inside the module that links
    // the library, whose folder holds its resources (null: the program).
    static bool Initialize(const void* moduleAddress = nullptr);
    static CProvisioning* GetInstance();
    static void Terminate();

    void GetAllExtensions(std::vector<std::string>& extensions) const;
    void ListDevices(std::vector<std::string>& unconfigured, std::vector<std::string>& configured) const;
    void ListDetectedDevices(const std::string& modelId, std::vector<std::string>& macs) const;
    void GetModelNames(std::map<std::string, std::string>& names) const;
    void CountDevicesPerModel(std::map<std::string, int>& counts) const { m_store.CountDevicesPerModel(*this, counts); }
    bool FindModel(const std::string& id, const CProvModel*& model) const;
    bool FindModelsForFile(const std::string& name, std::vector<const CProvModel*>& models) const;
    bool FindModelsForFiles(const std::vector<std::string>& names, std::vector<const CProvModel*>& models) const;
    // A MAC that is not twelve hex digits is refused with E_INVALIDARG; it is stored in
    // lower case.
    Platform::HRESULT ProvisionDevice(const std::string& mac, const std::string& extension, const std::string& modelId,
                                      const std::string& authName, const std::string& authPassword, int nameKind,
                                      const std::string& userOrWorkstation, const std::string& registrationId);

    const std::string& GetCurrentModelId() const { return m_currentModelId; }
    void SetCurrentModelId(std::string id) { m_currentModelId = std::move(id); }
    // While a model's default settings are edited, no extension or MAC is "in use": the
    // defaults belong to no device. The editor turns the checks off and on again.
    bool UniquenessChecksOff() const { return m_checksOff; }
    void SetUniquenessChecksOff(bool off) { m_checksOff = off; }
    ApplyEntry Apply() const { return m_apply; }
    CProvStore& Store() { return m_store; }
    const CProvStore& Store() const { return m_store; }
    const std::vector<CProvModel>& Models() const { return m_models; }
    // The models themselves, for an editor of their defaults.
    std::vector<CProvModel>& Models() { return m_models; }
    const std::vector<CProvLine>& LineInstances() const { return m_lineInstances; }

    // provisioning.xml for the language of the Locales setting; E_FAIL raised when the
    // setting is missing.
    std::filesystem::path GetProvisioningXmlPath() const;

    // Shows "Parameter "%s" incorrect." with the caption; installed by a console.
    using WarningSink = std::function<void(const std::string& caption, const std::string& text)>;
    static void SetWarningSink(WarningSink sink);
    static void ShowWarning(const std::string& caption, const std::string& text);

private:
    explicit CProvisioning(const void* moduleAddress) : m_moduleAddress(moduleAddress) {}
    void Load();
    void LoadSnapIn();
    void ParseModels();
    void LoadModelDefaults();

    ApplyEntry m_apply = nullptr;
    std::vector<CProvModel> m_models;
    std::vector<CProvLine> m_lineInstances;
    ComPtr<IXMLDOMDocument2> m_document;
    CProvStore m_store;
    std::string m_currentModelId;
    bool m_checksOff = false;
    const void* m_moduleAddress;
};

} // namespace KELvo
