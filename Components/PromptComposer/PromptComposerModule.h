// The module PromptComposer: the prompt assembler, its play list and its two downloaders.
#pragma once
#include "Components/Common/Module/Module.h"

namespace KELvo::PromptComposer {

CModule& Module();

} // namespace KELvo::PromptComposer
