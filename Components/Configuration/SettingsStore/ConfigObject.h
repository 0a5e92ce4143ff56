// A configuration object (class ConfigObject): an identity on a connection. It holds no
// property data of its own: every call works on the connection's cache entry for its
// identity, loaded once per session, so two objects of one identity on one connection
// see the same data. Every call holds the connection's lock for its whole run.
#pragma once
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <string>

namespace KELvo::ConfigStore {
struct CacheEntry;
class CStoreSession;
}

namespace KELvo::SettingsStore {

using Platform::HRESULT;

class CConfigConnection;

class CConfigObject final : public Platform::ComObject<CConfigObject, Platform::DispatchImpl<IConfigObject>,
                                                       IConfigGrowingString,
                                                       Platform::Via<Platform::IDispatch, IConfigObject>> {
public:
    static constexpr bool aggregatable = false;

    // `identity` is upper-cased already; nothing is looked up until the first use.
    CConfigObject(Platform::ComPtr<CConfigConnection> connection, std::u16string identity);

    // IConfigObject
    HRESULT get_ID(Platform::Bstr* id) override;
    HRESULT get_Class(Platform::Bstr* objectClass) override;
    HRESULT get_Properties(IConfigProperties** properties) override;
    HRESULT EnumerateProperties(IEnumConfigProperty** properties) override;
    HRESULT get_Property(const Platform::Bstr& name, Platform::Variant* value) override;
    HRESULT put_Property(const Platform::Bstr& name, const Platform::Variant& value) override;
    HRESULT CreateObject(const Platform::Bstr& name, const Platform::Bstr& objectClass, const Platform::Bstr& id,
                         IConfigObject** object) override;
    HRESULT Delete(const Platform::Bstr& name) override;
    HRESULT Lock() override;
    HRESULT Unlock() override;
    HRESULT get_SD(Platform::Bstr* descriptor) override;
    HRESULT put_SD(const Platform::Bstr& descriptor) override;
    HRESULT get_LockOwner(Platform::Bstr* owner) override;
    HRESULT get_Parents(IConfigIdentities** parents) override;
    HRESULT RemoveAllProperties() override;

    // IConfigGrowingString
    HRESULT PutGrowingString(const Platform::Bstr& name, const Platform::Bstr& value, std::uint32_t* token) override;
    HRESULT AppendToString(const Platform::Bstr& name, std::uint32_t token, const Platform::Bstr& tail) override;

    // The identity as a GUID; the converter's HRESULT for an identity that is not one.
    HRESULT _GetID(Platform::GUID* id) override;

private:
    // Ensures the session and loads the object (once per session); its cache entry.
    ConfigStore::CacheEntry& Load();
    // The value of a stored entry as the interface hands it out.
    Platform::Variant ValueOf(char16_t letter, const std::u16string& text);
    // Refuses a change on a read-only connection or a commit view (E_ACCESSDENIED).
    void CheckWritable() const;
    ConfigStore::CStoreSession& Session() const;

    Platform::ServerLock serverLock_;
    const Platform::ComPtr<CConfigConnection> connection_;
    const std::u16string identity_;
    std::int32_t loadedSession_ = 0; // the session it last loaded itself in; guarded by the connection's lock
};

} // namespace KELvo::SettingsStore
