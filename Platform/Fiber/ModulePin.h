#pragma once
// A counted hold on the shared library that holds some code, so that the library stays
// mapped while that code can still run: a fiber holds the library of the code that made it
// until the fiber has ended and its function is destroyed, so a module unloaded while one
// of its fibers waits goes only when that fiber is gone.
namespace Platform::Fiber::detail {

class ModulePin {
public:
    ModulePin() noexcept = default;
    // Holds the library that `address` lies in; nothing when that is the runtime's own
    // library (which is never unloaded) or no library opened by the loader.
    explicit ModulePin(const void* address) noexcept;
    ~ModulePin();
    ModulePin(ModulePin&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    ModulePin& operator=(ModulePin&& other) noexcept;
    ModulePin(const ModulePin&) = delete;
    ModulePin& operator=(const ModulePin&) = delete;

    bool Holds() const noexcept { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
};

} // namespace Platform::Fiber::detail
