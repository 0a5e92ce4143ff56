// What every toolkit object shares: the one configuration object it wraps, the connection
// it belongs to (reached through a link the connection cuts when it ends, so an object
// outlives its connection without keeping it alive), its loaded and deleted states with
// lazy loading, references between configuration objects, and the COM shell that answers
// ICtkObject and IDispatch for a class's own dual interface.
//
// Inside the toolkit errors travel as ComError; the interface members catch them at their
// boundary. Services that say "under the lock" take the connection's re-entrant lock.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace KELvo {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::REFIID;

class CtkConnection;
class CCtkClass;
class CCtkObjectBase;

// The toolkit's own codes (0x80040800 is E_CTK_OBJECT_NOT_FOUND of the support library).
inline constexpr HRESULT E_CTK_OBJECT_EXISTS = static_cast<HRESULT>(0x80040801u);
inline constexpr HRESULT E_CTK_PREFIX_CONFLICT = static_cast<HRESULT>(0x80040802u);
inline constexpr HRESULT E_CTK_RESOURCE_BUSY = static_cast<HRESULT>(0x80040803u);
inline constexpr HRESULT E_CTK_SPECIAL_ACCOUNT_IMPORT = static_cast<HRESULT>(0x80040804u);
inline constexpr HRESULT E_CTK_SPECIAL_ACCOUNT_REMOVE = static_cast<HRESULT>(0x80040805u);

// The configuration's null object: a reference to it means "explicitly none".
inline constexpr std::u16string_view kCtkNullObjectId = u"{7537F566-D8B6-4175-AC3D-03D324DC1E5F}";
// The mark a deleted configuration object carries.
inline constexpr std::u16string_view kCtkDeletedProperty = u"__DELETED__";

// What an object shares with its connection. The lock is the connection's lock; the
// pointer is cleared, under the lock, when the connection ends.
struct CtkConnectionLink {
    std::recursive_mutex lock;
    CtkConnection* connection = nullptr;
};
using CtkLinkPtr = std::shared_ptr<CtkConnectionLink>;

// Where a new object belongs: its connection and its class.
struct CtkContext {
    CtkLinkPtr link;
    const CCtkClass* cls = nullptr;
};

// The toolkit's private way from an interface pointer back to its object.
struct ICtkObjectCore : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{58351900-78AA-4EC3-A493-1356BE61C238}");
    virtual CCtkObjectBase* CtkCore() = 0;
};
// The toolkit object behind the interface; null for objects that are not the toolkit's.
CCtkObjectBase* CtkCoreOf(Platform::IUnknown* object) noexcept;

// The connection's lock, and the connection while it lasts: RPC_E_DISCONNECTED once it ended.
class CtkLock {
public:
    explicit CtkLock(const CtkLinkPtr& link);
    CtkConnection& Connection() const;

private:
    CtkLinkPtr m_link;
    std::unique_lock<std::recursive_mutex> m_guard;
};

class CCtkObjectBase {
public:
    CCtkObjectBase() = default;
    CCtkObjectBase(const CCtkObjectBase&) = delete;
    CCtkObjectBase& operator=(const CCtkObjectBase&) = delete;
    virtual ~CCtkObjectBase();

    // The object's ICtkObject, without a new reference.
    virtual ICtkObject* AsCtkObject() = 0;

    // The operations a class refines.
    virtual void SetContext(const CtkContext& context);
    // Forgets the loaded state; with deleted, marks the object (and its configuration
    // object) deleted.
    virtual void Invalidate(bool deleted);
    virtual void Load() {}
    virtual void AfterLoad() {}
    // Writes the initial properties of a configuration object just made for the object.
    virtual void InitNew() {}

    // Loads the state when it is not loaded; 0x80040800 for a missing or deleted object.
    void EnsureLoaded();
    // An existing configuration object (used by the registry).
    void Attach(IConfigObject* config);
    // A configuration object just made for this object.
    void AttachNew(IConfigObject* config);
    // The store's result of deleting the property.
    HRESULT DeleteProperty(std::u16string_view name);
    // S_FALSE and null for a missing property, the null object and the empty class.
    HRESULT GetReference(std::u16string_view name, ICtkObject** out);
    // Null (or the null object) removes the property.
    void PutReference(std::u16string_view name, ICtkObject* target);
    void PutNullReference(std::u16string_view name);
    // Address-prefix renaming inside an address-list text property; true when it changed.
    bool RenamePrefixInProperty(std::u16string_view name, std::u16string_view oldPrefix, std::u16string_view newPrefix);

    const CCtkClass* GetClass() const { return m_pClass; }
    // The wrapped configuration object (null until attached).
    IConfigObject* Config() const { return m_spConfigObject.Get(); }
    bool IsValid() const { return m_bValid.load(); }
    bool Exists() const { return m_bExists.load(); }
    const CtkLinkPtr& Link() const { return m_link; }
    // 0x80040800 when deleted or not attached.
    void CheckExists() const;

    // The bodies of the ICtkObject members.
    HRESULT GetCtkConnection(ICtkConnection** out);
    HRESULT GetIdentity(Bstr* out);
    HRESULT GetConfigObject(Platform::IUnknown** out);
    HRESULT Commit();
    HRESULT Rollback();

protected:
    // Tells the connection's element watches that what they keep of this object may have
    // changed (CtkConnection::WatchElements).
    void NoteChanged() noexcept;

    ComPtr<IConfigObject> m_spConfigObject;
    CtkLinkPtr m_link;
    std::atomic<bool> m_bValid{false};
    std::atomic<bool> m_bExists{true};
    const CCtkClass* m_pClass = nullptr;

private:
    void LoadAttached();
    CModuleLock m_moduleLock;
};

// InterfaceSupportsErrorInfo of toolkit objects: S_OK for IDispatch, the own interface and,
// when asked, ICtkObject.
HRESULT CtkSupportsErrorInfo(REFIID riid, REFIID own, bool withCtkObject) noexcept;

// The COM shell of a class whose own dual interface is Itf (derived from ICtkObject), over
// the toolkit object Core (CCtkObjectBase or a class derived from it): Itf first, then the
// class's further entries, then ICtkObject and IDispatch, both answered through Itf.
template <class Impl, class Core, class Itf, class... More>
class CtkShell : public Platform::ComObject<Impl, Platform::DispatchImpl<Itf>, More..., Platform::Via<ICtkObject, Itf>,
                                            Platform::Via<Platform::IDispatch, Itf>, ICtkObjectCore>,
                 public Core {
public:
    static constexpr bool aggregatable = false;

    template <class... A>
    explicit CtkShell(A&&... args) : Core(std::forward<A>(args)...)
    {
    }

    ICtkObject* AsCtkObject() override { return static_cast<Itf*>(this); }
    CCtkObjectBase* CtkCore() override { return this; }

    HRESULT get_CtkConnection(ICtkConnection** out) override { return this->GetCtkConnection(out); }
    HRESULT get_Identity(Bstr* out) override { return this->GetIdentity(out); }
    HRESULT get_ConfigObject(Platform::IUnknown** out) override { return this->GetConfigObject(out); }
    HRESULT CommitTransaction() override { return this->Commit(); }
    HRESULT RollbackTransaction() override { return this->Rollback(); }
};

template <class Impl, class Itf, class... More>
using CtkObjectShell = CtkShell<Impl, CCtkObjectBase, Itf, More...>;

} // namespace KELvo
