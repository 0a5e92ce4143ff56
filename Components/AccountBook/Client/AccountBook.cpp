/*
 * Connects callers to a directory provider over COM and turns the text records it answers with
 * into user and group objects. An operation gets the provider through GetProvider, which creates
 * one on first need, lets CheckProviderResult raise a failed call as an exception, and passes the
 * parsed answer to ObjectFromRecord. Interface methods run work that can throw inside ComBoundary,
 * which makes a result code of the exception, while the helpers for objects and pickers let it
 * through. CreateUser and CreateGroup only build a local object, which reaches the provider with
 * its SetInfo.
 */
#include "Components/AccountBook/Client/AccountBook.h"

#include "Components/AccountBook/Client/ClientModule.h"
#include "Components/AccountBook/Client/DirectoryObject.h"
#include "Components/AccountBook/Client/ObjectCollection.h"
#include "Components/AccountBook/Client/ObjectPicker.h"
#include "Components/AccountBook/Client/RecordText.h"
#include "Components/AccountBook/Client/UserChooser.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/RegisteredClassObject.h"

#include <utility>

namespace KELvo::AccountBookClient {

using Platform::Bstr;
using Platform::ComBoundary;
using Platform::ComPtr;
using Platform::E_INVALIDARG;
using Platform::FAILED;
using Platform::S_FALSE;
using Platform::S_OK;

namespace {

// In-process server, in-process handler or local server, as a provider may be registered
// for any of them.
constexpr Platform::DWORD kProviderContext =
    Platform::CLSCTX_INPROC_SERVER | Platform::CLSCTX_INPROC_HANDLER | Platform::CLSCTX_LOCAL_SERVER;

// A failed provider call: its code with the error information it left on the thread.
void CheckProviderResult(HRESULT hr)
{
    // S_FALSE is a success code and passes, so a caller for whom it has a meaning, such as
    // FindObject, must test for it afterwards.
    if (FAILED(hr))
        ThrowComErrorInfo(hr);
}

CPropertyMapItem StringItem(const Bstr& value)
{
    CPropertyMapItem item;
    item.SetString(TVMF_VT_STRING, value.View());
    return item;
}

CPropertyMapItem IntItem(std::int32_t value)
{
    CPropertyMapItem item;
    item.SetInt(value);
    return item;
}

} // namespace

// Counts the directory in the module's server lock for as long as it lives.
CAccountBook::CAccountBook() : serverLock_(Module()) {}

// Out of line: the destructor releases the chooser, whose type the header only declares.
CAccountBook::~CAccountBook() = default;

// Takes no lock itself: GetProvider and Connect call it with lock_ held and store the result in
// provider_. It throws on failure, so a null provider is not handed back.
ComPtr<IAccountBookProvider> CAccountBook::CreateProvider()
{
    ComPtr<IAccountBookProvider> provider;
    HRESULT hr = Platform::CoCreateInstance(CLSID_AccountBookProvider, nullptr, kProviderContext,
                                            IID_IAccountBookProvider, provider.PutVoid());
    if (FAILED(hr))
        ThrowComError(hr);
    return provider;
}

ComPtr<IAccountBookProvider> CAccountBook::GetProvider()
{
    // Held across the creation, so that two threads arriving together cannot each create a
    // provider. The mutex is recursive because an object's SetInfo already holds it when it calls
    // here.
    std::lock_guard lock(lock_);
    if (!provider_)
        provider_ = CreateProvider();
    return provider_;
}

// A null provider makes Connect create one of its own, even when another is already held.
HRESULT CAccountBook::OpenLocal()
{
    return Connect(nullptr);
}

HRESULT CAccountBook::Connect(IAccountBookProvider* pProvider)
{
    // The previous provider goes after the lock: releasing a remote one is a call.
    ComPtr<IAccountBookProvider> previous;
    return ComBoundary([&] {
        std::lock_guard lock(lock_);
        // Emptied before the new provider is obtained: if CreateProvider throws, none is held and
        // the next GetProvider tries again, instead of going on with the old one.
        previous = std::exchange(provider_, nullptr);
        provider_ = pProvider ? ComPtr<IAccountBookProvider>(pProvider) : CreateProvider();
    });
}

// The directory stays usable: the next operation that needs a provider creates a new one. Objects
// handed out earlier hold the directory and not the provider, so they follow that change too.
// Closing twice does no harm, as the second call finds nothing to release.
HRESULT CAccountBook::Close()
{
    // Declared outside the inner block so that the reference is released after the lock is given
    // up.
    ComPtr<IAccountBookProvider> previous;
    {
        std::lock_guard lock(lock_);
        previous = std::exchange(provider_, nullptr);
    }
    return S_OK;
}

// Lists the whole directory, which is what an empty group ID means to ListGroup. The result is set
// to null first, so a failed call leaves no stray pointer with the caller.
HRESULT CAccountBook::ListObjects(_UD_OBJECT_TYPE requiredObjectType, IUdObjects** ppObjects)
{
    if (!ppObjects)
        return E_INVALIDARG;
    *ppObjects = nullptr;
    return ComBoundary([&] { *ppObjects = ListGroup(Bstr(u""), requiredObjectType).Detach(); });
}

HRESULT CAccountBook::FindObject(_UD_OBJECT_TYPE requiredObjectType, _UD_ID_TYPE objectIDType,
                                 const Bstr& strObjectID, IUdObject** ppObject)
{
    if (!ppObject)
        return E_INVALIDARG;
    *ppObject = nullptr;
    return ComBoundary([&]() -> HRESULT {
        ComPtr<IAccountBookProvider> provider = GetProvider();
        Bstr text;
        HRESULT hr = provider->FindObject(requiredObjectType, objectIDType, strObjectID, &text);
        CheckProviderResult(hr);
        // Not found is an answer and not an error: the caller gets S_FALSE with a null object. It
        // has to be tested before the text is parsed, as there is no record to build an object
        // from.
        if (hr == S_FALSE)
            return S_FALSE;
        *ppObject = ObjectFromRecord(ReadRecordText(text)).Detach();
        return S_OK;
    });
}

// FindObject with a stricter ending: a missing object becomes E_FAIL with a message naming the ID,
// so success means that there is an object. Other results, failures included, are returned as
// FindObject gave them.
HRESULT CAccountBook::GetObject(_UD_OBJECT_TYPE requiredObjectType, _UD_ID_TYPE objectIDType,
                                const Bstr& strObjectID, IUdObject** ppObject)
{
    if (!ppObject)
        return E_INVALIDARG;
    *ppObject = nullptr;
    HRESULT hr = static_cast<IAccountBook*>(this)->FindObject(requiredObjectType, objectIDType, strObjectID, ppObject);
    if (hr != S_FALSE)
        return hr;
    return ComBoundary([&] { ThrowComErrorFormat(Platform::E_FAIL, u"Directory object not found: %1", strObjectID); });
}

namespace {

// The chooser a console registered for the process, if any: only class objects already
// registered here are asked, nothing is loaded.
std::shared_ptr<IUserChooser> ProcessUserChooser()
{
    ComPtr<IUserChooserSource> source;
    if (Platform::FAILED(Platform::GetRegisteredClassObject(CLSID_ProcessUserChooser, IUserChooserSource::iid,
                                                            source.PutVoid())) ||
        !source)
        return nullptr;
    return source->UserChooser();
}

} // namespace

HRESULT CAccountBook::GetObjectPicker(IUdObjectPicker** ppPicker)
{
    if (!ppPicker)
        return E_INVALIDARG;
    *ppPicker = nullptr;
    return ComBoundary([&] {
        std::shared_ptr<IUserChooser> chooser;
        {
            // Only the copy is made under the lock; the process-wide lookup and the making of the
            // picker run without it. The picker keeps the chooser it is given here, so a later
            // SetUserChooser does not reach it.
            std::lock_guard lock(lock_);
            chooser = chooser_;
        }
        if (!chooser)
            chooser = ProcessUserChooser();
        *ppPicker = ComPtr<IUdObjectPicker>(CUdObjectPicker::Make(ComPtr<CAccountBook>(this), std::move(chooser)))
                        .Detach();
    });
}

HRESULT CAccountBook::CreateUser(const Bstr& strDisplayName, const Bstr& strLoginName, IUdUser** ppUser)
{
    if (!ppUser)
        return E_INVALIDARG;
    *ppUser = nullptr;
    return ComBoundary([&] {
        // The result is dropped: the call is here to fail now, when no provider can be had, and
        // not only at the new user's SetInfo.
        GetProvider();
        // The display name stands in for a missing login name: "Ann" with an empty login name
        // gives LoginName "Ann". The reverse does not hold: with only a login name, DisplayName is
        // stored empty. Both empty is E_INVALIDARG.
        const Bstr& loginName = strLoginName.Empty() ? strDisplayName : strLoginName;
        if (loginName.Empty())
            RaiseComError(E_INVALIDARG, nullptr);
        // The record gets no "ID", which is how the object knows that it is new and that its
        // SetInfo must create and not modify.
        CPropertyMapPtr record(new CPropertyMap);
        record->SetItem(u"ObjectType", IntItem(UD_OBJECT_TYPE_USER));
        record->SetItem(u"LoginName", StringItem(loginName));
        record->SetItem(u"DisplayName", StringItem(strDisplayName));
        ComPtr<IUdUser> user;
        HRESULT hr = ObjectFromRecord(record).As(&user);
        if (FAILED(hr))
            ThrowComError(hr);
        *ppUser = user.Detach();
    });
}

HRESULT CAccountBook::CreateGroup(const Bstr& strDisplayName, IUdGroup** ppGroup)
{
    if (!ppGroup)
        return E_INVALIDARG;
    *ppGroup = nullptr;
    return ComBoundary([&] {
        GetProvider();
        // A group has no second name to fall back on, so an empty display name is refused
        // outright.
        if (strDisplayName.Empty())
            RaiseComError(E_INVALIDARG, nullptr);
        CPropertyMapPtr record(new CPropertyMap);
        record->SetItem(u"ObjectType", IntItem(UD_OBJECT_TYPE_GROUP));
        record->SetItem(u"DisplayName", StringItem(strDisplayName));
        ComPtr<IUdGroup> group;
        HRESULT hr = ObjectFromRecord(record).As(&group);
        if (FAILED(hr))
            ThrowComError(hr);
        *ppGroup = group.Detach();
    });
}

HRESULT CAccountBook::RemoveObject(_UD_OBJECT_TYPE requiredObjectType, const Bstr& strObjectID)
{
    return ComBoundary([&]() -> HRESULT {
        HRESULT hr = GetProvider()->RemoveObject(requiredObjectType, strObjectID);
        CheckProviderResult(hr);
        // Returned instead of a plain S_OK, so that a success code such as S_FALSE from the
        // provider reaches the caller.
        return hr;
    });
}

HRESULT CAccountBook::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IAccountBook || riid == Platform::IID_IDispatch ? S_OK : S_FALSE;
}

// The one place where records become objects, for found, listed and newly created ones alike. It
// accepts only an integer ObjectType of user or group, which MakeDirectoryObject relies on.
ComPtr<IUdObject> CAccountBook::ObjectFromRecord(CPropertyMapPtr record)
{
    const CPropertyMapItem& type = record->GetItem(u"ObjectType");
    if (type.Type() != TVMF_VT_INT)
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - pType->Type () == TVMF_VT_INT");
    // Copied out before the record is moved from below.
    const std::int32_t value = type.GetScalar();
    if (value != UD_OBJECT_TYPE_USER && value != UD_OBJECT_TYPE_GROUP)
        ThrowComError(Platform::E_UNEXPECTED);
    return MakeDirectoryObject(ComPtr<CAccountBook>(this), static_cast<_UD_OBJECT_TYPE>(value), std::move(record));
}

// The answer is a list whose items are records, one node for each object, kept in the provider's
// order. A single item of another kind, or a record that ObjectFromRecord refuses, fails the whole
// listing; no partial collection is returned.
ComPtr<IUdObjects> CAccountBook::ListGroup(const Bstr& groupId, _UD_OBJECT_TYPE type)
{
    ComPtr<IAccountBookProvider> provider = GetProvider();
    Bstr text;
    CheckProviderResult(provider->ListObjects(groupId, type, &text));
    CPropertyMapPtr list = ReadRecordText(text);
    std::vector<ComPtr<IUdObject>> objects;
    objects.reserve(list->GetCount());
    for (std::size_t i = 0; i < list->GetCount(); ++i) {
        const CPropertyMapItem& item = list->GetAt(static_cast<std::ptrdiff_t>(i));
        if (item.Type() != TVMF_VT_NODE)
            ThrowComError(Platform::E_UNEXPECTED);
        objects.push_back(ObjectFromRecord(CPropertyMapPtr(item.GetNode())));
    }
    return ComPtr<IUdObjects>(CUdObjects::Make(std::move(objects)));
}

void CAccountBook::AddGroupMember(const Bstr& groupId, const Bstr& objectId)
{
    CheckProviderResult(GetProvider()->AddGroupMember(groupId, objectId));
}

void CAccountBook::DelGroupMember(const Bstr& groupId, const Bstr& objectId)
{
    CheckProviderResult(GetProvider()->DelGroupMember(groupId, objectId));
}

bool CAccountBook::IsGroupMember(const Bstr& groupId, const Bstr& objectId)
{
    Platform::VARIANT_BOOL member = Platform::VARIANT_FALSE;
    CheckProviderResult(GetProvider()->IsGroupMember(groupId, objectId, &member));
    // VARIANT_TRUE is -1 and not 1, so the test is against zero.
    return member != 0;
}

void CAccountBook::SetUserChooser(std::shared_ptr<IUserChooser> chooser)
{
    std::lock_guard lock(lock_);
    chooser_ = std::move(chooser);
}

} // namespace KELvo::AccountBookClient
