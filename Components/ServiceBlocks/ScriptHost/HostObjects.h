// The objects the host gives its scripts before every run: "WScript", with the members
// scripts written for a script host expect, and "Kelvo_SH_Runtime", whose getResource reads
// the package's text resources. Both answer names in any case and live no longer than the
// library's run.
#pragma once
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Dispatch.h"

namespace KELvo::ScriptHost {

class CScriptLibrary;

Platform::ComPtr<Platform::IDispatch> MakeWScriptObject(CScriptLibrary& library);
Platform::ComPtr<Platform::IDispatch> MakeScriptHostRuntime(CScriptLibrary& library);

} // namespace KELvo::ScriptHost
