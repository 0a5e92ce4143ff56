// The Locales key as a server reads it. Until the settings store is part of the build the
// key counts as missing, so every module uses its own (English) texts; tests and programs
// that know better install their own source with SetLocaleSource.
#include "Platform/EventLog/Language.h"

namespace Platform::EventLog {

std::shared_ptr<LocaleSource> MakeDefaultLocaleSource()
{
    return nullptr;
}

} // namespace Platform::EventLog
