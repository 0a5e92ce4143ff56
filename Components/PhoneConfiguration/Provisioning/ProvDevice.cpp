/*
 * Ties a provisioned device's stored record to a private copy of a phone model that holds its
 * parameter values. Loading reads the record by key, picks a model from the requested files or the
 * stored model id, and then fills in the values. Saving goes the other way: record, values, then
 * the generated files, with a hash of the values telling whether they changed since loading.
 * Provisioning runs through both, setting its parameters in between. Access to the store goes
 * through the CProvisioning instance, and without one these operations fail.
 */
#include "Components/PhoneConfiguration/Provisioning/ProvDevice.h"

#include "Components/PhoneConfiguration/Provisioning/ProvHelpers.h"
#include "Components/PhoneConfiguration/Provisioning/ProvStore.h"
#include "Components/PhoneConfiguration/Provisioning/Provisioning.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace KELvo {

CProvDevice::CProvDevice() : m_key(NewGuidBraced()) {}

void CProvDevice::SetModel(const CProvModel& model)
{
    m_model = model;
    m_model.SetOwner(this);
}

// Feeds the model's values through MD5 and returns 32 lowercase hex digits, or an empty string if
// the digest cannot be started. It serves to detect changes: Save compares it with the hash from
// the record.
std::string CProvDevice::ComputeHash() const
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr)) return {};
    m_model.HashValues(ctx.get());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &n);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

bool CProvDevice::IsExtensionUsedByOtherLine(const std::string& text, const std::string& id) const
{
    for (int i = 1; i <= m_model.NumberOfLines(); ++i) {
        const std::string lineId = "{extension." + IntToString(i) + "}";
        std::string value;
        // The id must be in the same form as lineId, such as "{extension.2}", for a line to be
        // left out of its own check.
        if (m_model.GetParamText(lineId, ParamWhat::Text, value) && value == text && lineId != id) return true;
    }
    return false;
}

bool CProvDevice::Load()
{
    CProvisioning* p = CProvisioning::GetInstance();
    if (!p) return false;
    m_requestedFiles.clear();
    ProvDeviceRecord record;
    record.key = m_key;
    record.netAddress = m_netAddress;
    record.lastTimeRequest = m_lastTimeRequest;
    record.modelId = m_modelId;
    record.hashParams = m_storedHash;
    if (!p->Store().ReadDeviceRecord(record)) return false;
    m_netAddress = record.netAddress;
    m_requestedFiles = record.requestedFiles;
    m_lastTimeRequest = record.lastTimeRequest;
    m_modelId = record.modelId;
    m_storedHash = record.hashParams;

    std::vector<const CProvModel*> candidates;
    p->FindModelsForFiles(m_requestedFiles, candidates);
    const CProvModel* byId = nullptr;
    p->FindModel(m_modelId, byId);
    if (!candidates.empty()) {
        // A model found by the stored id wins, even over the candidates; the first candidate is
        // only the fallback.
        SetModel(byId ? *byId : *candidates.front());
        m_candidates.clear();
        for (const CProvModel* m : candidates) m_candidates.push_back(*m);
    } else {
        if (!byId) return false;
        SetModel(*byId);
        m_candidates.assign(1, m_model);
    }
    // Must follow SetModel, which replaces m_model together with its values.
    m_model.LoadValues();
    return true;
}

bool CProvDevice::Save()
{
    CProvisioning* p = CProvisioning::GetInstance();
    if (!p) return false;
    const std::string hash = ComputeHash();
    ProvDeviceRecord record{m_key, m_netAddress, m_requestedFiles, m_lastTimeRequest, m_model.Id(), hash};
    // The steps stop at the first failure, and what was already written stays.
    if (!p->Store().WriteDeviceRecord(record)) return false;
    if (!m_model.SaveValues()) return false;
    return m_model.GenerateFiles(hash != m_storedHash);
}

bool CProvDevice::Delete()
{
    CProvisioning* p = CProvisioning::GetInstance();
    if (!p || !p->Store().DeleteDevice(m_key)) return false;
    return m_model.DeleteFiles();
}

Platform::HRESULT CProvDevice::Provision(const std::string& mac, const std::string& extension, const std::string& modelId,
                                         const std::string& authName, const std::string& authPassword, int nameKind,
                                         const std::string& userOrWorkstation, const std::string& registrationId)
{
    CProvisioning* p = CProvisioning::GetInstance();
    const CProvModel* model = nullptr;
    if (!p || !p->FindModel(modelId, model)) return Platform::E_FAIL;
    SetModel(*model);
    m_modelId = modelId;
    std::string existing;
    if (p->Store().FindDeviceByMac(mac, existing)) m_key = existing;
    // The result is not checked: if no model gets picked, the one set above stays. Loading must
    // come before the parameters below, or stored values would overwrite them.
    Load();
    m_model.SetParamValue("{mac}", 1, mac);
    m_model.SetParamInt("{number_lines}", 1, 0);
    m_model.SetParamValue("{extension.1}", 1, extension);
    m_model.SetParamValue("{auth_name.1}", 1, authName);
    m_model.SetParamValue("{registration_id.1}", 1, registrationId);
    m_model.SetParamValue("{auth_password.1}", 1, authPassword);
    // Any other kind sets neither name.
    if (nameKind == 0)
        m_model.SetParamValue("{kelvo_user_name.1}", 1, userOrWorkstation);
    else if (nameKind == 1)
        m_model.SetParamValue("{workstation_name.1}", 1, userOrWorkstation);
    return Save() ? Platform::S_OK : Platform::E_FAIL;
}

} // namespace KELvo
