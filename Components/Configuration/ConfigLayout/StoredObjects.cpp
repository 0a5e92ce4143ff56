#include "Components/Configuration/ConfigLayout/StoredObjects.h"

#include "Platform/Com/Variant.h"

#include <cstdio>

namespace KELvo::ConfigLayout {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

void Check(HRESULT hr, const std::string& step)
{
    if (Platform::SUCCEEDED(hr)) return;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    throw LayoutError(step + " failed (" + code + ")");
}

std::u16string NormalIdentity(std::u16string_view identity)
{
    std::u16string out(identity);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

namespace {

std::string Utf8(std::u16string_view text) { return Platform::Utf16ToUtf8(text); }

StoredValue ValueOf(const Variant& value, const std::string& where)
{
    StoredValue out;
    switch (value.Type()) {
    case Platform::VT_I4:
        out.kind = StoredValue::Kind::Integer;
        out.integer = value.I4();
        return out;
    case Platform::VT_BSTR:
        out.kind = StoredValue::Kind::Text;
        out.text = std::u16string(value.Str().View());
        return out;
    case Platform::VT_DISPATCH: {
        ComPtr<KELvo::IConfigObject> target;
        if (!value.Dispatch()) throw LayoutError(where + " holds a null object");
        Check(value.Dispatch()->QueryInterface(KELvo::IID_IConfigObject, target.PutVoid()),
              "Asking the value of " + where + " for IConfigObject");
        Bstr id;
        Check(target->get_ID(&id), "Reading the identity of the value of " + where);
        out.kind = StoredValue::Kind::Reference;
        out.text = NormalIdentity(id.View());
        return out;
    }
    default:
        throw LayoutError(where + " holds a value of type " + std::to_string(value.Type()) +
                          ", which the store does not keep");
    }
}

} // namespace

StoredObjects::StoredObjects(KELvo::IConfigConnection* connection) : connection_(connection)
{
    ComPtr<KELvo::IConfigObject> root;
    Check(connection_->get_RootObject(root.Put()), "Reading the root object");
    Bstr id;
    Check(root->get_ID(&id), "Reading the root object's identity");
    rootId_ = NormalIdentity(id.View());
}

bool StoredObjects::Exists(std::u16string_view id)
{
    if (read_.count(NormalIdentity(id))) return true;
    // A handle comes for any identity; the class can be read only when the object exists.
    ComPtr<KELvo::IConfigObject> object;
    Bstr objectClass;
    return Platform::SUCCEEDED(connection_->get_Object(Bstr(id), object.Put())) && object &&
           Platform::SUCCEEDED(object->get_Class(&objectClass));
}

const StoredObject& StoredObjects::Get(std::u16string_view id)
{
    const std::u16string key = NormalIdentity(id);
    if (auto found = read_.find(key); found != read_.end()) return found->second;
    const std::string what = "the object " + Utf8(key);
    ComPtr<KELvo::IConfigObject> object;
    Check(connection_->get_Object(Bstr(key), object.Put()), "Opening " + what);
    StoredObject stored;
    stored.id = key;
    Bstr objectClass;
    Check(object->get_Class(&objectClass), "Reading the class of " + what);
    stored.objectClass = std::u16string(objectClass.View());
    Bstr descriptor;
    const HRESULT sd = object->get_SD(&descriptor);
    if (Platform::SUCCEEDED(sd))
        stored.securityDescriptor = std::u16string(descriptor.View());
    else if (sd != KELvo::E_CFG_PROPERTY_NOT_FOUND)
        Check(sd, "Reading the security descriptor of " + what);

    ComPtr<KELvo::IEnumConfigProperty> properties;
    Check(object->EnumerateProperties(properties.Put()), "Listing the properties of " + what);
    for (;;) {
        KELvo::IConfigProperty* next = nullptr;
        std::uint32_t fetched = 0;
        const HRESULT hr = properties->Next(1, &next, &fetched);
        Check(hr, "Reading the properties of " + what);
        if (hr != Platform::S_OK || fetched == 0) break;
        ComPtr<KELvo::IConfigProperty> property = ComPtr<KELvo::IConfigProperty>::Attach(next);
        Bstr name;
        Check(property->get_Name(&name), "Reading a property name of " + what);
        Variant value;
        const std::string where = "the property " + name.Utf8() + " of " + what;
        Check(property->get_Value(&value), "Reading " + where);
        stored.properties.push_back({std::u16string(name.View()), ValueOf(value, where)});
    }
    return read_.emplace(key, std::move(stored)).first->second;
}

std::string PathSegment(std::u16string_view name)
{
    std::string out;
    for (char c : Utf8(name)) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

std::string ChildPath(const std::string& parent, std::u16string_view name)
{
    return (parent == "/" ? std::string() : parent) + "/" + PathSegment(name);
}

const Reach* Reached::Find(std::u16string_view id) const
{
    auto found = byId_.find(NormalIdentity(id));
    return found == byId_.end() ? nullptr : &found->second;
}

const std::string& Reached::Add(std::u16string_view id, const std::string& label, std::u16string_view parent,
                                std::u16string_view property)
{
    const std::u16string key = NormalIdentity(id);
    if (auto found = byId_.find(key); found != byId_.end()) return found->second.label;
    std::string unique = label;
    for (int n = 2; byLabel_.count(unique); ++n) unique = label + "#" + std::to_string(n);
    byLabel_.emplace(unique, key);
    order_.push_back(key);
    Reach reach{unique, NormalIdentity(parent), std::u16string(property)};
    return byId_.emplace(key, std::move(reach)).first->second.label;
}

void Walk(StoredObjects& objects, std::u16string_view start, const std::string& label, Reached& reached)
{
    if (reached.Contains(start)) return;
    // Depth first, without recursion: a deep tree must not exhaust the stack. Each frame
    // is an object being walked and the next of its properties to look at.
    struct Frame {
        const StoredObject* object;
        std::string label;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back({&objects.Get(start), reached.Add(start, label)});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.object->properties.size()) {
            stack.pop_back();
            continue;
        }
        const StoredProperty& property = top.object->properties[top.next++];
        if (property.value.kind != StoredValue::Kind::Reference || reached.Contains(property.value.text)) continue;
        const StoredObject& child = objects.Get(property.value.text);
        std::string childLabel =
            reached.Add(child.id, ChildPath(top.label, property.name), top.object->id, property.name);
        stack.push_back({&child, std::move(childLabel)});
    }
}

} // namespace KELvo::ConfigLayout
