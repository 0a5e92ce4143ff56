/*
 * Holds the values a session is opened with and turns them into the records of a new session or
 * request. Identifier, type, address and the restorable flag are plain fields read and written
 * without the lock, while the named properties sit in one map, with a separate set marking which
 * names are persistent, both guarded by the lock. Both property writers go through one shared
 * routine, and listing filters the map by that set. The free functions at the end work through the
 * interface alone: they list names first, then fetch each value by name.
 */
#include "Components/Acd/QueueEngine/SessionCreationParameters.h"

#include "Components/Acd/QueueEngine/AgentSession.h"
#include "Components/Acd/QueueEngine/SessionProperties.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/SafeArray.h"

namespace KELvo::Acd {

using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;

Platform::ComPtr<IACDSessionCreationParameters> CSessionCreationParameters::Create(const Bstr& sessionId, const Bstr& type,
                                                                                   const Bstr& address,
                                                                                   Platform::VARIANT_BOOL restorable)
{
    auto made = Make();
    made->sessionId_ = sessionId;
    made->type_ = type;
    made->address_ = address;
    made->restorable_ = restorable;
    return Platform::ComPtr<IACDSessionCreationParameters>(static_cast<IACDSessionCreationParameters*>(made.Get()));
}

namespace {

// Serves the three string getters. It reports a null pointer by return code and throws nothing
// itself, so these getters need no ComBoundary.
HRESULT CopyOut(const Bstr& field, Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = field;
    return Platform::S_OK;
}

} // namespace

HRESULT CSessionCreationParameters::get_SessionID(Bstr* id) { return CopyOut(sessionId_, id); }
HRESULT CSessionCreationParameters::put_SessionID(const Bstr& id)
{
    sessionId_ = id;
    return Platform::S_OK;
}
HRESULT CSessionCreationParameters::get_Type(Bstr* type) { return CopyOut(type_, type); }
HRESULT CSessionCreationParameters::put_Type(const Bstr& type)
{
    type_ = type;
    return Platform::S_OK;
}
HRESULT CSessionCreationParameters::get_Address(Bstr* address) { return CopyOut(address_, address); }

HRESULT CSessionCreationParameters::put_Address(const Bstr& address)
{
    return Platform::ComBoundary([&] {
        // The limit itself is allowed: with a limit of 100, 100 characters are stored and 101
        // raise before the assignment is reached. A null address skips the check and replaces the
        // old one.
        if (!address.IsNull() && address.View().size() > kMaxSessionAddressLength) {
            const MessageInsert field[] = {MessageInsert("Address")};
            ThrowComErrorMessageV(static_cast<HRESULT>(ACD_E_FieldIsTooLong), field);
        }
        address_ = address;
        return Platform::S_OK;
    });
}

HRESULT CSessionCreationParameters::get_IsRestorable(Platform::VARIANT_BOOL* restorable)
{
    if (!restorable) return Platform::E_INVALIDARG;
    *restorable = restorable_;
    return Platform::S_OK;
}

HRESULT CSessionCreationParameters::put_IsRestorable(Platform::VARIANT_BOOL restorable)
{
    // Kept exactly as given, not normalised to VARIANT_TRUE: a 5 reads back as 5, and
    // NewSessionRecord treats any non-zero value as restorable.
    restorable_ = restorable;
    return Platform::S_OK;
}

HRESULT CSessionCreationParameters::get_Property(const Bstr& name, Variant* value)
{
    return Platform::ComBoundary([&] {
        if (!value) ThrowComError(Platform::E_INVALIDARG);
        std::lock_guard lock(lock_);
        auto it = values_.find(std::u16string(name.View()));
        if (it == values_.end()) ThrowComError(Platform::E_INVALIDARG);
        *value = it->second;
        return Platform::S_OK;
    });
}

HRESULT CSessionCreationParameters::Put(const Bstr& name, const Variant* value, bool persistent)
{
    return Platform::ComBoundary([&] {
        if (!value || name.IsNull() || IsBlankName(name.View())) ThrowComError(Platform::E_INVALIDARG);
        // The copy is made before the lock is taken and before the map is touched, so a value that
        // cannot be dereferenced leaves the properties as they were.
        Variant copy;
        CheckComResult(value->Dereference(&copy));
        std::lock_guard lock(lock_);
        const std::u16string key(name.View());
        values_[key] = std::move(copy);
        // Names are only ever added to this set. After SaveProperty("A", 1), put_Property("A", 2)
        // changes the value to 2, but "A" is still listed as persistent.
        if (persistent) persistent_.insert(key);
        return Platform::S_OK;
    });
}

HRESULT CSessionCreationParameters::put_Property(const Bstr& name, const Variant* value) { return Put(name, value, false); }
HRESULT CSessionCreationParameters::SaveProperty(const Bstr& name, const Variant& value) { return Put(name, &value, true); }

HRESULT CSessionCreationParameters::get_PropertyNames(ACDPropType type, Variant* names)
{
    return Platform::ComBoundary([&] {
        if (!names) ThrowComError(Platform::E_INVALIDARG);
        std::lock_guard lock(lock_);
        // Holds pointers to the map's own keys, so the lock must stay held until the names have
        // been copied into the array.
        std::vector<const std::u16string*> list;
        for (const auto& [name, value] : values_) {
            const bool persistent = persistent_.count(name) != 0;
            // For a saved name, Persistent gives true == true and lists it, while Runtime gives
            // false == true and drops it; for an unsaved name the two results swap.
            if (type == ACDPropType_Any || (type == ACDPropType_Persistent) == persistent) list.push_back(&name);
        }
        // With no matching names this is still an array, of size zero, so CreationParameterNames
        // passes its type check and returns an empty list.
        Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(list.size()));
        for (std::size_t i = 0; i < list.size(); ++i)
            CheckComResult(array.Put({static_cast<Platform::LONG>(i)}, Variant(Bstr(*list[i]))));
        *names = Variant::FromArray(std::move(array));
        return Platform::S_OK;
    });
}

HRESULT CSessionCreationParameters::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IACDSessionCreationParameters || riid == Platform::IID_IDispatch ? Platform::S_OK
                                                                                       : Platform::S_FALSE;
}

// The parameters pointer must not be null; it is used unchecked here.
std::vector<Bstr> CreationParameterNames(IACDSessionCreationParameters* parameters, ACDPropType type)
{
    Variant names;
    CheckComResult(parameters->get_PropertyNames(type, &names));
    if (names.Type() != (Platform::VT_ARRAY | Platform::VT_VARIANT))
        ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - vtPropNames.vt==(VT_ARRAY|VT_VARIANT)"));
    const Platform::SafeArray* array = names.Array();
    std::vector<Bstr> result;
    for (std::size_t i = 0; i < array->Count(); ++i) {
        Variant name;
        CheckComResult(array->Get({static_cast<Platform::LONG>(i)}, &name));
        if (name.Type() != Platform::VT_BSTR)
            ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - names[l].vt == VT_BSTR"));
        result.push_back(name.Str());
    }
    return result;
}

void NewSessionRecord(CSessionRecord& record, std::int32_t number, IACDSessionCreationParameters* parameters, double now)
{
    if (!parameters) ThrowComError(Platform::E_INVALIDARG);
    Bstr id, type, address;
    Platform::VARIANT_BOOL restorable = Platform::VARIANT_FALSE;
    // The four plain values are read before the record is touched, so a failure among them leaves
    // it unchanged. A property that fails later leaves the record partly filled.
    CheckComResult(parameters->get_IsRestorable(&restorable));
    CheckComResult(parameters->get_Address(&address));
    CheckComResult(parameters->get_SessionID(&id));
    CheckComResult(parameters->get_Type(&type));
    record.sessionNumber = number;
    record.sessionStart = now;
    record.sessionEnd = 0;
    record.restorable = record.persisted = restorable != 0;
    record.address = address.Utf8();
    record.sessionId = id.View().empty() ? Platform::GuidToString(Platform::NewGuid()) : id.Utf8();
    record.sessionType = type.Utf8();
    // Persistent values are gathered first and handed over in one StartWith call; the run-time
    // ones then go in one at a time.
    PropertyMap persistent;
    for (const Bstr& name : CreationParameterNames(parameters, ACDPropType_Persistent)) {
        Variant value;
        CheckComResult(parameters->get_Property(name, &value));
        persistent[std::u16string(name.View())] = std::move(value);
    }
    record.StartWith(persistent);
    for (const Bstr& name : CreationParameterNames(parameters, ACDPropType_Runtime)) {
        Variant value;
        CheckComResult(parameters->get_Property(name, &value));
        record.PutProperty(name.View(), value);
    }
}

void TakeRequestFields(CCustomerSessionRecord& record, IACDSessionCreationParameters* parameters)
{
    // Set first, so the default stands when no "Priority" is present.
    record.priority = CCustomerSessionRecord::kDefaultRelativePriority;
    const std::vector<Bstr> names = CreationParameterNames(parameters, ACDPropType_Any);
    // Searches the listed names before fetching, because get_Property answers an unknown name with
    // E_INVALIDARG and an optional property would then raise. The match is exact, so "priority" is
    // not taken for "Priority".
    const auto valueOf = [&](std::u16string_view wanted, Variant& value) {
        for (const Bstr& name : names)
            if (name.View() == wanted) {
                CheckComResult(parameters->get_Property(name, &value));
                return true;
            }
        return false;
    };
    Variant value;
    // A missing or empty value leaves customerId as the caller had it.
    if (valueOf(u"CustomerID", value) && value.Type() != Platform::VT_EMPTY) {
        Variant text;
        CheckComResult(Platform::ChangeType(text, value, Platform::VT_BSTR));
        record.customerId = text.Str().Utf8();
    }
    // Unlike the customer identifier, an empty value here is not treated as absent but goes to the
    // conversion. The text "5" gives priority 5.
    if (valueOf(u"Priority", value)) {
        Variant number;
        CheckComResult(Platform::ChangeType(number, value, Platform::VT_I4));
        record.priority = number.I4();
    }
}

} // namespace KELvo::Acd
