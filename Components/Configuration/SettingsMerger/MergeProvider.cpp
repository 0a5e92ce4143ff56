/*
 * Applies the merge actions to the configuration store through a stack of open objects, with the
 * root at the bottom and the current object on top. Begin obtains the connection and pushes the
 * root, the actions then read or change the top entry, and Release drops everything. Commit is a
 * separate step for the caller to take before Release. Results go through Fail into the context's
 * error record, which the caller reads after a false return.
 */
#include "Components/Configuration/SettingsMerger/MergeProvider.h"

#include "Components/Configuration/SettingsMerger/MergeContext.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Variant.h"

namespace KELvo {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

// Also used for success: S_OK clears the number and description and gives true. Any other code
// gives false, S_FALSE included, so methods that accept every non-failing result end with an
// explicit S_OK.
bool Fail(CMergeContext& context, HRESULT hr) { return SetComError(context, static_cast<std::int32_t>(hr)); }

} // namespace

// Expects text already checked as a number. Hex digits are not validated here, decimal reading
// stops at the first character that is no digit, and empty text gives 0. On overflow the output is
// left untouched.
HRESULT NumberValue(const PropertyItem& item, std::int32_t& value)
{
    std::int64_t number = 0;
    if (item.ValueType == ValueHex) {
        // Read unsigned and kept with the same bits: 0xFFFFFFFF is -1.
        for (char16_t c : item.Value) {
            // Setting bit 0x20 lowers a letter's case, so "F" and "f" both give 15, and "1F" is
            // read as 1 * 16 + 15 = 31.
            int digit = c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
            number = number * 16 + digit;
            if (number > 0xFFFFFFFFll)
                return Platform::DISP_E_OVERFLOW;
        }
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
        return Platform::S_OK;
    }
    std::size_t i = 0;
    bool negative = !item.Value.empty() && item.Value[0] == u'-';
    if (negative)
        ++i;
    for (; i < item.Value.size() && item.Value[i] >= u'0' && item.Value[i] <= u'9'; ++i) {
        number = number * 10 + (item.Value[i] - u'0');
        // The limit is one above the largest positive value, because the sign is applied later:
        // "-2147483648" has to pass. Checking at every digit also keeps the 64-bit sum from
        // overflowing on long text.
        if (number > 0x80000000ll)
            return Platform::DISP_E_OVERFLOW;
    }
    if (negative)
        number = -number;
    // Catches 2147483648 without a minus sign, which the loop let through.
    if (number > 0x7FFFFFFFll)
        return Platform::DISP_E_OVERFLOW;
    value = static_cast<std::int32_t>(number);
    return Platform::S_OK;
}

// Starts from an empty stack whatever an earlier run left. A failure to get the root object is
// recorded in the context, unlike a failure to get a connection.
bool CMergeProvider::Begin(IConfigConnection* supplied)
{
    connection_.Reset();
    supplied_ = false;
    stack_.clear();
    if (supplied) {
        connection_ = ComPtr<IConfigConnection>(supplied);
        // Remembered so that the caller of Begin can tell whether committing is its business.
        supplied_ = true;
    } else {
        ComPtr<IConfiguration> server;
        if (Platform::FAILED(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL,
                                                        IID_IConfiguration, server.PutVoid())) ||
            Platform::FAILED(server->get_Connection(1, Bstr(u"SettingsMerger"), connection_.Put())) || !connection_)
            return false;
    }
    ComPtr<IConfigObject> root;
    if (HRESULT hr = connection_->get_RootObject(root.Put()); Platform::FAILED(hr))
        return Fail(context_, hr);
    stack_.push_back({u"Root", root});
    return true;
}

bool CMergeProvider::Commit()
{
    if (!connection_)
        return Fail(context_, Platform::E_FAIL);
    return Fail(context_, connection_->CommitTransaction());
}

void CMergeProvider::Release()
{
    stack_.clear();
    connection_.Reset();
    supplied_ = false;
}

// The new object is pushed only once the store has made it, so a failure leaves the stack as it
// was. It fails below a deleted object, where there is no parent to create in.
bool CMergeProvider::CreateObject(const std::u16string& name, const std::u16string* className, const std::u16string& id)
{
    if (stack_.empty())
        return Fail(context_, Platform::E_FAIL);
    ComPtr<IConfigObject> made;
    if (!stack_.back().Object)
        return Fail(context_, Platform::E_FAIL);
    HRESULT hr = stack_.back().Object->CreateObject(Bstr(name), className ? Bstr(*className) : Bstr(), Bstr(id), made.Put());
    if (Platform::FAILED(hr))
        return Fail(context_, hr);
    stack_.push_back({name, made});
    return Fail(context_, Platform::S_OK);
}

bool CMergeProvider::DeleteObject(const std::u16string& name)
{
    if (stack_.empty())
        return Fail(context_, Platform::E_FAIL);
    // A child that is not there is gone already: forceremove relies on that.
    if (stack_.back().Object)
        stack_.back().Object->Delete(Bstr(name));
    return Fail(context_, Platform::S_OK);
}

// Pushes an entry without an object. Opens and deletes below it succeed without touching the
// store, while creating or writing there fails with E_FAIL. The entry still needs its own
// ReleaseObject.
bool CMergeProvider::DeleteAndPush(const std::u16string& name)
{
    if (!DeleteObject(name))
        return false;
    stack_.push_back({name, {}});
    return true;
}

bool CMergeProvider::OpenObject(const std::u16string& name)
{
    if (stack_.empty())
        return Fail(context_, Platform::E_FAIL);
    // Below a deleted object there is nothing to look up; an empty entry keeps opens and releases
    // paired.
    if (!stack_.back().Object) {
        stack_.push_back({name, {}});
        return true;
    }
    Variant value;
    if (HRESULT hr = stack_.back().Object->get_Property(Bstr(name), &value); Platform::FAILED(hr))
        return Fail(context_, hr);
    // The name may belong to a plain value instead of a child object, which cannot be opened.
    if (value.Type() != Platform::VT_DISPATCH || !value.Dispatch())
        return Fail(context_, Platform::E_INVALIDARG);
    ComPtr<IConfigObject> object;
    if (HRESULT hr = value.Dispatch()->QueryInterface(IID_IConfigObject, object.PutVoid()); Platform::FAILED(hr))
        return Fail(context_, hr);
    stack_.push_back({name, object});
    return Fail(context_, Platform::S_OK);
}

bool CMergeProvider::ReleaseObject()
{
    // The bottom entry is the root pushed by Begin and is not released here, so one release too
    // many fails.
    if (stack_.size() < 2)
        return Fail(context_, Platform::E_FAIL);
    stack_.pop_back();
    return Fail(context_, Platform::S_OK);
}

bool CMergeProvider::PutSecurityDescriptor(const std::u16string& text)
{
    if (stack_.empty() || !stack_.back().Object)
        return Fail(context_, Platform::E_FAIL);
    return Fail(context_, stack_.back().Object->put_SD(Bstr(text)));
}

// Creates under the property's name with no class and the item's value as the id. The object that
// comes back is not pushed, so the current object stays on top.
HRESULT CMergeProvider::Link(IConfigObject* current, const PropertyItem& item)
{
    ComPtr<IConfigObject> linked;
    return current->CreateObject(Bstr(item.Name), Bstr(), Bstr(item.Value), linked.Put());
}

// Walks from the root, not from the current object. Empty parts are skipped, so "\A//B" and "A\B"
// lead to the same object and an empty path gives the root. The output is set only when the whole
// path was found.
HRESULT CMergeProvider::ObjectAtPath(const std::u16string& path, ComPtr<IConfigObject>& found)
{
    ComPtr<IConfigObject> current;
    if (Platform::FAILED(connection_->get_RootObject(current.Put())) || !current)
        return Platform::E_UNEXPECTED;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(u"\\/", start);
        if (end == std::u16string::npos)
            end = path.size();
        if (end > start) {
            Variant value;
            HRESULT hr = current->get_Property(Bstr(path.substr(start, end - start)), &value);
            // This one code is passed on unchanged; other look-up failures become E_FAIL.
            if (hr == static_cast<HRESULT>(0x80040500u))
                return hr;
            if (Platform::FAILED(hr))
                return Platform::E_FAIL;
            if (value.Type() != Platform::VT_DISPATCH || !value.Dispatch())
                return Platform::E_UNEXPECTED;
            ComPtr<IConfigObject> next;
            if (HRESULT qi = value.Dispatch()->QueryInterface(IID_IConfigObject, next.PutVoid()); Platform::FAILED(qi))
                return qi;
            current = next;
        }
        // For "A\B" the start goes 0, 2, 4, and 4 is past the size of 3, which ends the loop.
        start = end + 1;
    }
    found = current;
    return Platform::S_OK;
}

// The declared type and the form of the value together choose the conversion. An identity becomes
// a link, a reference is resolved to an object by path, and numbers and texts are converted where
// the declared type asks for it. Under Variant a number stays an integer and a text stays a
// string.
bool CMergeProvider::PutProperty(const PropertyItem& item)
{
    if (stack_.empty() || !stack_.back().Object)
        return Fail(context_, Platform::E_FAIL);
    IConfigObject* current = stack_.back().Object.Get();
    const bool number = item.ValueType == ValueDecimal || item.ValueType == ValueHex;
    Variant value;
    if (item.ValueType == ValueIdentity) {
        if (item.DeclaredType == TypeVariant || item.DeclaredType == TypeReference)
            return Fail(context_, Link(current, item));
        // Strings and integers have no identity form: the store refuses the empty value.
    } else if (item.DeclaredType == TypeReference) {
        // A reference is given as a path, so a number is refused before any look-up.
        if (number)
            return Fail(context_, Platform::DISP_E_TYPEMISMATCH);
        ComPtr<IConfigObject> target;
        if (HRESULT hr = ObjectAtPath(item.Value, target); Platform::FAILED(hr))
            return Fail(context_, hr);
        value = Variant(static_cast<Platform::IUnknown*>(target.Get()));
    } else if (number) {
        std::int32_t integer = 0;
        if (HRESULT hr = NumberValue(item, integer); Platform::FAILED(hr))
            return Fail(context_, hr);
        value = Variant(integer);
        // The text is made from the integer, not copied from the script: hex 1F declared as String
        // is stored as "31".
        if (item.DeclaredType == TypeString) {
            Variant text;
            if (HRESULT hr = Platform::ChangeType(text, value, Platform::VT_BSTR); Platform::FAILED(hr))
                return Fail(context_, hr);
            value = text;
        }
    } else {
        value = Variant(Bstr(item.Value));
        // Quoted digits are accepted for an integer, so the text "12" is stored as 12; text that
        // does not convert fails the merge.
        if (item.DeclaredType == TypeInteger) {
            Variant integer;
            if (HRESULT hr = Platform::ChangeType(integer, value, Platform::VT_I4); Platform::FAILED(hr))
                return Fail(context_, hr);
            value = integer;
        }
    }
    return Fail(context_, current->put_Property(Bstr(item.Name), value));
}

} // namespace KELvo
