// Configuration objects as a client of the store reads them (through IConfigConnection and
// IConfigObject only, so the picture is the same on every database backend), and the walk
// that names each object by the path where it is first reached.
//
// Paths: the root is "/"; an object reached through the property P of an object at path X
// is at X + "/" + P (from the root: "/" + P). In a segment "~" is written "~0" and "/" "~1",
// so every path names one way down.
#pragma once
#include "Components/Configuration/SettingsStore/SettingsStore.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::ConfigLayout {

// What goes wrong while reading, writing or loading a layout: the step, the object and,
// from the store, the HRESULT.
class LayoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws LayoutError naming the step and the code when hr is a failure.
void Check(Platform::HRESULT hr, const std::string& step);

// A property value as the store keeps it: an integer, a text, or a reference to another
// object (by identity, upper-cased).
struct StoredValue {
    enum class Kind { Integer, Text, Reference };
    Kind kind = Kind::Text;
    std::int32_t integer = 0;
    std::u16string text; // the text, or the identity referred to
};

struct StoredProperty {
    std::u16string name;
    StoredValue value;
};

struct StoredObject {
    std::u16string id; // upper-cased
    std::u16string objectClass;
    std::optional<std::u16string> securityDescriptor; // none when the object has none
    std::vector<StoredProperty> properties;            // in the store's order
};

// Identities as the store keys them: the letters a-z upper-cased.
std::u16string NormalIdentity(std::u16string_view identity);

// The objects of one connection, each read once, on first demand.
class StoredObjects {
public:
    explicit StoredObjects(KELvo::IConfigConnection* connection);

    const std::u16string& RootId() const { return rootId_; }
    // Whether an object of the identity exists in the connection's view.
    bool Exists(std::u16string_view id);
    // The object; LayoutError when it does not exist or cannot be read.
    const StoredObject& Get(std::u16string_view id);

private:
    KELvo::IConfigConnection* connection_;
    std::u16string rootId_;
    std::map<std::u16string, StoredObject, std::less<>> read_;
};

// The path segment of a property name ("~" -> "~0", "/" -> "~1"), and a child's path.
std::string PathSegment(std::u16string_view name);
std::string ChildPath(const std::string& parent, std::u16string_view name);

// Where each object was first reached: its label and the object and property it was
// reached through (none for a walk's starting object).
struct Reach {
    std::string label;
    std::u16string parent;
    std::u16string property;
};

// The objects labelled so far. Labels are unique: one that is taken already gets "#2",
// "#3", ... appended (two walks can meet a path each, as when an object removed from a
// folder is followed from where it was last seen while another now stands there).
class Reached {
public:
    const Reach* Find(std::u16string_view id) const;
    bool Contains(std::u16string_view id) const { return Find(id) != nullptr; }
    // Labels the object (when it has no label yet) with `label` made unique; its label.
    const std::string& Add(std::u16string_view id, const std::string& label, std::u16string_view parent = {},
                           std::u16string_view property = {});
    // Identities in the order they were labelled.
    const std::vector<std::u16string>& Order() const { return order_; }

private:
    std::map<std::u16string, Reach, std::less<>> byId_;
    std::map<std::string, std::u16string> byLabel_;
    std::vector<std::u16string> order_;
};

// Labels objects depth-first in property order from `start`, which gets `label`; objects
// labelled already are not entered again.
void Walk(StoredObjects& objects, std::u16string_view start, const std::string& label, Reached& reached);

} // namespace KELvo::ConfigLayout
