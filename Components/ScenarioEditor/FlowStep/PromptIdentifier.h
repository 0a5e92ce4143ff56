// A prompt named by one text: the repository service, a backslash, the item.
#pragma once
#include "Platform/Com/Bstr.h"

namespace KELvo::FlowStep {

struct PromptId {
    Platform::Bstr service;
    Platform::Bstr item;
};

// Before the first backslash the service, after it the item; a text without one is all item,
// its service then being defaultService. The empty text is no prompt: both empty.
PromptId SplitPromptId(const Platform::Bstr& text, const Platform::Bstr& defaultService);
// The empty text when both are empty; else service, backslash, item (either may be empty).
Platform::Bstr JoinPromptId(const Platform::Bstr& service, const Platform::Bstr& item);

} // namespace KELvo::FlowStep
