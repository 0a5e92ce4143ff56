// Settings of a user that live in the user properties database rather than in the
// configuration: the toolkit keeps one user's property group open and names the folders
// inside it by type.
#pragma once
#include "Components/ProfileStore/ProfileStore.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <string_view>

namespace KELvo {

enum UserPropertyFolderType : std::int32_t {
    UserFolderRoot = 0,         // the group's top level
    UserFolderCustom = 1,       // the folder given to OpenUser
    UserFolderPersonalAttendant = 2,
    UserFolderDialAssistant = 3,
};

class CUserPropertyAccessor {
public:
    explicit CUserPropertyAccessor(Platform::ComPtr<IPropertyManager> manager) : m_manager(std::move(manager)) {}

    // Opens the user's group unless it is already open for that user; the custom folder
    // becomes the given one (empty when null). Raises E_INVALIDARG for a null user name
    // and the property manager's failure, after which no group is held.
    void OpenUser(const char16_t* userName, const char16_t* customFolder);

    // The folder name of a type; raises E_INVALIDARG "Invalid folder type" for others.
    Platform::Bstr GetFolderName(std::int32_t folderType) const;

    // Read (mode 0) and write a value of the open group; failures are raised.
    Platform::Variant GetValue(std::int32_t folderType, std::u16string_view name) const;
    void PutValue(std::int32_t folderType, std::u16string_view name, const Platform::Variant& value) const;

    const Platform::Bstr& UserName() const { return m_userName; }
    bool HasOpenGroup() const { return static_cast<bool>(m_group); }

private:
    IPropertyGroup* OpenGroup() const;

    Platform::ComPtr<IPropertyManager> m_manager;
    Platform::ComPtr<IPropertyGroup> m_group;
    Platform::Bstr m_userName = Platform::Bstr(u"");
    Platform::Bstr m_customFolder = Platform::Bstr(u"");
};

} // namespace KELvo
