// The toolkit object of one terminal (configuration class "Terminal"): a telephone set or
// workstation place users log in at. It caches its type, address, display name,
// workstation aliases and PIN hash. It keeps no list of its users: a user names its
// terminal, so the terminal finds its users by asking every user, and lists them oldest
// login first.
//
// The cache is guarded by the connection's lock; every member takes it.
#pragma once
#include "Components/Configuration/SettingsKit/CtkClass.h"

#include <vector>

namespace KELvo {

extern const CCtkClass g_ctkTerminalClass;

// What the terminals collection asks of a terminal it creates or removes.
struct ICtkTerminalInternal : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{45BE2E1B-C736-402C-ADA0-201A36C6B1B8}");
    // Caches and writes the five texts; the first failed write fails the call.
    virtual HRESULT Init(const Bstr& type, const Bstr& address, const Bstr& displayName, const Bstr& aliases,
                         const Bstr& pinHash) = 0;
    // Unbinds every user of the terminal; one user's failure does not stop the others.
    virtual HRESULT DetachUsers() = 0;
};

class CtkTerminal final
    : public CtkObjectShell<CtkTerminal, ICtkTerminal, ICtkTerminalInternal, Platform::ISupportErrorInfo> {
public:
    void Load() override;
    void InitNew() override;

    // ICtkTerminal
    HRESULT get_Type(Bstr* out) override;
    HRESULT put_Type(const Bstr& value) override;
    // As stored, not the cache.
    HRESULT get_Address(Bstr* out) override;
    // S_FALSE for the address the terminal has; 0x80040801 when a terminal (this one
    // included) has it in any letter case.
    HRESULT put_Address(const Bstr& value) override;
    HRESULT get_DisplayName(Bstr* out) override;
    HRESULT put_DisplayName(const Bstr& value) override;
    HRESULT get_WorkstationAliases(Bstr* out) override;
    HRESULT put_WorkstationAliases(const Bstr& value) override;
    HRESULT get_Users(ICtkTerminalUsers** out) override;
    HRESULT EnumerateUsers(IEnumCtkTerminalUser** out) override;
    // The user of the latest login; S_FALSE and null without users.
    HRESULT get_Owner(ICtkUser** out) override;
    // The cache of the last load: no loading.
    HRESULT get_PinHash(Bstr* out) override;
    HRESULT put_PinHash(const Bstr& value) override;
    HRESULT SetPin(const Bstr& pin) override;

    // ICtkTerminalInternal
    HRESULT Init(const Bstr& type, const Bstr& address, const Bstr& displayName, const Bstr& aliases,
                 const Bstr& pinHash) override;
    HRESULT DetachUsers() override;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // The users bound to this terminal, by login date (oldest first). Raises.
    std::vector<ComPtr<ICtkUser>> CollectUsers();
    HRESULT GetCached(const Bstr& cache, Bstr* out);
    HRESULT PutCached(Bstr& cache, std::u16string_view property, const Bstr& value);

    Bstr m_type;
    Bstr m_address;
    Bstr m_displayName;
    Bstr m_aliases;
    Bstr m_pinHash;
};

} // namespace KELvo
