// The description text: a schedule description kept as the text of a persistent property
// set holding five named values, "StartTime" and "EndTime" as VT_DATE, "Type", "Flags" and
// "Period" as VT_I4. The caller hands in a fresh set for every text it reads or writes.
#pragma once
#include "Components/Loom/Recurrence/ScheduleDescription.h"
#include "Platform/Com/Bstr.h"

namespace Platform::PropertySet {
struct IPersistentPropertySet;
}

namespace KELvo {

// The description's text. Throws ComError: E_INVALIDARG without a set, or the set's
// failure to save.
Platform::Bstr WriteDescriptionText(const ScheduleDescription& description,
                                    Platform::PropertySet::IPersistentPropertySet* set);

// The description a text holds. Throws ComError: E_INVALIDARG without a set or a text, the
// set's failure to load or to give a value, and E_FAIL for a value of the wrong type.
ScheduleDescription ReadDescriptionText(const Platform::Bstr& text,
                                        Platform::PropertySet::IPersistentPropertySet* set);

} // namespace KELvo
