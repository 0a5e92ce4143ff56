/*
 * Reads and writes one user's values through a property group that stays open between calls.
 * OpenUser has to succeed first; GetValue and PutValue then turn a folder type into a folder name,
 * fetch the held group and raise any failure the store returns.
 */
#include "Components/Configuration/SettingsKitSupport/UserPropertyAccessor.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo {

using Platform::Bstr;
using Platform::FAILED;
using Platform::HRESULT;

void CUserPropertyAccessor::OpenUser(const char16_t* userName, const char16_t* customFolder)
{
    if (!userName) ThrowAssertionFailed(Platform::E_INVALIDARG, "pUserName");
    // The old group is dropped before the new name is stored. If opening then fails, the name is
    // set but no group is held, so a second call for the same user tries again.
    if (m_userName.View() != std::u16string_view(userName)) {
        m_group.Reset();
        m_userName = Bstr(userName);
    }
    // Replaced even when the group is already open, so a call with null clears an earlier custom
    // folder.
    m_customFolder = Bstr(customFolder ? customFolder : u"");
    if (!m_group) {
        Platform::ComPtr<IPropertyGroup> group;
        if (!m_manager) ThrowAssertionFailed(Platform::E_FAIL, "m_pPropertyManager");
        if (HRESULT hr = m_manager->GetPropertyGroup(m_userName, group.Put()); FAILED(hr)) ThrowComErrorInfo(hr);
        m_group = std::move(group);
    }
}

Bstr CUserPropertyAccessor::GetFolderName(std::int32_t folderType) const
{
    switch (folderType) {
    case UserFolderRoot: return Bstr(u"");
    case UserFolderCustom: return m_customFolder;
    case UserFolderPersonalAttendant: return Bstr(u"PAASettings______15148CA2_E4F8_48BE_A718_82DD5186D741");
    case UserFolderDialAssistant: return Bstr(u"DASettings_______15148CA3_E4F8_48BE_A718_82DD5186D741");
    default: ThrowComErrorDescription(Platform::E_INVALIDARG, std::string_view("Invalid folder type"));
    }
}

IPropertyGroup* CUserPropertyAccessor::OpenGroup() const
{
    if (!m_group) ThrowAssertionFailed(Platform::E_FAIL, "m_pGroup");
    return m_group.Get();
}

Platform::Variant CUserPropertyAccessor::GetValue(std::int32_t folderType, std::u16string_view name) const
{
    // Resolved before the group is checked: a bad folder type raises E_INVALIDARG even when no
    // group is open.
    const Bstr folder = GetFolderName(folderType);
    Platform::Variant value;
    if (HRESULT hr = OpenGroup()->GetPropertyValue(RM_READ, folder, Bstr(name), &value); FAILED(hr))
        ThrowComErrorInfo(hr);
    return value;
}

void CUserPropertyAccessor::PutValue(std::int32_t folderType, std::u16string_view name,
                                     const Platform::Variant& value) const
{
    const Bstr folder = GetFolderName(folderType);
    if (HRESULT hr = OpenGroup()->PutPropertyValue(folder, Bstr(name), value); FAILED(hr)) ThrowComErrorInfo(hr);
}

} // namespace KELvo
