#include "Components/CrashReporter/HookLibrary.h"

#include "Platform/Base/Win32Errors.h"

#include <climits>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace KELvo::Report {

namespace {

constexpr Platform::LONG kErrorProcNotFound = 127; // ERROR_PROC_NOT_FOUND

std::mutex g_pathLock;
std::string g_path;

} // namespace

std::string ProgramFolder()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string folder(path, static_cast<std::size_t>(n));
    const auto slash = folder.rfind('/');
    return slash == 0 ? "/" : folder.substr(0, slash);
}

HRESULT LoadHook(const std::string& path, HookExports& exports)
{
    exports = {};
    void* library = nullptr;
    if (!path.empty()) {
        library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    } else {
        library = ::dlopen((ProgramFolder() + "/" + kHookLibraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) library = ::dlopen(kHookLibraryName, RTLD_NOW | RTLD_LOCAL);
    }
    if (!library) return Platform::HRESULT_FROM_WIN32(Platform::ERROR_MOD_NOT_FOUND);
    exports.create = reinterpret_cast<CreateCrashReporterHookFn>(::dlsym(library, "CreateCrashReporterHook"));
    exports.destroy = reinterpret_cast<DestroyCrashReporterHookFn>(::dlsym(library, "DestroyCrashReporterHook"));
    if (!exports.create || !exports.destroy) {
        exports = {};
        return Platform::HRESULT_FROM_WIN32(kErrorProcNotFound);
    }
    return Platform::S_OK;
}

void SetHookLibraryPath(std::string path)
{
    std::lock_guard guard(g_pathLock);
    g_path = std::move(path);
}

std::string HookLibraryPath()
{
    std::lock_guard guard(g_pathLock);
    return g_path;
}

} // namespace KELvo::Report
