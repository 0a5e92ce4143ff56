// The server lock every object of the module holds while it lives. The objects are built
// into a static library that the tests link without the module's entry points, so the
// module names itself here when it is loaded; without a module (in the tests) the lock
// counts nothing.
#pragma once
#include "Platform/Com/Module.h"

namespace KELvo::ProfileStore {

// Called by the module when its library is loaded; null undoes it.
void SetLockingModule(Platform::ServerLockSink* module) noexcept;

class CModuleLock {
public:
    CModuleLock() noexcept;
    ~CModuleLock();
    CModuleLock(const CModuleLock&) = delete;
    CModuleLock& operator=(const CModuleLock&) = delete;

private:
    Platform::ServerLockSink* m_module;
};

} // namespace KELvo::ProfileStore
