// Settings of a state kept as the named values of its Data text, as most actions keep them.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <map>
#include <string>

namespace KELvo::FlowStep {

using Platform::Bstr;

// The named values of a Data text. Names sort as UTF-16 code units (upper-case letters before
// lower-case), which is the order the list is written in; a later value of a name replaces an
// earlier one. Integer fields are stored multiplied by their unit factor.
class CNamedValues {
public:
    // Never fails: a null, empty or damaged text gives what could be read.
    static CNamedValues Read(const Bstr& data);
    Bstr Write() const;

    void PutInt(const std::u16string& name, std::int32_t value, std::int32_t factor = 1);
    void PutBool(const std::u16string& name, bool value) { PutInt(name, value ? 1 : 0); }
    void PutString(const std::u16string& name, const Bstr& value);

    // The value divided by factor; fallback (in the field's unit) when the name is missing or
    // the value does not convert to a 32-bit integer.
    std::int32_t GetInt(const std::u16string& name, std::int32_t fallback, std::int32_t factor = 1) const;
    bool GetBool(const std::u16string& name, bool fallback) const;
    // fallback also when the value converts to an empty string.
    Bstr GetString(const std::u16string& name, const Bstr& fallback) const;

    std::size_t Size() const { return values_.size(); }

private:
    std::map<std::u16string, Platform::Variant> values_;
};

} // namespace KELvo::FlowStep
