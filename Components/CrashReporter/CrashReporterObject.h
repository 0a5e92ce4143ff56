// CrashReporter: the report of a process into the object's own numbered folder, chosen at
// its first WriteDump and kept for the later ones. Failures are returned as HRESULTs without
// error information.
//
// A caller other than root may report only its own processes: the server runs as its first
// client, and any other user reaching it would otherwise read that client's processes.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/CrashReporter/CrashReporter.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Sync/KernelObjects.h"

#include <mutex>
#include <string>

namespace KELvo::Report {

using Platform::HRESULT;

class CCrashReporter final
    : public Platform::ComObject<CCrashReporter, Platform::DispatchImpl<ICrashReporter>> {
public:
    CCrashReporter() = default;

    HRESULT WriteDump(std::int32_t pid, CR_DUMPTYPE type) override;
    HRESULT get_DumpPath(Platform::Bstr* path) override;

private:
    HRESULT MakeFolder();

    std::mutex m_lock; // serialises the object's reports
    Platform::Sync::Mutex m_folderMutex;
    bool m_haveMutex = false;
    std::string m_folder;
    CModuleLock m_moduleLock;
};

} // namespace KELvo::Report
