// One environment variable set for the life of the object and handed back afterwards: the
// value it had, or its absence. Whatever runs after the scope (another case, a library's
// unload at exit) then sees the environment it started with.
#pragma once
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace Testing {

class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name))
    {
        if (const char* old = std::getenv(name_.c_str()))
            old_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace Testing
