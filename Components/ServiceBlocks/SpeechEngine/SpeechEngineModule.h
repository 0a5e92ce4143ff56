// The module object of SpeechEngine: its one class, the engine, and its event source.
#pragma once
#include "Components/Common/Module/Module.h"

namespace KELvo::SpeechEngine {

CModule& Module();

} // namespace KELvo::SpeechEngine
