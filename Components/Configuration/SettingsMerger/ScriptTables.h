// What the scripts of one merge declare: classes, constants and identities, shared by the
// main script and every file it includes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace KELvo {

enum PropertyDeclaredType : std::int32_t { TypeVariant = 0, TypeString, TypeReference, TypeInteger, TypeChild };
enum PropertyValueType : std::int32_t { ValueNone = 0, ValueString, ValueDecimal, ValueHex, ValueIdentity };

struct PropertyItem {
    std::u16string Name;
    std::int32_t DeclaredType = TypeVariant;
    std::int32_t ValueType = ValueNone;
    std::u16string Value;
};

struct ClassDefinition {
    std::u16string Name;
    bool Extendable = false;
    bool PersistId = false;
    std::vector<PropertyItem> Properties;
};

struct DeclaredIdentity {
    std::u16string Name;
    std::u16string Id;
};

// Searched from the first entry; a name defined again is never found a second time.
struct ScriptTables {
    std::vector<ClassDefinition> Classes;
    std::vector<PropertyItem> Constants;
    std::vector<DeclaredIdentity> Identities;

    void Clear()
    {
        Classes.clear();
        Constants.clear();
        Identities.clear();
    }
    const ClassDefinition* FindClass(const std::u16string& name) const
    {
        for (const ClassDefinition& c : Classes) {
            if (c.Name == name)
                return &c;
        }
        return nullptr;
    }
    const PropertyItem* FindConstant(const std::u16string& name) const
    {
        for (const PropertyItem& c : Constants) {
            if (c.Name == name)
                return &c;
        }
        return nullptr;
    }
    const DeclaredIdentity* FindIdentity(const std::u16string& name) const
    {
        for (const DeclaredIdentity& d : Identities) {
            if (d.Name == name)
                return &d;
        }
        return nullptr;
    }
};

const char16_t* DeclaredTypeName(std::int32_t type);

} // namespace KELvo
