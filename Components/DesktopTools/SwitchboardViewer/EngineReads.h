// Reads of the engine's objects the viewer's windows share. A failed read gives what an
// empty object would (an empty text, no calls): the windows show what they can.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"

#include <QString>

#include <utility>
#include <vector>

namespace KELvo::SwitchboardViewer {

QString GuidText(ISwitchboardCall* call);
QString GuidText(ISwitchboardCallHub* hub);
QString NameText(ISwitchboardLine* line);

using CallList = std::vector<std::pair<QString, Platform::ComPtr<ISwitchboardCall>>>;
// The line's calls with their Guids, in the collection's order.
CallList CallsOfLine(ISwitchboardPrivateLine* line);
// The calls of the call's own line.
CallList CallsOfLineOf(ISwitchboardCall* call);

// The call's information record. The record itself does not cross to another process, so
// there it is read field by field from the call's properties. The failure of the first
// read that fails.
Platform::HRESULT ReadCallInfo(ISwitchboardCall* call, SwitchboardCallInfo& info);

} // namespace KELvo::SwitchboardViewer
