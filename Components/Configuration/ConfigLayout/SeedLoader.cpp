#include "Components/Configuration/ConfigLayout/SeedLoader.h"

#include "Platform/Com/Variant.h"
#include "Components/Configuration/ConfigLayout/StoredObjects.h"
#include "Components/Configuration/ConfigLayout/WellKnownIdentities.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <vector>

namespace KELvo::ConfigLayout {

using Json = nlohmann::ordered_json;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

namespace {

// Detached objects are made under this root property, which is deleted again at the end:
// the store makes objects only as the value of a property.
constexpr char16_t kScaffoldProperty[] = u"__ConfigLayoutSeed";

std::u16string Utf16(const std::string& text) { return Platform::Utf8ToUtf16(text); }

bool IsObjectNode(const Json& value) { return value.is_object() && value.contains("class"); }

struct SeedObject {
    const Json* node = nullptr;
    std::string label;
    std::u16string id;    // the well-known identity, or empty
    int parent = -1;      // index of the object holding it; -1 for the root and detached ones
    std::u16string name;  // the property of the parent that holds it
    ComPtr<KELvo::IConfigObject> made;
};

class Seed {
public:
    explicit Seed(const Json& document)
    {
        if (!document.is_object()) throw LayoutError("A layout is a JSON object");
        for (const auto& [key, value] : document.items())
            if (key != "root" && key != "detached") throw LayoutError("A layout has no part \"" + key + "\"");
        if (!document.contains("root")) throw LayoutError("The layout has no root");
        Add(document["root"], "/", -1, {}, Where::Root);
        if (document.contains("detached")) {
            const Json& detached = document["detached"];
            if (!detached.is_array()) throw LayoutError("\"detached\" is a list of objects");
            for (const Json& node : detached) {
                if (!node.is_object()) throw LayoutError("\"detached\" is a list of objects");
                const bool labelled = node.contains("label");
                if (labelled == node.contains("id"))
                    throw LayoutError("A detached object has either an identity or a label");
                if (labelled && !node["label"].is_string()) throw LayoutError("A label is a text");
                Add(node, labelled ? node["label"].get<std::string>() : std::string(), -1, {}, Where::Detached);
            }
        }
        for (const SeedObject& object : objects_) CheckReferences(object);
    }

    std::vector<SeedObject>& Objects() { return objects_; }
    SeedObject& Labelled(const std::string& label) { return objects_[byLabel_.at(label)]; }

private:
    enum class Where { Root, Detached, Inside };

    void Add(const Json& node, std::string label, int parent, std::u16string name, Where where)
    {
        if (!IsObjectNode(node) || !node["class"].is_string())
            throw LayoutError("The object at " + (label.empty() ? std::string("a detached place") : label) +
                              " has no class");
        for (const auto& [key, value] : node.items()) {
            const bool known = key == "class" || key == "properties" || key == "sd" || key == "id" ||
                               (key == "label" && where == Where::Detached);
            if (!known) throw LayoutError("An object has no part \"" + key + "\"");
        }
        SeedObject object{&node, std::move(label), {}, parent, std::move(name), nullptr};
        if (node.contains("id")) {
            if (where == Where::Root) throw LayoutError("The root's identity is the store's");
            if (!node["id"].is_string() || !IsWellKnownIdentity(Utf16(node["id"].get<std::string>())))
                throw LayoutError("The identity " + node["id"].dump() +
                                  " is not well known: the store chooses the identities of other objects");
            object.id = NormalIdentity(Utf16(node["id"].get<std::string>()));
            if (object.label.empty()) object.label = Platform::Utf16ToUtf8(object.id);
        }
        if (node.contains("sd") && !node["sd"].is_string())
            throw LayoutError("The security descriptor of " + object.label + " is not a text");
        if (!node.contains("properties") || !node["properties"].is_object())
            throw LayoutError("The object at " + object.label + " has no properties");
        if (!byLabel_.emplace(object.label, static_cast<int>(objects_.size())).second)
            throw LayoutError("Two objects are labelled " + object.label);
        const int index = static_cast<int>(objects_.size());
        const std::string own = object.label;
        objects_.push_back(std::move(object));
        for (const auto& [key, value] : node["properties"].items()) {
            const std::u16string property = Utf16(key);
            if (property == u"__objectclass" || property == u"__sdescriptor")
                throw LayoutError("The property " + key + " of " + own + " is the store's own");
            if (IsObjectNode(value)) Add(value, ChildPath(own, property), index, property, Where::Inside);
        }
    }

    void CheckReferences(const SeedObject& object) const
    {
        for (const auto& [key, value] : (*object.node)["properties"].items()) {
            const std::string where = "the property " + key + " of " + object.label;
            if (value.is_number_integer()) {
                const auto n = value.get<std::int64_t>();
                if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
                    throw LayoutError(where + " does not fit 32 bits");
            } else if (value.is_object() && !IsObjectNode(value)) {
                const bool ref = value.contains("ref");
                if (value.size() != 1 || !(ref || value.contains("idOf")) || !value.begin()->is_string())
                    throw LayoutError(where + " is neither an object, a reference nor an identity");
                if (!byLabel_.count(value.begin()->get<std::string>()))
                    throw LayoutError(where + " names " + value.begin()->get<std::string>() +
                                      ", which labels no object");
            } else if (!value.is_string() && !IsObjectNode(value)) {
                throw LayoutError(where + " is not an integer, a text or an object");
            }
        }
    }

    std::vector<SeedObject> objects_;
    std::map<std::string, int> byLabel_;
};

// Refuses to load over what the store holds already.
void CheckNothingOverwritten(KELvo::IConfigConnection* connection, KELvo::IConfigObject* root, Seed& seed)
{
    StoredObjects stored(connection);
    Bstr rootClass;
    Check(root->get_Class(&rootClass), "Reading the root's class");
    SeedObject& seedRoot = seed.Objects().front();
    if ((*seedRoot.node)["class"].get<std::string>() != rootClass.Utf8())
        throw LayoutError("The root's class is \"" + rootClass.Utf8() + "\", not " + (*seedRoot.node)["class"].dump());
    for (const auto& [key, value] : (*seedRoot.node)["properties"].items()) {
        Variant existing;
        if (Platform::SUCCEEDED(root->get_Property(Bstr(Utf16(key)), &existing)))
            throw LayoutError("The store's root has the property " + key + " already");
    }
    for (const SeedObject& object : seed.Objects())
        if (!object.id.empty() && stored.Exists(object.id))
            throw LayoutError("The store has the object " + object.label + " already");
}

Variant ValueOf(Seed& seed, const Json& value, const SeedObject& owner, const std::string& key)
{
    if (value.is_number_integer()) return Variant(static_cast<std::int32_t>(value.get<std::int64_t>()));
    if (value.is_string()) return Variant(Bstr(Utf16(value.get<std::string>())));
    if (IsObjectNode(value))
        return Variant(static_cast<Platform::IDispatch*>(seed.Labelled(ChildPath(owner.label, Utf16(key))).made.Get()));
    SeedObject& target = seed.Labelled(value.begin()->get<std::string>());
    if (value.contains("ref")) return Variant(static_cast<Platform::IDispatch*>(target.made.Get()));
    Bstr id;
    Check(target.made->get_ID(&id), "Reading the identity of " + target.label);
    return Variant(id);
}

} // namespace

void LoadSeed(KELvo::IConfigConnection* connection, std::string_view layoutText)
{
    Json document;
    try {
        document = Json::parse(layoutText);
    } catch (const Json::parse_error& e) {
        throw LayoutError(std::string("The layout is not JSON: ") + e.what());
    }
    Seed seed(document);
    ComPtr<KELvo::IConfigObject> root;
    Check(connection->get_RootObject(root.Put()), "Reading the root object");
    CheckNothingOverwritten(connection, root.Get(), seed);

    // First every object, each made as the value of the property that holds it...
    bool scaffold = false;
    for (SeedObject& object : seed.Objects()) {
        if (object.label == "/") {
            object.made = root;
            continue;
        }
        KELvo::IConfigObject* parent = object.parent >= 0 ? seed.Objects()[object.parent].made.Get() : root.Get();
        const std::u16string name = object.parent >= 0 ? object.name : std::u16string(kScaffoldProperty);
        scaffold = scaffold || object.parent < 0;
        Check(parent->CreateObject(Bstr(name), Bstr(Utf16((*object.node)["class"].get<std::string>())),
                                   object.id.empty() ? Bstr() : Bstr(object.id), object.made.Put()),
              "Creating the object " + object.label);
    }
    // ...then every property in the order given: each write puts its property last, so the
    // objects end with the properties in that order.
    for (SeedObject& object : seed.Objects()) {
        const Json& node = *object.node;
        if (node.contains("sd"))
            Check(object.made->put_SD(Bstr(Utf16(node["sd"].get<std::string>()))),
                  "Writing the security descriptor of " + object.label);
        for (const auto& [key, value] : node["properties"].items())
            Check(object.made->put_Property(Bstr(Utf16(key)), ValueOf(seed, value, object, key)),
                  "Writing the property " + key + " of " + object.label);
    }
    if (scaffold) Check(root->Delete(Bstr(kScaffoldProperty)), "Removing the detached objects' scaffold");
}

std::string ReadLayoutFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (!(in && text << in.rdbuf())) throw LayoutError("The layout " + file.string() + " cannot be read");
    return text.str();
}

void LoadSeedFile(KELvo::IConfigConnection* connection, const std::filesystem::path& file)
{
    const std::string text = ReadLayoutFile(file);
    try {
        LoadSeed(connection, text);
    } catch (const LayoutError& e) {
        throw LayoutError(file.string() + ": " + e.what());
    }
}

} // namespace KELvo::ConfigLayout
