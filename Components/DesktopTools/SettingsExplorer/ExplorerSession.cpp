/*
 * Carries out the explorer's commands on the configuration store and returns plain strings and
 * rows, so callers handle no store objects for them. Connect creates the provider, hooks a sink to
 * its commit events and opens a connection; most commands then open an object by identifier on
 * that connection and read or change it. Store results go through Check, which turns a failure
 * into an exception. Only the sink may be entered from another thread, and it guards its handler
 * with its own lock.
 */
#include "Components/DesktopTools/SettingsExplorer/ExplorerSession.h"

#include "Components/Configuration/SettingsMerger/SettingsMerger.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo::SettingsExplorer {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

constexpr std::int32_t kSessionMode = CFG_MODE_READWRITE | CFG_MODE_AUTOLOCKONCHANGE;
constexpr const char16_t* kApplicationName = u"SettingsExplorer";

// A null list or a failing count gives an empty result instead of an exception, so BeforeCommit
// can still approve the commit in those cases.
std::vector<std::u16string> CopyIds(IConfigIdentities* ids)
{
    std::vector<std::u16string> out;
    std::int32_t count = 0;
    if (!ids || Platform::FAILED(ids->get_Count(&count))) return out;
    out.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        Bstr id;
        ids->get_Item(Variant(i), &id);
        out.emplace_back(id.View());
    }
    return out;
}

ObjectInfo Describe(IConfigObject* object)
{
    Bstr id, objectClass;
    Check(object->get_ID(&id));
    Check(object->get_Class(&objectClass));
    return {std::u16string(id.View()), std::u16string(objectClass.View())};
}

// The object a property value holds; null for any other value.
ComPtr<IConfigObject> AsObject(const Variant& value)
{
    ComPtr<IConfigObject> object;
    // The result of QueryInterface needs no check: for an object without this interface the
    // pointer stays null, which callers take as "not an object".
    if ((value.Type() == Platform::VT_DISPATCH || value.Type() == Platform::VT_UNKNOWN) && value.Unknown())
        value.Unknown()->QueryInterface(IID_IConfigObject, object.PutVoid());
    return object;
}

// The properties in the collection's order, each as its name and value.
template <class F>
void ForEachProperty(IConfigObject* object, F&& visit)
{
    // The count is read once and items are fetched by position from 0, so visit should only read
    // the object. An exception from visit or from a store call ends the walk.
    ComPtr<IConfigProperties> properties;
    Check(object->get_Properties(properties.Put()));
    std::int32_t count = 0;
    Check(properties->get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IConfigProperty> property;
        Check(properties->get_Item(Variant(i), property.Put()));
        Bstr name;
        Variant value;
        Check(property->get_Name(&name));
        Check(property->get_Value(&value));
        visit(std::u16string(name.View()), value);
    }
}

// Follows one property of current to the object it holds.
ComPtr<IConfigObject> Follow(IConfigObject* current, std::u16string_view name)
{
    // An empty name comes from an empty path, a doubled backslash or a trailing one, and is
    // reported as a property that does not exist. A property that exists but holds no object gives
    // a type mismatch instead.
    if (name.empty()) throw Platform::ComError(E_CFG_PROPERTY_NOT_FOUND);
    Variant value;
    Check(current->get_Property(Bstr(std::u16string(name)), &value));
    ComPtr<IConfigObject> next = AsObject(value);
    if (!next) throw Platform::ComError(Platform::DISP_E_TYPEMISMATCH);
    return next;
}

std::u16string Decimal(std::int64_t n)
{
    return Platform::Utf8ToUtf16(std::to_string(n));
}

} // namespace

// Copies the identifiers, approves and hands them on; it never calls the store. The handler
// runs under the sink's own lock (taken by nothing else but Stop), so that once Stop has
// returned no handler runs any more, whatever thread the store delivers on.
class CExplorerSession::CCommitSink final : public Platform::ComObject<CCommitSink, IConfigEventNotification> {
public:
    explicit CCommitSink(CommitHandler handler) : handler_(std::move(handler)) {}
    HRESULT BeforeCommit(IConfigIdentities* created, IConfigIdentities* changed, IConfigIdentities* deleted,
                         IConfigConnection*, Platform::VARIANT_BOOL* approved) override
    {
        // The lists are copied before the lock is taken, so the lock is held only while the
        // handler runs.
        ChangeLists lists{CopyIds(created), CopyIds(changed), CopyIds(deleted)};
        if (approved) *approved = Platform::VARIANT_TRUE;
        std::lock_guard lock(mutex_);
        // Empty after Stop; a late notification is then approved and otherwise ignored.
        if (handler_) handler_(std::move(lists));
        return Platform::S_OK;
    }
    HRESULT AfterCommit(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    // Waits for a handler that is already running. It must therefore not be called from inside the
    // handler, as the mutex is not recursive, nor while the handler waits for the calling thread.
    void Stop()
    {
        std::lock_guard lock(mutex_);
        handler_ = nullptr;
    }

private:
    std::mutex mutex_;
    CommitHandler handler_;
};

std::u16string MergeErrorText(std::u16string_view file, std::int32_t line, std::u16string_view source,
                              std::int32_t number, std::u16string_view description)
{
    std::u16string text = u"Error occured:\n";
    text += file;
    text += u"(" + Decimal(line) + u")\n";
    text += source;
    text += u" " + Decimal(number) + u" ";
    text += description;
    return text;
}

// Only stores the handler; until Connect succeeds, commands that need the connection throw.
CExplorerSession::CExplorerSession(CommitHandler onBeforeCommit) : onBeforeCommit_(std::move(onBeforeCommit)) {}

CExplorerSession::~CExplorerSession() { Disconnect(); }

// May be called again at any time, since it first drops what an earlier call set up.
void CExplorerSession::Connect()
{
    Disconnect();
    ComPtr<IConfiguration> provider;
    Check(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                     provider.PutVoid()));
    ComPtr<Platform::IConnectionPointContainer> points;
    Check(provider->QueryInterface(Platform::IID_IConnectionPointContainer, points.PutVoid()));
    ComPtr<Platform::IConnectionPoint> point;
    Check(points->FindConnectionPoint(IID_IConfigEventNotification, point.Put()));
    // The sink gets a copy of the handler, so onBeforeCommit_ is still there for the next Connect.
    ComPtr<CCommitSink> sink = CCommitSink::Make(onBeforeCommit_);
    Check(point->Advise(sink.Get(), &cookie_));
    // The members are set only once the subscription stands, so an earlier failure leaves the
    // session disconnected. If Reconnect then throws, provider and sink stay, and a later
    // Reconnect can try again without a new Connect.
    provider_ = provider;
    sink_ = sink;
    Reconnect();
}

// Also called by the destructor and on a session that was never connected, so it passes over
// missing parts and does not throw on failing store calls.
void CExplorerSession::Disconnect()
{
    connection_ = nullptr;
    // Stop comes before Unadvise: the handler is silenced even if the connection point cannot be
    // reached and the subscription stays.
    if (sink_) sink_->Stop();
    if (provider_ && sink_) {
        ComPtr<Platform::IConnectionPointContainer> points;
        ComPtr<Platform::IConnectionPoint> point;
        if (Platform::SUCCEEDED(provider_->QueryInterface(Platform::IID_IConnectionPointContainer, points.PutVoid())) &&
            Platform::SUCCEEDED(points->FindConnectionPoint(IID_IConfigEventNotification, point.Put())))
            point->Unadvise(cookie_);
    }
    sink_ = nullptr;
    provider_ = nullptr;
}

void CExplorerSession::Reconnect()
{
    // The old connection is released before the new one is requested, so a failure below leaves
    // none and Require reports it.
    connection_ = nullptr;
    if (!provider_) throw Platform::ComError(E_CFG_CANT_CREATE_SESSION);
    ComPtr<IConfigConnection> connection;
    Check(provider_->get_Connection(kSessionMode, Bstr(kApplicationName), connection.Put()));
    connection_ = connection;
}

void CExplorerSession::Require() const
{
    if (!connection_) throw Platform::ComError(E_CFG_CANT_CREATE_SESSION);
}

// The way to an object for all commands that take an identifier. Success does not prove that the
// object exists, because the store opens lazily; a missing one may show up only in the first call
// on the result.
ComPtr<IConfigObject> CExplorerSession::Open(std::u16string_view id)
{
    Require();
    ComPtr<IConfigObject> object;
    Check(connection_->get_Object(Bstr(std::u16string(id)), object.Put()));
    return object;
}

ObjectInfo CExplorerSession::Root()
{
    Require();
    ComPtr<IConfigObject> root;
    Check(connection_->get_RootObject(root.Put()));
    return Describe(root.Get());
}

ObjectInfo CExplorerSession::Object(std::u16string_view id) { return Describe(Open(id).Get()); }

std::vector<PropertyRow> CExplorerSession::Properties(std::u16string_view id)
{
    std::vector<PropertyRow> rows;
    // The temporary returned by Open lives until the end of this statement, which keeps the object
    // alive for the whole walk.
    ForEachProperty(Open(id).Get(), [&](std::u16string name, const Variant& value) {
        // The row starts as kOtherKind with an empty value and stays so for types not handled
        // below, including an object value that holds no object.
        PropertyRow row{std::move(name), kOtherKind, {}};
        if (value.Type() == Platform::VT_BSTR) {
            row.kind = kString;
            row.value = std::u16string(value.Str().View());
        } else if (value.Type() == Platform::VT_I4) {
            row.kind = kInteger;
            row.value = Decimal(value.I4());
        } else if (ComPtr<IConfigObject> object = AsObject(value)) {
            Bstr target;
            Check(object->get_ID(&target));
            row.kind = kReference;
            row.value = std::u16string(target.View());
        }
        rows.push_back(std::move(row));
    });
    return rows;
}

std::vector<ReferenceRow> CExplorerSession::References(std::u16string_view id)
{
    std::vector<ReferenceRow> rows;
    ForEachProperty(Open(id).Get(), [&](std::u16string name, const Variant& value) {
        // Non-object properties are skipped. Describe reads every target, so one that cannot be
        // read makes the whole call throw instead of leaving a gap in the list.
        if (ComPtr<IConfigObject> object = AsObject(value)) rows.push_back({std::move(name), Describe(object.Get())});
    });
    return rows;
}

ObjectInfo CExplorerSession::CreateObject(std::u16string_view parent, std::u16string_view name,
                                          std::u16string_view objectClass, std::u16string_view id)
{
    ComPtr<IConfigObject> made;
    Check(Open(parent)->CreateObject(Bstr(std::u16string(name)), Bstr(std::u16string(objectClass)),
                                     Bstr(std::u16string(id)), made.Put()));
    return Describe(made.Get());
}

// Like the other changes made through connection_, this stays uncommitted until Commit and is lost
// on Rollback or Reconnect.
void CExplorerSession::SetString(std::u16string_view id, std::u16string_view name, std::u16string_view value)
{
    Check(Open(id)->put_Property(Bstr(std::u16string(name)), Variant(Bstr(std::u16string(value)))));
}

void CExplorerSession::SetInteger(std::u16string_view id, std::u16string_view name, std::int32_t value)
{
    Check(Open(id)->put_Property(Bstr(std::u16string(name)), Variant(value)));
}

std::u16string CExplorerSession::SetReference(std::u16string_view id, std::u16string_view name,
                                              std::u16string_view target)
{
    // The target is read first: the store opens objects lazily, and a missing one must fail
    // before anything refers to it.
    ComPtr<IConfigObject> object = Open(target);
    const ObjectInfo info = Describe(object.Get());
    // The cast makes the Variant hold an object, which is the form AsObject looks for when the
    // property is read back.
    Check(Open(id)->put_Property(Bstr(std::u16string(name)), Variant(static_cast<Platform::IDispatch*>(object.Get()))));
    return info.objectClass;
}

void CExplorerSession::DeleteProperty(std::u16string_view id, std::u16string_view name)
{
    Check(Open(id)->Delete(Bstr(std::u16string(name))));
}

void CExplorerSession::Commit()
{
    Require();
    Check(connection_->CommitTransaction());
}

void CExplorerSession::Rollback()
{
    Require();
    Check(connection_->RollbackTransaction());
}

std::vector<std::u16string> CExplorerSession::Parents(std::u16string_view id)
{
    ComPtr<IConfigIdentities> parents;
    Check(Open(id)->get_Parents(parents.Put()));
    return CopyIds(parents.Get());
}

// Needs the provider only, so it still works when Reconnect has failed and there is no connection.
std::u16string CExplorerSession::ProviderType()
{
    if (!provider_) throw Platform::ComError(E_CFG_CANT_CREATE_SESSION);
    Bstr type;
    Check(provider_->get_ProviderType(&type));
    return std::u16string(type.View());
}

std::u16string CExplorerSession::FindByPath(std::u16string_view path)
{
    if (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
    Require();
    ComPtr<IConfigObject> current;
    Check(connection_->get_RootObject(current.Put()));
    // Each round follows one name and cuts it off with its backslash. For "\A\B" the leading
    // backslash is already gone, the loop follows "A", and "B" is left for the call after it.
    for (std::size_t slash = path.find(u'\\'); slash != std::u16string_view::npos; slash = path.find(u'\\')) {
        current = Follow(current.Get(), path.substr(0, slash));
        path.remove_prefix(slash + 1);
    }
    // The last name is always followed, so an empty path or "\" throws and does not give the root.
    current = Follow(current.Get(), path);
    return Describe(current.Get()).id;
}

std::u16string CExplorerSession::MergeFile(std::u16string_view file)
{
    ComPtr<ISettingsMerger> merger;
    Check(Platform::CoCreateInstance(CLSID_SettingsMerger, nullptr, Platform::CLSCTX_ALL, IID_ISettingsMerger,
                                     merger.PutVoid()));
    const HRESULT hr = merger->MergeFile(Bstr(std::u16string(file)), 0, nullptr);
    if (Platform::SUCCEEDED(hr)) return {};
    ComPtr<ICSMError> error;
    // Without an error object there is no text to build. Since hr is a failure, Check throws here,
    // and error is not null below.
    if (Platform::FAILED(merger->get_Error(error.Put())) || !error) Check(hr);
    Bstr errorFile, source, description;
    // The getters' results are not checked; starting at 0 keeps the numbers defined if one of them
    // sets nothing.
    std::int32_t line = 0, number = 0;
    error->get_File(&errorFile);
    error->get_Line(&line);
    error->get_Source(&source);
    error->get_Number(&number);
    error->get_Description(&description);
    return MergeErrorText(errorFile.View(), line, source.View(), number, description.View());
}

} // namespace KELvo::SettingsExplorer
