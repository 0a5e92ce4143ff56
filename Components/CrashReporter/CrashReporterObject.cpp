/*
 * Writes a process's report by way of a writer object taken from the hook library. WriteDump first
 * checks the caller, then under m_lock picks the folder if there is none yet, derives the report's
 * base name and runs the writer. get_DumpPath reads the folder under the same lock.
 */
#include "Components/CrashReporter/CrashReporterObject.h"

#include "Components/CrashReporter/HookLibrary.h"
#include "Components/CrashReporter/ReportFolder.h"
#include "Components/CrashReporter/ReportSettings.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Ipc/CallContext.h"

#include <unistd.h>

namespace KELvo::Report {

namespace {

// The user the call is made for: the caller from outside the process, else the process's.
uid_t CallingUser()
{
    if (const auto* caller = Platform::Ipc::CallerToken()) return caller->Uid();
    return ::geteuid();
}

} // namespace

// Called with m_lock held. m_folder is set only on success, so after a failure the next WriteDump
// tries again.
HRESULT CCrashReporter::MakeFolder()
{
    if (!m_haveMutex) {
        // m_lock covers this object alone; the named mutex also keeps other objects from numbering
        // a folder at the same time.
        if (HRESULT hr = Platform::Sync::Mutex::Create(false, kFolderMutexName, m_folderMutex); Platform::FAILED(hr))
            return hr;
        m_haveMutex = true;
    }
    std::string dumpPath;
    if (HRESULT hr = ReadDumpPath(dumpPath); Platform::FAILED(hr)) return hr;
    const Platform::DWORD waited = Platform::Sync::Wait(m_folderMutex, Platform::Sync::INFINITE);
    // An abandoned mutex still belongs to the waiter: its last owner ended without releasing it.
    if (waited != Platform::Sync::WAIT_OBJECT_0 && waited != Platform::Sync::WAIT_ABANDONED_0)
        return Platform::HRESULT_FROM_WIN32(Platform::ERROR_GEN_FAILURE);
    std::string folder;
    const HRESULT hr = MakeNumberedFolder(dumpPath, folder);
    // Released before the result is looked at, so a failure does not leave the mutex held.
    m_folderMutex.Release();
    if (Platform::FAILED(hr)) return hr;
    m_folder = folder;
    return Platform::S_OK;
}

HRESULT CCrashReporter::WriteDump(std::int32_t pid, CR_DUMPTYPE type)
{
    const uid_t caller = CallingUser();
    uid_t owner = 0;
    // Checked before any folder is made: user 1000 asking for a process of user 1001 is refused
    // here and leaves nothing behind.
    if (caller != 0 && ProcessOwner(static_cast<pid_t>(pid), owner) && owner != caller) return Platform::E_ACCESSDENIED;

    std::lock_guard guard(m_lock);
    if (m_folder.empty())
        if (HRESULT hr = MakeFolder(); Platform::FAILED(hr)) return hr;
    std::string base;
    if (HRESULT hr = ReportBaseName(m_folder, static_cast<pid_t>(pid), base); Platform::FAILED(hr)) return hr;
    HookExports hook;
    if (HRESULT hr = LoadHook(HookLibraryPath(), hook); Platform::FAILED(hr)) return hr;
    ICrashReporterHook* writer = hook.create();
    if (!writer) return Platform::E_OUTOFMEMORY;
    const HRESULT hr = writer->WriteDump(static_cast<std::uint32_t>(pid), base.c_str(), static_cast<int>(type));
    // The library that created the writer also destroys it, after its result has been saved.
    hook.destroy(writer);
    // The writer's error information stays with the writer: this method gives none.
    Platform::SetErrorInfo(0, nullptr);
    return hr;
}

HRESULT CCrashReporter::get_DumpPath(Platform::Bstr* path)
{
    if (!path) return Platform::E_POINTER;
    std::lock_guard guard(m_lock);
    *path = Platform::Bstr::FromUtf8(m_folder);
    // Before the first successful folder creation the path is empty, and the call still succeeds.
    return Platform::S_OK;
}

} // namespace KELvo::Report
