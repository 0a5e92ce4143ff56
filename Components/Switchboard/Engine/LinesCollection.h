// The snapshots of the line registry that IVirtualPBX hands out: the Lines collection and
// the lines enumerator. Later reloads do not change them.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"

#include <memory>
#include <vector>

namespace KELvo {

using LineSnapshot = std::shared_ptr<const std::vector<Platform::ComPtr<ISwitchboardLine>>>;

Platform::ComPtr<ISwitchboardLines> MakeLinesCollection(LineSnapshot lines);
Platform::ComPtr<IEnumSwitchboardLine> MakeLinesEnum(LineSnapshot lines, std::size_t position = 0);

} // namespace KELvo
