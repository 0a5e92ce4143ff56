// A fuzzer whose inputs reach the settings store, the event log or named objects runs under
// a temporary state root of its own, as the tests do; it is removed when the fuzzer exits.
// Call it first thing in LLVMFuzzerInitialize.
#pragma once
#include "Testing/TempStateRoot.h"

namespace Testing {

inline void UseTemporaryStateRoot()
{
    static TempStateRoot root;
}

} // namespace Testing
