// The handler's call table: who holds which call (a use count per call, the entry dropped
// when the last use goes), one call context per call shared by the sessions of that call,
// and the feed of the system call logger, which hears of each call's appearance, changes
// and disappearance in the order they happened and never on the telephony event thread.
#pragma once
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"

namespace KELvo {

// A call table feeding the logger pool's ICallLogger (none: no feed).
Platform::ComPtr<ICallTable> CreateCallTable(Platform::ComPtr<IWorkingObjectPool> loggerPool);

} // namespace KELvo
