// One phone as the library handles it: its record in the settings store, its own copy of
// its model holding the device's values, and its generated configuration files. User
// interfaces derive from it to add the dialogs its hooks ask for.
#pragma once
#include "Components/PhoneConfiguration/Provisioning/ProvModel.h"

#include "Platform/Base/Hresult.h"

#include <string>
#include <vector>

namespace KELvo {


class CProvDevice {
public:
    CProvDevice();
    virtual ~CProvDevice() = default;
    CProvDevice(const CProvDevice&) = delete;
    CProvDevice& operator=(const CProvDevice&) = delete;

    virtual bool Load();
    virtual bool Save();
    virtual bool Delete();
    // Hooks of the action values; the base class accepts everything.
    virtual bool SelectUserName(IProvActionEdit&) { return true; }
    virtual bool ValidateUserName(IProvActionEdit&, int /*line*/) { return true; }
    virtual bool SelectWorkstationName(IProvActionEdit&) { return true; }
    virtual bool FurtherHook(int, int) { return true; }
    // Called when the number of lines may have changed.
    virtual void Refresh() {}

    void SetModel(const CProvModel& model);
    const std::string& GetDeviceKey() const { return m_key; }
    void SetDeviceKey(std::string key) { m_key = std::move(key); }
    std::string GetModelId() const { return m_model.Id(); }
    std::string ComputeHash() const;
    bool IsExtensionUsedByOtherLine(const std::string& text, const std::string& id) const;
    Platform::HRESULT Provision(const std::string& mac, const std::string& extension, const std::string& modelId,
                                const std::string& authName, const std::string& authPassword, int nameKind,
                                const std::string& userOrWorkstation, const std::string& registrationId);

    CProvModel& Model() { return m_model; }
    const CProvModel& Model() const { return m_model; }
    const std::vector<CProvModel>& Candidates() const { return m_candidates; }
    const std::string& StoredHash() const { return m_storedHash; }
    std::vector<std::string>& RequestedFiles() { return m_requestedFiles; }
    std::string& NetAddress() { return m_netAddress; }
    std::string& LastTimeRequest() { return m_lastTimeRequest; }
    // Texts kept for callers; the library does not use them.
    std::string& CallerText1() { return m_callerText1; }
    std::string& CallerText2() { return m_callerText2; }

private:
    CProvModel m_model;
    std::vector<CProvModel> m_candidates;
    std::string m_key;
    std::string m_modelId;
    std::vector<std::string> m_requestedFiles;
    std::string m_callerText1;
    std::string m_netAddress;
    std::string m_lastTimeRequest;
    std::string m_callerText2;
    std::string m_storedHash;
};

} // namespace KELvo
