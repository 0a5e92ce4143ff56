#include "Platform/Script/ScriptEngine.h"

#include "Platform/Com/DispatchTable.h"

#include <map>
#include <mutex>

namespace Platform::Script {

namespace {

struct NameLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const
    {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? a[i] + 0x20 : a[i];
            const char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? b[i] + 0x20 : b[i];
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
};

struct Languages {
    std::mutex lock;
    std::map<std::u16string, ScriptEngineFactory, NameLess> factories;
};

Languages& TheLanguages()
{
    // Destroyed with the library: it is unloaded with the last module that uses it.
    static Languages languages;
    return languages;
}

} // namespace

// The languages built in, registered when the library loads.
void RegisterBuiltInLanguages();

void RegisterScriptLanguage(std::u16string_view progId, ScriptEngineFactory factory)
{
    Languages& languages = TheLanguages();
    std::lock_guard guard(languages.lock);
    languages.factories[std::u16string(progId)] = std::move(factory);
}

HRESULT CreateScriptEngine(std::u16string_view progId, std::unique_ptr<ScriptEngine>* engine)
{
    if (!engine) return E_POINTER;
    engine->reset();
    static std::once_flag builtIn;
    std::call_once(builtIn, RegisterBuiltInLanguages);
    ScriptEngineFactory factory;
    {
        Languages& languages = TheLanguages();
        std::lock_guard guard(languages.lock);
        auto found = languages.factories.find(std::u16string(progId));
        if (found == languages.factories.end()) return CO_E_CLASSSTRING;
        factory = found->second;
    }
    try {
        *engine = factory();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return *engine ? S_OK : E_FAIL;
}

} // namespace Platform::Script
