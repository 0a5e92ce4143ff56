// The media-server snap-in's classes, as both of its modules name them: the module without
// widgets registers them and hands their class-object requests to the widget module, which
// makes the objects.
#pragma once
#include "Platform/Com/CoClassInfo.h"
#include "Platform/Com/Guid.h"

namespace msc::console_module {

inline constexpr Platform::CLSID CLSID_VoxcoreConsole = Platform::MakeGuid("{9B1B06AF-C2F0-45C3-A595-DB5128ECE4BD}");
inline constexpr Platform::CLSID CLSID_VoxcoreConsoleAbout =
    Platform::MakeGuid("{D5C880AB-F4DE-418F-B69F-A4DF875EA695}");
// The node type of every item the snap-in shows.
inline constexpr Platform::GUID kVoxcoreNodeType = Platform::MakeGuid("{2093424F-36F6-4B20-96D0-2A7850F812ED}");

inline constexpr Platform::CoClassInfo kSnapinInfo{CLSID_VoxcoreConsole, u"Kelvo.VoxcoreConsole.1",
                                                   u"Kelvo.VoxcoreConsole", u"Kelvo Dored Everer Configuration SnapIn",
                                                   nullptr, 0};
inline constexpr Platform::CoClassInfo kAboutInfo{CLSID_VoxcoreConsoleAbout, u"VoxcoreConsoleAbout.1",
                                                  u"VoxcoreConsoleAbout.1", u"", nullptr, 0};

} // namespace msc::console_module
