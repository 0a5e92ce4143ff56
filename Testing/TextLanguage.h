// The language of this module's texts for the life of a scope, for the cases that read
// them in a given language; back to the module's default language at the end.
#pragma once
#include "Platform/EventLog/MessageTable.h"

namespace Testing {

class TextLanguage {
public:
    explicit TextLanguage(Platform::EventLog::LANGID language)
    {
        Platform::EventLog::SetModuleLanguage(Platform::EventLog::ThisModule(), language);
    }
    ~TextLanguage() { Platform::EventLog::SetModuleLanguage(Platform::EventLog::ThisModule(), 0); }
    TextLanguage(const TextLanguage&) = delete;
    TextLanguage& operator=(const TextLanguage&) = delete;
};

} // namespace Testing
