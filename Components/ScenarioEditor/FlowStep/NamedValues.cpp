/*
 * Converts between a Data text and a map of named values, and gives typed access to that map. Read
 * and Write go through the same serialized list of inputs, so what one writes the other can read.
 * The typed getters convert the stored value on each call and answer with the caller's fallback
 * when that fails.
 */
#include "Components/ScenarioEditor/FlowStep/NamedValues.h"

#include "Components/Common/StateArchive/StateValues.h"
#include "Components/Common/StateArchive/TextArchive.h"

#include <algorithm>
#include <limits>

namespace KELvo::FlowStep {

CNamedValues CNamedValues::Read(const Bstr& data)
{
    CNamedValues out;
    if (data.Empty()) return out;
    CTextArchive archive(data.View());
    AA::SerializedVector<AA::CInput> list;
    list.Deserialize(archive);
    for (const AA::CInput& input : list) out.values_[input.Name()] = input.Value();
    return out;
}

Bstr CNamedValues::Write() const
{
    AA::SerializedVector<AA::CInput> list;
    for (const auto& [name, value] : values_) {
        AA::CInput input;
        input.SetName(name);
        input.SetValue(value);
        list.push_back(std::move(input));
    }
    CTextArchive archive;
    list.Serialize(archive);
    Bstr text;
    archive.GetText(&text);
    return text;
}

// The product is formed in 64 bits so that it can be clamped: 3000000 with factor 1000 is
// 3000000000 and is stored as 2147483647.
void CNamedValues::PutInt(const std::u16string& name, std::int32_t value, std::int32_t factor)
{
    // A value too large for the stored unit is held at the largest one rather than wrapping.
    const std::int64_t stored = std::clamp<std::int64_t>(std::int64_t{value} * factor,
                                                          std::numeric_limits<std::int32_t>::min(),
                                                          std::numeric_limits<std::int32_t>::max());
    values_[name] = Platform::Variant(static_cast<std::int32_t>(stored));
}

void CNamedValues::PutString(const std::u16string& name, const Bstr& value)
{
    // A null string is stored as an empty one, so the value keeps its string type.
    values_[name] = Platform::Variant(value.IsNull() ? Bstr(u"") : value);
}

std::int32_t CNamedValues::GetInt(const std::u16string& name, std::int32_t fallback, std::int32_t factor) const
{
    const auto it = values_.find(name);
    if (it == values_.end()) return fallback;
    Platform::Variant converted;
    if (Platform::ChangeType(converted, it->second, Platform::VT_I4) != Platform::S_OK) return fallback;
    // The division drops the remainder: a stored 1500 with factor 1000 gives 1. A factor of 0 or
    // less returns the stored number undivided.
    return factor > 0 ? converted.I4() / factor : converted.I4();
}

bool CNamedValues::GetBool(const std::u16string& name, bool fallback) const
{
    // Any non-zero number counts as true, and the fallback passes through GetInt as 1 or 0.
    return GetInt(name, fallback ? 1 : 0) != 0;
}

Bstr CNamedValues::GetString(const std::u16string& name, const Bstr& fallback) const
{
    const auto it = values_.find(name);
    if (it == values_.end()) return fallback;
    Platform::Variant converted;
    if (Platform::ChangeType(converted, it->second, Platform::VT_BSTR) != Platform::S_OK) return fallback;
    if (converted.Str().Empty()) return fallback;
    return converted.Str();
}

} // namespace KELvo::FlowStep
