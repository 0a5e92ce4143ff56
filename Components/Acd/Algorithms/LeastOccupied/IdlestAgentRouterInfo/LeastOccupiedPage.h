// The least-occupied settings page without its widgets: what the dialog shows for a record,
// when OK may be pressed, and the record OK makes of the controls.
#pragma once
#include "Components/Acd/Algorithms/LeastOccupied/IdlestAgentRouter/LeastOccupied.h"

namespace KELvo::Acd {

struct LeastOccupiedPage {
    // Radio 201 (answered calls) when false, 202 (talk time) when true.
    bool byTalkTime = false;
    bool inbound = false;   // 203
    bool outbound = false;  // 207
    bool internal = false;  // 208
    bool voicemail = false; // 209
    bool okEnabled = true;

    static LeastOccupiedPage Open(const LeastOccupiedSettings& settings);
    // After a click on one of the check boxes: OK only while one of them is checked.
    void CheckBoxClicked();
    LeastOccupiedSettings Settings() const;
};

} // namespace KELvo::Acd
