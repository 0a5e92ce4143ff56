#include "Components/PhoneConfiguration/Provisioning/ProvValues.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleStrings.h"
#include "Components/MediaServer/msc/reg_string.h"
#include "Components/PhoneConfiguration/Provisioning/ProvDevice.h"
#include "Components/PhoneConfiguration/Provisioning/ProvHelpers.h"
#include "Components/PhoneConfiguration/Provisioning/ProvRegExp.h"
#include "Components/PhoneConfiguration/Provisioning/ProvStore.h"
#include "Components/PhoneConfiguration/Provisioning/Provisioning.h"

#include <cctype>
#include <stdexcept>

namespace KELvo {

namespace {

bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::uint32_t AsDword(int n) { return static_cast<std::uint32_t>(n); }
int FromDword(std::uint32_t n) { return static_cast<int>(n); }

} // namespace

// --- common ---------------------------------------------------------------------------

void CProvValue::Parse(IXMLDOMElement* element)
{
    if (std::optional<std::string> action = OptionalAttribute(element, "action")) {
        if (*action == "check")
            m_action = ProvAction::Check;
        else if (*action == "replace")
            m_action = ProvAction::Replace;
        else
            RaiseBadElement(element, "unknown action \"" + *action + "\"");
    }
    if (m_action == ProvAction::Check) m_regexp = RequiredAttribute(element, "regexp");
    ParseContent(element);
    SetDefault(RequiredAttribute(element, "default"));
}

void CProvValue::SetDefault(const std::string& text)
{
    if (!SetDefaultText(text))
        ThrowComErrorDescription(Platform::E_FAIL, "provisioning.xml: the default \"" + text + "\" of \"" + m_id + "\" is not valid");
}

void CProvValue::Renumber(int n) { m_id = ReplaceAll(m_id, "$", IntToString(n)); }

bool CProvValue::CheckExpression(const std::string& text) const
{
    if (m_action != ProvAction::Check) return true;
    auto re = CProvRegExp::Cached(m_regexp);
    // An expression that does not compile checks nothing.
    if (!re) return true;
    auto match = re->Search(text);
    return match && !match->groups.empty() && match->groups[0] && *match->groups[0] == text;
}

std::string CProvValue::DeviceKeyPath() const
{
    return m_owner ? m_owner->GetDeviceKey() : std::string();
}

std::string CProvValue::ModelId() const
{
    if (m_owner) return m_owner->GetModelId();
    CProvisioning* p = CProvisioning::GetInstance();
    return p ? p->GetCurrentModelId() : std::string();
}

void CProvValue::ShowInvalidWarning() const
{
    std::string name;
    if (m_owner) m_owner->Model().GetParamText(m_id, ParamWhat::GroupAndName, name);
    const Platform::Bstr format = LoadModuleString(10107);
    const std::string text = ReplaceAll(format.Utf8(), "%s", name);
    CProvisioning::ShowWarning(name, text);
}

// --- int ------------------------------------------------------------------------------

void CProvIntValue::Load()
{
    std::uint32_t v = 0;
    if (m_owner && CProvStore::ReadDwordValue(kDevicesKey, DeviceKeyPath(), m_id, v)) {
        m_current = m_stored = FromDword(v);
        m_followsDefault = false;
    } else {
        m_current = m_stored = m_default;
        m_followsDefault = true;
    }
}

bool CProvIntValue::Save()
{
    if (m_followsDefault) return true;
    return m_owner && CProvStore::WriteDwordValue(kDevicesKey, DeviceKeyPath(), m_id, AsDword(m_current));
}

void CProvIntValue::LoadDefault()
{
    std::uint32_t v = 0;
    if (CProvStore::ReadDwordValue(kDefaultSettingsKey, ModelId(), m_id, v)) {
        m_default = FromDword(v);
        m_current = m_default;
    } else {
        m_current = m_default;
        SaveDefault();
    }
}

void CProvIntValue::SaveDefault()
{
    m_default = m_current;
    CProvStore::WriteDwordValue(kDefaultSettingsKey, ModelId(), m_id, AsDword(m_default));
}

void CProvIntValue::SetText(const std::string& text) { SetInt(TextToInt(text)); }

bool CProvIntValue::SetDefaultText(const std::string& text)
{
    const int n = TextToInt(text);
    // Only the canonical form: "007" and "+7" would not read back as written.
    if (IntToString(n) != text || !CheckExpression(text)) return false;
    m_current = m_default = n;
    return true;
}

bool CProvIntValue::GetInt(int& n, bool* changed) const
{
    n = m_current;
    if (changed) *changed = m_current != m_stored;
    return true;
}

void CProvIntValue::GetText(std::string& text, bool* changed) const
{
    text = IntToString(m_current);
    if (changed) *changed = m_current != m_stored;
}

// --- string ---------------------------------------------------------------------------

void CProvStringValue::Load()
{
    std::string v;
    if (m_owner && CProvStore::ReadStringValue(kDevicesKey, DeviceKeyPath(), m_id, v)) {
        m_current = m_stored = v;
        m_followsDefault = false;
    } else {
        m_current = m_stored = m_default;
        m_followsDefault = true;
    }
}

bool CProvStringValue::Save()
{
    // The MAC is what finds the device, so it is always in the record.
    if (m_followsDefault && m_id != "{mac}") return true;
    return m_owner && CProvStore::WriteStringValue(kDevicesKey, DeviceKeyPath(), m_id, m_current);
}

void CProvStringValue::LoadDefault()
{
    std::string v;
    const bool found = CProvStore::ReadStringValue(kDefaultSettingsKey, ModelId(), m_id, v);
    if (found) m_default = v;
    if (StartsWith(m_id, "{server_name.") && m_default.empty()) m_default = GetComputerDnsName();
    m_current = m_default;
    if (!found) SaveDefault();
}

void CProvStringValue::SaveDefault()
{
    m_default = m_current;
    CProvStore::WriteStringValue(kDefaultSettingsKey, ModelId(), m_id, m_default);
}

bool CProvStringValue::SetDefaultText(const std::string& text)
{
    if (!CheckExpression(text)) return false;
    m_current = m_default = text;
    return true;
}

void CProvStringValue::GetText(std::string& text, bool* changed) const
{
    text = m_current;
    if (changed) *changed = m_current != m_stored;
}

void CProvStringValue::GetSubstText(std::string& text, bool* changed) const
{
    GetText(text, changed);
    if (m_id.find("{auth_name.") != std::string::npos) {
        try {
            text = msc::encode_reg_string(text);
        } catch (const std::invalid_argument&) {
            // Stored texts are UTF-8; anything else has no encoded form.
            text.clear();
        }
    }
}

bool CProvStringValue::CheckText(const std::string& text) const
{
    if (m_exempt) return true;
    return CheckExpression(text) && !IsInUse(text);
}

bool CProvStringValue::IsInUse(const std::string& text) const
{
    CProvisioning* p = CProvisioning::GetInstance();
    if (p && p->UniquenessChecksOff()) return false;
    if (StartsWith(m_id, "{extension.")) {
        if (text == m_default) return true;
        if (!m_owner) return false;
        if (m_owner->IsExtensionUsedByOtherLine(text, m_id)) return true;
        return p && p->Store().IsExtensionInUse(text, m_owner->GetDeviceKey());
    }
    if (m_id == "{mac}") {
        if (text == m_default) return true;
        return m_owner && p && p->Store().IsMacInUse(text, m_owner->GetDeviceKey());
    }
    return false;
}

void CProvStringValue::SetValue(const std::string& text)
{
    std::string v = text;
    if (m_id == "{mac}")
        for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    SetText(v);
}

bool CProvStringValue::Validate(const std::string& text)
{
    if (CheckText(text)) return true;
    ShowInvalidWarning();
    return false;
}

// --- enum -----------------------------------------------------------------------------

void CProvEnumValue::ParseContent(IXMLDOMElement* element)
{
    for (const auto& choice : SelectElements(element, "enum"))
        m_choices.emplace_back(ElementText(choice.Get()), RequiredAttribute(choice.Get(), "replace"));
}

void CProvEnumValue::Load()
{
    std::uint32_t v = 0;
    if (m_owner && CProvStore::ReadDwordValue(kDevicesKey, DeviceKeyPath(), m_id, v)) {
        m_current = m_stored = FromDword(v);
        m_followsDefault = false;
    } else {
        m_current = m_stored = m_default;
        m_followsDefault = true;
    }
}

bool CProvEnumValue::Save()
{
    if (m_followsDefault) return true;
    return m_owner && CProvStore::WriteDwordValue(kDevicesKey, DeviceKeyPath(), m_id, AsDword(m_current));
}

void CProvEnumValue::LoadDefault()
{
    std::uint32_t v = 0;
    if (CProvStore::ReadDwordValue(kDefaultSettingsKey, ModelId(), m_id, v)) {
        m_default = FromDword(v);
        m_current = m_default;
    } else {
        m_current = m_default;
        SaveDefault();
    }
}

void CProvEnumValue::SaveDefault()
{
    m_default = m_current;
    CProvStore::WriteDwordValue(kDefaultSettingsKey, ModelId(), m_id, AsDword(m_default));
}

bool CProvEnumValue::SetDefaultText(const std::string& text)
{
    const int n = TextToInt(text);
    if (n < 0 || static_cast<std::size_t>(n) >= m_choices.size()) return false;
    m_current = m_default = n;
    return true;
}

bool CProvEnumValue::GetInt(int& n, bool* changed) const
{
    n = m_current;
    if (changed) *changed = m_current != m_stored;
    return true;
}

void CProvEnumValue::GetText(std::string& text, bool* changed) const
{
    // An index read from the store beyond the choices has no text.
    text = m_current >= 0 && static_cast<std::size_t>(m_current) < m_choices.size() ? m_choices[static_cast<std::size_t>(m_current)].first : std::string();
    if (changed) *changed = m_current != m_stored;
}

void CProvEnumValue::GetSubstText(std::string& text, bool* changed) const
{
    text = m_current >= 0 && static_cast<std::size_t>(m_current) < m_choices.size() ? m_choices[static_cast<std::size_t>(m_current)].second : std::string();
    if (changed) *changed = m_current != m_stored;
}

bool CProvEnumValue::IsValidIndex(int index) const
{
    if (m_exempt) return true;
    if (StartsWith(m_id, "{number_lines}") && m_owner) m_owner->Refresh();
    return index >= 0 && static_cast<std::size_t>(index) < m_choices.size();
}

bool CProvEnumValue::Validate(int index)
{
    if (IsValidIndex(index)) return true;
    ShowInvalidWarning();
    return false;
}

void CProvEnumValue::SetValue(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_choices.size()) return;
    m_current = index;
    if (m_owner) m_owner->Refresh();
    m_followsDefault = index == m_default;
}

void CProvEnumValue::EnumChoices(const std::function<void(const std::string& shown, int index)>& callback) const
{
    for (std::size_t i = 0; i < m_choices.size(); ++i) callback(m_choices[i].first, static_cast<int>(i));
}

// --- action ---------------------------------------------------------------------------

void CProvActionValue::ParseContent(IXMLDOMElement* element)
{
    const std::string keyword = ElementText(element);
    if (keyword == "select_user_name")
        m_kind = SelectUserName;
    else if (keyword == "select_workstation_name")
        m_kind = SelectWorkstationName;
    else
        RaiseBadElement(element, "unknown action \"" + keyword + "\"");
}

void CProvActionValue::Load()
{
    if (!m_owner) return;
    if (m_kind == SelectWorkstationName) {
        std::string ext;
        if (CProvStore::ReadStringValue(kDevicesKey, DeviceKeyPath(), "{extension." + IntToString(m_line) + "}", ext))
            m_lineExtension = ext;
    }
    std::string v;
    if (CProvStore::ReadStringValue(kDevicesKey, DeviceKeyPath(), m_id, v)) m_current = v;
    m_stored = m_current;
}

bool CProvActionValue::Save()
{
    if (m_followsDefault) return true;
    return m_owner && CProvStore::WriteStringValue(kDevicesKey, DeviceKeyPath(), m_id, m_current);
}

void CProvActionValue::GetText(std::string& text, bool* changed) const
{
    text = m_current;
    if (changed) *changed = m_current != m_stored;
}

bool CProvActionValue::Validate(const std::string& text)
{
    if (CheckText(text)) return true;
    ShowInvalidWarning();
    return false;
}

bool CProvActionValue::Run()
{
    if (!m_owner) return false;
    switch (m_kind) {
    case SelectUserName: return m_owner->SelectUserName(*this);
    case SelectWorkstationName: return m_owner->SelectWorkstationName(*this);
    default: return false;
    }
}

bool CProvActionValue::CheckText(const std::string& text)
{
    m_current = text;
    if (m_exempt) return true;
    switch (m_kind) {
    case SelectUserName: return m_owner ? m_owner->ValidateUserName(*this, m_line) : true;
    case SelectWorkstationName: return true;
    default: return false;
    }
}

} // namespace KELvo
