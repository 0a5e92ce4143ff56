// "VBScript": the suite's own interpreter of the language behind the engine interface.
#pragma once
#include "Platform/Script/ScriptEngine.h"

#include <memory>

namespace Platform::Script {

std::unique_ptr<ScriptEngine> MakeVbScriptEngine();

} // namespace Platform::Script
