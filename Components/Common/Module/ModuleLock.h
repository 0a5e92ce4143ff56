// The server lock every object of a module holds while it lives. A module's objects are
// built into a static library that its tests link without the module's entry points, so the
// module names itself here when it is loaded; without a module (in the tests) the lock
// counts nothing. Each module links its own copy of this library, so each has its own.
#pragma once
#include "Platform/Com/Module.h"

namespace KELvo {

// Called by the module when its library is loaded; null undoes it.
void SetLockingModule(Platform::ServerLockSink* module) noexcept;

// The module's lock counter for objects whose base counts through a sink of its own; counts
// nothing while no module is named.
Platform::ServerLockSink& ModuleLockSink() noexcept;

class CModuleLock {
public:
    CModuleLock() noexcept;
    ~CModuleLock();
    CModuleLock(const CModuleLock&) = delete;
    CModuleLock& operator=(const CModuleLock&) = delete;

private:
    Platform::ServerLockSink* m_module;
};

} // namespace KELvo
