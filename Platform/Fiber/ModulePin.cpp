/*
 * Looks up with dladdr which loaded library an address lies in and, unless it is the runtime's
 * own, keeps one dlopen reference on it, which the destructor or a move assignment gives back.
 */
#include "Platform/Fiber/ModulePin.h"

#include <dlfcn.h>

namespace Platform::Fiber::detail {

namespace {

const void* OwnBase() noexcept
{
    // Worked out on the first call only; a null base, when dladdr fails, matches no library.
    static const void* const base = [] {
        Dl_info info{};
        return dladdr(reinterpret_cast<const void*>(&OwnBase), &info) ? info.dli_fbase : nullptr;
    }();
    return base;
}

} // namespace

ModulePin::ModulePin(const void* address) noexcept
{
    Dl_info info{};
    if (!address || !dladdr(address, &info) || !info.dli_fname || !info.dli_fname[0] || info.dli_fbase == OwnBase())
        return;
    // RTLD_NOLOAD only counts one more reference on a library that is loaded already.
    handle_ = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
}

ModulePin::~ModulePin()
{
    if (handle_) dlclose(handle_);
}

ModulePin& ModulePin::operator=(ModulePin&& other) noexcept
{
    if (this != &other) {
        if (handle_) dlclose(handle_);
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

} // namespace Platform::Fiber::detail
