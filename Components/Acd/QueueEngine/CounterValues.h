// A read of a few counters of a run-time statistics list by name, for agent-selection
// algorithms asked once per candidate: no array of every counter's name and value is built,
// and only the named counters are read. The distributor's lists answer it; an algorithm falls
// back to get_Names and get_Values where it is not answered.
#pragma once
#include "Platform/Com/ComPtr.h"

#include <cstddef>
#include <string_view>

namespace KELvo::Acd {

struct ICounterValuesByName : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{5B0E6C2A-7D41-4F2E-9C35-1A8E0B6D4F73}");
    // For each of `count` names, the first counter of that name: its value as a double in
    // values[i] and found[i] true; found[i] false (and values[i] 0) when the list has none.
    // A value that does not convert to a double fails the read with the conversion's HRESULT.
    virtual Platform::HRESULT ReadCounterValues(const std::u16string_view* names, std::size_t count, double* values,
                                                bool* found) = 0;

protected:
    ~ICounterValuesByName() = default;
};

inline constexpr Platform::IID IID_ICounterValuesByName = ICounterValuesByName::iid;

} // namespace KELvo::Acd
