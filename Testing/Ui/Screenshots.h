// What screenshot tests share: the folder their pictures go to, and a run of the same steps
// in each user-interface language with the modules' string tables switched to it.
#pragma once
#include "Platform/EventLog/MessageTable.h"

#include <QDir>
#include <QString>

#include <cstdlib>
#include <functional>
#include <initializer_list>

namespace Testing {

// <build>/screenshots/<component>, made when missing (the current folder outside a build).
inline QString ScreenshotFolder(const QString& component)
{
    const char* build = std::getenv("KELVO_BUILD_DIR");
    const QString folder = QString::fromUtf8(build ? build : ".") + "/screenshots/" + component;
    QDir().mkpath(folder);
    return folder;
}

// Runs body in English, then in Russian, with the modules' texts in that language and the
// language's file-name suffix ("en", "ru"); the modules go back to their default language.
inline void ForEachUiLanguage(std::initializer_list<Platform::EventLog::ModuleHandle> modules,
                              const std::function<void(const char* suffix)>& body)
{
    namespace Log = Platform::EventLog;
    for (auto [language, suffix] : {std::pair{Log::LANG_ENGLISH_US, "en"}, std::pair{Log::LANG_RUSSIAN, "ru"}}) {
        for (Log::ModuleHandle module : modules) Log::SetModuleLanguage(module, language);
        body(suffix);
    }
    for (Log::ModuleHandle module : modules) Log::SetModuleLanguage(module, 0);
}

} // namespace Testing
