/*
 * Gives directory entries a late-bound face and edits the "otherWellKnownObjects" values of a
 * container. OpenDirectoryObject wraps an LDAP entry in a CDirectoryObject, whose Invoke turns
 * calls by id into calls on that entry. Adding and removing reach the container just by method
 * name, so they work on whatever IDispatch answers GetEx, PutEx and SetInfo. Inside Invoke and
 * these two functions errors are thrown, and ComBoundary turns them into HRESULTs. What PutEx
 * changes stays pending until SetInfo, which PutOne calls straight after it.
 */
#include "Components/SetupKit/WellKnownObjects.h"

#include "Components/AccountBook/Provider/LdapDirectoryEntry.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SafeArray.h"

#include <cstdio>

namespace KELvo::SetupKit {

using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

constexpr std::u16string_view kOtherWellKnownObjects = u"otherWellKnownObjects";
constexpr std::int32_t kPropertyClear = 1, kPropertyUpdate = 2, kPropertyAppend = 3, kPropertyDelete = 4;
// Counted in UTF-16 units over the whole entry text. With a GUID of 32 digits, "B:32:", the digits
// and a colon take 38, which leaves 985 for the distinguished name.
constexpr std::size_t kMaxEntryLength = 1023;

enum Member : Platform::DISPID { kGet = 1, kGetEx, kPutEx, kSetInfo };

// A value that holds none of the three kinds gives an empty variant, not an error.
Variant ToVariant(const AccountBook::AttributeValue& value)
{
    if (const auto* text = std::get_if<std::u16string>(&value))
        return Variant(Bstr(*text));
    if (const auto* number = std::get_if<std::int32_t>(&value))
        return Variant(*number);
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value)) {
        Platform::SafeArray array(Platform::VT_UI1, static_cast<Platform::ULONG>(bytes->size()));
        for (std::size_t i = 0; i < bytes->size(); ++i)
            array.Elements()[i].SetUI1((*bytes)[i]);
        return Variant::FromArray(std::move(array));
    }
    return Variant();
}

// The texts of a value: one text, or an array of them.
std::vector<std::u16string> Texts(const Variant& value)
{
    // Elements keep their order, and an empty array gives an empty list. One element that cannot
    // be converted to text fails the whole call.
    std::vector<std::u16string> out;
    auto one = [&](const Variant& v) {
        Variant text;
        if (Platform::FAILED(Platform::ChangeType(text, v, Platform::VT_BSTR)))
            ThrowComError(Platform::DISP_E_TYPEMISMATCH);
        out.emplace_back(text.Str().View());
    };
    if (value.Type() & Platform::VT_ARRAY) {
        // A variant can have an array type and still hold no array.
        if (!value.Array())
            ThrowComError(Platform::E_INVALIDARG);
        for (const Variant& element : value.Array()->Elements())
            one(element);
    } else {
        one(value);
    }
    return out;
}

// Shares ownership of the entry, so the entry lives at least as long as a script holds this
// object.
class CDirectoryObject final : public Platform::ComObject<CDirectoryObject, Platform::IDispatch> {
public:
    explicit CDirectoryObject(std::shared_ptr<AccountBook::CLdapDirectoryEntry> entry) : entry_(std::move(entry)) {}

    HRESULT GetTypeInfoCount(Platform::UINT* count) override
    {
        if (!count)
            return Platform::E_POINTER;
        *count = 0;
        return Platform::S_OK;
    }
    HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT GetIDsOfNames(Platform::REFIID, const char16_t* const* names, Platform::UINT count, Platform::LCID,
                          Platform::DISPID* ids) override
    {
        if (!names || !ids || count == 0)
            return Platform::E_INVALIDARG;
        static const std::pair<std::u16string_view, Member> table[] = {
            {u"get", kGet}, {u"getex", kGetEx}, {u"putex", kPutEx}, {u"setinfo", kSetInfo}};
        // Names match without regard to ASCII case: "GetEx" and "GETEX" both give kGetEx.
        std::u16string lower(names[0] ? names[0] : u"");
        for (char16_t& c : lower)
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c + 32);
        // Only the method name at index 0 can be resolved. A caller that asks for argument names
        // too gets ids[0] filled in, the rest unknown, and DISP_E_UNKNOWNNAME.
        for (Platform::UINT i = 0; i < count; ++i)
            ids[i] = Platform::DISPID_UNKNOWN;
        for (const auto& [name, id] : table)
            if (lower == name) {
                ids[0] = id;
                return count == 1 ? Platform::S_OK : Platform::DISP_E_UNKNOWNNAME;
            }
        return Platform::DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(Platform::DISPID id, Platform::REFIID, Platform::LCID, Platform::WORD, Platform::DISPPARAMS* params,
                   Variant* result, Platform::EXCEPINFO*, Platform::UINT*) override
    {
        const Platform::UINT argc = params ? params->cArgs : 0;
        // Automation passes arguments last first: of three, arg(0) is rgvarg[2] and arg(2) is
        // rgvarg[0]. The index is valid only once expect has checked the count.
        auto arg = [&](Platform::UINT i) -> const Variant& { return params->rgvarg[argc - 1 - i]; };
        auto expect = [&](Platform::UINT n) {
            if (argc != n)
                ThrowComError(Platform::DISP_E_BADPARAMCOUNT);
        };
        return Platform::ComBoundary([&] {
            if (result)
                result->Clear();
            switch (id) {
            case kGet: {
                expect(1);
                // A name passed as an array counts by its first text; at(0) throws on an empty
                // array, inside ComBoundary.
                auto values = entry_->GetAll(Texts(arg(0)).at(0));
                if (values.empty())
                    ThrowComError(AccountBook::E_ADS_PROPERTY_NOT_FOUND);
                if (result)
                    *result = ToVariant(values.front());
                break;
            }
            case kGetEx: {
                expect(1);
                auto values = entry_->GetAll(Texts(arg(0)).at(0));
                if (values.empty())
                    ThrowComError(AccountBook::E_ADS_PROPERTY_NOT_FOUND);
                Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(values.size()));
                for (std::size_t i = 0; i < values.size(); ++i)
                    array.Elements()[i] = ToVariant(values[i]);
                if (result)
                    *result = Variant::FromArray(std::move(array));
                break;
            }
            case kPutEx: {
                // All three arguments are required even for a clear, which does not look at the
                // third.
                expect(3);
                Variant control;
                if (Platform::FAILED(Platform::ChangeType(control, arg(0), Platform::VT_I4)))
                    ThrowComError(Platform::DISP_E_TYPEMISMATCH);
                const std::u16string name = Texts(arg(1)).at(0);
                switch (control.I4()) {
                case kPropertyClear:
                    entry_->Put(name, AccountBook::AttributeValue{});
                    break;
                case kPropertyUpdate:
                    // Replacing is a clear and then an append, both pending on the entry; without
                    // the clear the old values would stay beside the new ones.
                    entry_->Put(name, AccountBook::AttributeValue{});
                    entry_->AppendValues(name, Texts(arg(2)));
                    break;
                case kPropertyAppend:
                    entry_->AppendValues(name, Texts(arg(2)));
                    break;
                case kPropertyDelete:
                    entry_->DeleteValues(name, Texts(arg(2)));
                    break;
                default:
                    ThrowComError(Platform::E_INVALIDARG);
                }
                break;
            }
            case kSetInfo:
                expect(0);
                entry_->SetInfo();
                break;
            default:
                ThrowComError(Platform::DISP_E_MEMBERNOTFOUND);
            }
        });
    }

private:
    std::shared_ptr<AccountBook::CLdapDirectoryEntry> entry_;
};

// The hex digits as bytes: each pair gives one, a last single digit is left out.
std::vector<std::uint8_t> DecodeHex(std::u16string_view text)
{
    auto nibble = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    // "0aF" gives the single byte 0x0A; the F has no partner and is not even checked. Both letter
    // cases decode alike, so GUIDs can be compared as bytes whatever their spelling.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = nibble(text[i]), low = nibble(text[i + 1]);
        if (high < 0 || low < 0)
            ThrowComError(Platform::E_INVALIDARG);
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::u16string EntryText(std::u16string_view wkguid, std::u16string_view dn)
{
    // The count is of digits, not bytes: "0A1B" with "CN=x" gives "B:4:0A1B:CN=x".
    const std::string count = std::to_string(wkguid.size());
    std::u16string text = u"B:" + std::u16string(count.begin(), count.end()) + u":" + std::u16string(wkguid) + u":" +
                          std::u16string(dn);
    if (text.size() > kMaxEntryLength)
        text.resize(kMaxEntryLength);
    return text;
}

void PutOne(Platform::IDispatch* container, std::int32_t control, const std::u16string& entry)
{
    // PutEx takes its values as an array, so the one entry is wrapped in an array of one. SetInfo
    // follows at once, which means the change is already written when this returns; a failure of
    // either call is raised.
    Platform::SafeArray array(Platform::VT_VARIANT, 1);
    array.Elements()[0] = Variant(Bstr(entry));
    const Variant args[] = {Variant(control), Variant(Bstr(kOtherWellKnownObjects)), Variant::FromArray(std::move(array))};
    CheckComResult(Platform::DispatchCall(container, u"PutEx", Platform::DISPATCH_METHOD, args, 3, nullptr));
    CheckComResult(Platform::DispatchCall(container, u"SetInfo", Platform::DISPATCH_METHOD, nullptr, 0, nullptr));
}

} // namespace

Platform::ComPtr<Platform::IDispatch> OpenDirectoryObject(DirectoryConnection& connection, std::u16string_view path,
                                                          bool relative)
{
    // The cast is null both when there is no object and when the object is of another class, and
    // the caller gets null for either.
    auto entry = std::dynamic_pointer_cast<AccountBook::CLdapDirectoryEntry>(connection.OpenObject(path, relative));
    if (!entry)
        return nullptr;
    auto object = CDirectoryObject::Make(std::move(entry));
    Platform::ComPtr<Platform::IDispatch> out;
    object->QueryInterface(Platform::IID_IDispatch, out.PutVoid());
    return out;
}

// Deletes the first entry whose binary part equals the GUID. When the attribute has values but
// none match, nothing is written and the result is S_OK; when GetEx itself fails, as
// CDirectoryObject does for an attribute without values, that error is returned.
HRESULT RemoveWellKnownObject(Platform::IDispatch* container, const Bstr& wkguid)
{
    if (!container)
        return Platform::E_POINTER;
    if (wkguid.View().empty())
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        // Decoded outside the inner try, so a bad digit in the caller's GUID ends the call with
        // E_INVALIDARG before the container is asked for anything.
        const std::vector<std::uint8_t> guid = DecodeHex(wkguid.View());
        Variant all;
        const Variant name{Bstr(kOtherWellKnownObjects)};
        CheckComResult(Platform::DispatchCall(container, u"GetEx", Platform::DISPATCH_METHOD, &name, 1, &all));
        std::optional<std::u16string> found;
        for (const std::u16string& value : Texts(all)) {
            // "B:<count>:<hex>:<dn>"
            if (!value.starts_with(u"B:"))
                continue;
            // In "B:4:0a1B:CN=x" second is 3 and third is 8, so the digits are the 4 characters
            // from index 4 and the name starts at 9. The name may hold colons of its own, as the
            // search stops at the third.
            const auto second = value.find(u':', 2);
            const auto third = second == std::u16string::npos ? second : value.find(u':', second + 1);
            if (third == std::u16string::npos)
                continue;
            std::vector<std::uint8_t> binary;
            try {
                binary = DecodeHex(std::u16string_view(value).substr(second + 1, third - second - 1));
            } catch (const Platform::ComError&) {
                continue; // a value of another form is no entry of ours
            }
            if (binary == guid) {
                // PutEx deletes by text, so the entry is put together again from the caller's
                // digits and the stored name.
                found = EntryText(wkguid.View(), std::u16string_view(value).substr(third + 1));
                break;
            }
        }
        if (found)
            PutOne(container, kPropertyDelete, *found);
    });
}

// Makes two separate directory writes: the removal of an entry with the same GUID is already
// written when the append starts.
HRESULT AddWellKnownObject(Platform::IDispatch* container, const Bstr& wkguid, const Bstr& distinguishedName)
{
    if (!container)
        return Platform::E_POINTER;
    if (wkguid.View().empty() || distinguishedName.View().empty())
        return Platform::E_INVALIDARG;
    // The result is not looked at: a container whose attribute has no values yet fails GetEx, and
    // the append still has to run.
    RemoveWellKnownObject(container, wkguid);
    return Platform::ComBoundary(
        [&] { PutOne(container, kPropertyAppend, EntryText(wkguid.View(), distinguishedName.View())); });
}

} // namespace KELvo::SetupKit
