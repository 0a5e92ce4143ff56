// A Locales key held in memory.
#pragma once
#include "Platform/EventLog/Language.h"

#include <initializer_list>
#include <memory>

namespace Testing {

class FakeLocales : public Platform::EventLog::LocaleSource {
public:
    explicit FakeLocales(Platform::EventLog::LocalesSnapshot snapshot) : snapshot_(std::move(snapshot)) {}
    Platform::EventLog::LocalesSnapshot Read() override { return snapshot_; }

private:
    Platform::EventLog::LocalesSnapshot snapshot_;
};

inline Platform::EventLog::LocalesSnapshot Locales(std::optional<std::string> defaultValue,
                                                   std::initializer_list<const char*> names)
{
    Platform::EventLog::LocalesSnapshot s;
    s.keyExists = true;
    s.defaultValue = std::move(defaultValue);
    for (const char* n : names)
        s.valueNames.emplace_back(n);
    return s;
}

// Installs a Locales key for one test and removes it again.
class ScopedLocales {
public:
    explicit ScopedLocales(Platform::EventLog::LocalesSnapshot s)
    {
        Platform::EventLog::SetLocaleSource(std::make_shared<FakeLocales>(std::move(s)));
    }
    ~ScopedLocales() { Platform::EventLog::SetLocaleSource(std::make_shared<FakeLocales>(Platform::EventLog::LocalesSnapshot{})); }
};

} // namespace Testing
