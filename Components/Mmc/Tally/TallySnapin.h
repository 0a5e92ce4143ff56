// The call log viewer snap-in as the console host sees it: its classes, node types, commands
// and the creators of its two creatable objects (the snap-in and its about object).
#pragma once
#include "Components/Mmc/Tally/Tally.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/Unknown.h"

namespace KELvo::Tally {

// CLSID_TallySnapIn and CLSID_TallySnapInAbout come with the type library (Tally.idl).
inline constexpr Platform::GUID kRootNodeType = Platform::MakeGuid("{9BB6DB25-F5D3-42DF-95C1-623F98EF470F}");
inline constexpr Platform::GUID kFilterNodeType = Platform::MakeGuid("{5A31BE50-8FE0-4388-99F8-7C4A335BA4FF}");

// Menu commands and toolbar buttons; a button runs the command of the menu item it stands for.
enum TallyCommand : long {
    kButtonClearLog = 1000,
    kButtonNewFilter = 1001,
    kCommandNewFilter = 1002,
    kCommandClearLog = 1003,
    kCommandReconnect = 1004,
    kButtonReconnect = 1005,
    kCommandHideSystemCalls = 1007,
    kCommandExport = 1009,
    kCommandImport = 1010,
};
inline constexpr int kToolbarId = 201;

// The help topic of the nodes, in the folder of topics beside the module.
inline constexpr char16_t kHelpTopic[] = u"Call_history_preview_and_export.htm";

Platform::HRESULT CreateTallySnapIn(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);
Platform::HRESULT CreateTallySnapInAbout(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo::Tally
