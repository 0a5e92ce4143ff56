// The DCOM permission lists the channel honours. A class whose registration names an AppID
// ("AppID" under CLSID\{clsid}) is reached only by those its lists let in:
//
//   access   a peer's activation through the channel: APPID\{appid}\AccessPermission, else
//            the machine's Software\Microsoft\Ole\DefaultAccessPermission (HKLM)
//   launch   the start of the class's local server by a client: LaunchPermission, else
//            DefaultLaunchPermission
//
// A list is a REG_BINARY self-relative descriptor; its DACL is checked for right 1 (execute)
// with the caller's token. Without a list, or for a class without an AppID, nothing is
// checked. A list narrows who reaches a class, never widens it: the channel's own admission
// (root, the server's user and group) is checked first and stays in force.
//
// The launch list keeps honest callers out only: the local server would run under the
// caller's own account anyway, and a caller may start the program by hand.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Com/Guid.h"
#include "Platform/Security/Token.h"

namespace Platform::Ipc {

enum class PermissionList { Access, Launch };

// S_OK when the list lets the token in (or no list applies), E_ACCESSDENIED otherwise; a
// list that cannot be read as a descriptor lets nobody in.
HRESULT CheckClassPermission(REFCLSID clsid, PermissionList list, const Security::Token& token);

} // namespace Platform::Ipc
