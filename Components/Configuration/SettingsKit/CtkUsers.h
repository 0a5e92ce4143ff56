// The users the configuration knows: the root's "Users", an enumeration whose elements are
// "User" objects named "User" and a number for imported accounts, "InternalAnonymous" and
// "ExternalAnonymous" for the suite's two anonymous accounts. A user is found by its
// element name or its directory identifier ("Guid"), both without regard to case.
#pragma once
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"

#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace KELvo {

// An "Enumeration" that only the connection opens.
extern const CCtkClass g_ctkUsersClass;

class CtkUsers final : public CtkShell<CtkUsers, CCtkCollectionBase, ICtkUsers, Platform::ISupportErrorInfo>,
                       public CtkElementWatch {
public:
    CtkUsers() : CtkShell(CtkLayout::Enumeration) {}
    ~CtkUsers() override;

    void Invalidate(bool deleted) override;
    void ElementChanged(CCtkObjectBase& user) override;

    // Imports a directory account as a user of the kind (CTK_USER_TYPES).
    HRESULT AddNew(std::int32_t type, const Bstr& userId, ICtkUser** out) override;
    // Normal users only: 0x80040805 for the anonymous ones.
    HRESULT Remove(const Platform::Variant& key) override;
    HRESULT get_Count(std::int32_t* out) override;
    // By position, element name, directory identifier or configuration identity.
    HRESULT get_Item(const Platform::Variant& key, ICtkUser** out) override;
    HRESULT get__NewEnum(Platform::IUnknown** out) override;
    HRESULT EnumerateUsers(IEnumCtkUser** out) override;
    HRESULT get_InternalAnonymousUser(ICtkUser** out) override;
    HRESULT get_ExternalAnonymousUser(ICtkUser** out) override;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // Under the lock: the element of that name, else of that directory identifier, else
    // (withIdentity) of that configuration identity; -1 for none.
    std::int32_t IndexOfKey(std::u16string_view key, bool withIdentity);
    std::int32_t IndexOfGuid(std::u16string_view guid);
    ComPtr<ICtkUser> UserAt(std::int32_t index);
    HRESULT ItemByText(std::u16string_view key, ICtkUser** out);

    // Every user's directory identifier as read, kept between calls (each line of the
    // locator's index asks for its user): it covers the entries up to its size, is extended
    // by the entries appended since, reads again the users that said their state may have
    // changed, and is dropped when the list changes otherwise.
    struct GuidIndex {
        std::uint64_t reshapes = 0;
        std::vector<std::pair<CCtkObjectBase*, std::optional<std::u16string>>> users; // folded
        std::unordered_map<CCtkObjectBase*, std::vector<std::int32_t>> positions;
        std::unordered_set<CCtkObjectBase*> changed;
        std::unordered_map<std::u16string, std::set<std::int32_t>> byGuid;
    };
    void ReadGuid(GuidIndex& index, std::int32_t at);
    void DropIndex() noexcept;

    std::optional<GuidIndex> m_guids; // guarded by the connection's lock
};

} // namespace KELvo
