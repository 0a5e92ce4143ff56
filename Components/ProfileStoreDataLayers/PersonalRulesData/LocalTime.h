// The local time the policy view captures when it identifies a caller. Tests put a source of
// their own in place of the machine's clock.
#pragma once

namespace KELvo::PersonalRules {

struct LocalMinute {
    int minuteOfDay = 0; // hour * 60 + minute
    int weekday = 0;     // 0 Sunday .. 6 Saturday
};

using LocalTimeSource = LocalMinute (*)();

// The machine's local time.
LocalMinute MachineLocalTime();
// Replaces the source for the whole process; null puts the machine's clock back.
void SetLocalTimeSource(LocalTimeSource source) noexcept;
LocalMinute CurrentLocalTime();

} // namespace KELvo::PersonalRules
