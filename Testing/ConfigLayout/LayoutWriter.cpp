/*
 * Writes a configuration as canonical JSON in two passes. The first walks the store from the root,
 * then from the well-known identities that hang nowhere, then from the detached objects the
 * history names, giving each object a label. The second writes the objects out, and must come
 * after all the walks because a text or reference may point to an object reached later. Both
 * passes share one StoredObjects and one Reached, and the ordered JSON type keeps properties in
 * the order they are added.
 */
#include "Testing/ConfigLayout/LayoutWriter.h"

#include "Components/Configuration/ConfigLayout/StoredObjects.h"
#include "Components/Configuration/ConfigLayout/WellKnownIdentities.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <tuple>

namespace Testing::ConfigLayout {

using Json = nlohmann::ordered_json;

namespace {

std::string Utf8(std::u16string_view text) { return Platform::Utf16ToUtf8(text); }

// Object and Value call each other down the tree of first reaches. Since an object is nested only
// at the property that first reached it, shared objects and cycles end in a label instead of
// recursing for ever.
class Writer {
public:
    Writer(StoredObjects& objects, Reached& reached) : objects_(objects), reached_(reached) {}

    Json Object(std::u16string_view id, bool withLabel)
    {
        const StoredObject& object = objects_.Get(id);
        Json node = Json::object();
        if (IsWellKnownIdentity(object.id))
            node["id"] = Utf8(object.id);
        else if (withLabel)
            node["label"] = reached_.Find(object.id)->label;
        node["class"] = Utf8(object.objectClass);
        if (object.securityDescriptor) node["sd"] = Utf8(*object.securityDescriptor);
        Json properties = Json::object();
        for (const StoredProperty& property : object.properties) {
            const std::string name = Utf8(property.name);
            // A JSON object holds one value per key, so a second property of the same name would
            // silently replace the first.
            if (properties.contains(name))
                throw LayoutError("the object " + Utf8(object.id) + " has two properties named " + name);
            properties[name] = Value(object, property);
        }
        node["properties"] = std::move(properties);
        return node;
    }

private:
    Json Value(const StoredObject& owner, const StoredProperty& property)
    {
        const StoredValue& value = property.value;
        switch (value.kind) {
        case StoredValue::Kind::Integer:
            return value.integer;
        case StoredValue::Kind::Text: {
            const Reach* named = reached_.Find(value.text);
            // Well-known identities and the root's are written as plain text; other identities
            // found in the layout are replaced by labels, so generated values stay out of the
            // text.
            if (named && !IsWellKnownIdentity(value.text) && NormalIdentity(value.text) != objects_.RootId())
                return Json{{"idOf", named->label}};
            return Utf8(value.text);
        }
        case StoredValue::Kind::Reference:
            break;
        }
        // Walk reached every object a reached object refers to.
        const Reach* target = reached_.Find(value.text);
        if (!target) throw LayoutError("the object " + Utf8(value.text) + " was not reached");
        // If properties x and y of one object both refer to B and the walk came to B through x,
        // then x holds B written out and y holds {"ref": B's label}. The nested object needs no
        // label because its position shows its path.
        if (target->parent == owner.id && target->property == property.name) return Object(value.text, false);
        return Json{{"ref", target->label}};
    }

    StoredObjects& objects_;
    Reached& reached_;
};

// The detached objects that a commit named, in label order: ties (the same last place)
// by the commit that showed them there; objects never seen in a committed configuration
// by what they hold, so the order does not follow generated identities.
std::vector<std::u16string> NamedDetached(StoredObjects& objects, const Reached& reached, const LayoutHistory& history,
                                          std::vector<std::string>& labels)
{
    struct Candidate {
        std::string label;
        std::uint64_t commit;
        std::string content;
        std::u16string id;
    };
    std::vector<Candidate> candidates;
    for (const std::u16string& id : history.named) {
        // Skips what is attached after all and what no longer exists in the store.
        if (reached.Contains(id) || !objects.Exists(id)) continue;
        // The values for an object without a known place. All of these share the highest commit
        // number, so their content decides the order among them.
        Candidate c{"~", std::numeric_limits<std::uint64_t>::max(), {}, NormalIdentity(id)};
        if (auto place = history.lastPlaces.find(c.id); place != history.lastPlaces.end()) {
            // Two objects last seen at the same path in commits 2 and 5 get equal labels; the one
            // from commit 2 comes first.
            c.label = "~" + place->second.path;
            c.commit = place->second.commit;
        } else {
            const StoredObject& object = objects.Get(id);
            c.content = Utf8(object.objectClass);
            // An object of class C with the integer property Size of 3 gives "C\nSize=3".
            // References count as "(object)", since their generated identities would make the
            // order vary.
            for (const StoredProperty& p : object.properties)
                c.content += "\n" + Utf8(p.name) + "=" +
                             (p.value.kind == StoredValue::Kind::Integer ? std::to_string(p.value.integer)
                              : p.value.kind == StoredValue::Kind::Text  ? Utf8(p.value.text)
                                                                          : std::string("(object)"));
        }
        candidates.push_back(std::move(c));
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.label, a.commit, a.content) < std::tie(b.label, b.commit, b.content);
    });
    std::vector<std::u16string> ids;
    for (Candidate& c : candidates) {
        // Both lists grow together: labels[i] belongs to ids[i], which WriteLayout relies on.
        ids.push_back(std::move(c.id));
        labels.push_back(std::move(c.label));
    }
    return ids;
}

std::string Dump(const Json& document)
{
    try {
        // The JSON library throws on text that is not valid UTF-8; the handler turns that into a
        // LayoutError.
        return document.dump(2) + "\n";
    } catch (const Json::exception& e) {
        throw LayoutError(std::string("The layout cannot be written as text: ") + e.what());
    }
}

} // namespace

std::string WriteLayout(KELvo::IConfigConnection* connection, const LayoutHistory& history)
{
    StoredObjects objects(connection);
    Reached reached;
    // The root goes first, so that whatever hangs in the tree is labelled by its path from there
    // and is not listed as detached.
    Walk(objects, objects.RootId(), "/", reached);
    std::vector<std::u16string> detached;
    for (std::u16string_view id : kWellKnownIdentities) {
        // An earlier well-known object may already have reached this one, which is then written
        // inside it.
        if (reached.Contains(id) || !objects.Exists(id)) continue;
        Walk(objects, id, Utf8(id), reached);
        detached.push_back(NormalIdentity(id));
    }
    std::vector<std::string> labels;
    // Must follow the walks above, because it leaves out what they reached.
    const std::vector<std::u16string> named = NamedDetached(objects, reached, history, labels);
    for (std::size_t i = 0; i < named.size(); ++i) {
        // An earlier one may have reached it: it then stands where that one holds it.
        if (reached.Contains(named[i])) continue;
        Walk(objects, named[i], labels[i], reached);
        detached.push_back(named[i]);
    }

    Writer writer(objects, reached);
    Json document = Json::object();
    document["root"] = writer.Object(objects.RootId(), false);
    Json list = Json::array();
    for (const std::u16string& id : detached) list.push_back(writer.Object(id, true));
    document["detached"] = std::move(list);
    return Dump(document);
}

std::string CanonicalText(std::string_view layoutText)
{
    try {
        // Parsing drops the spacing but keeps the key order: {"b":1,"a":2} comes out indented with
        // b still before a.
        return Dump(Json::parse(layoutText));
    } catch (const Json::parse_error& e) {
        throw LayoutError(std::string("The layout is not JSON: ") + e.what());
    }
}

} // namespace Testing::ConfigLayout
