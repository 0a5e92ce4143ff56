// The installed agent-selection algorithms, known by id: their names and default settings
// for the queue pages. Loaded once per process on first use, because creating every
// information object loads every algorithm's library.
#pragma once
#include "Components/Acd/Algorithms/AcdAlgorithmInfo.h"
#include "Platform/Com/ComPtr.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace KELvo::QueueConsole {

struct AlgorithmEntry {
    Platform::ComPtr<Acd::IACDAlgorithmInfo> object;
    std::u16string id, displayName, defaultSettings;
};

class CAlgorithmCatalogue {
public:
    // Where the classes come from; the defaults are the category registry and the class
    // registry.
    using EnumClasses = std::function<Platform::HRESULT(std::vector<Platform::CLSID>*)>;
    using CreateInfo = std::function<Platform::HRESULT(const Platform::CLSID&, Acd::IACDAlgorithmInfo**)>;
    CAlgorithmCatalogue();
    CAlgorithmCatalogue(EnumClasses enumClasses, CreateInfo createInfo);

    // S_OK, or the category lookup's error; whatever the outcome, it never runs twice.
    Platform::HRESULT LoadAlgorithms();
    // The entry with exactly that id, or null.
    const AlgorithmEntry* FindAlgorithm(std::u16string_view id);
    const std::map<std::u16string, AlgorithmEntry, std::less<>>& Entries() const { return m_entries; }

    // The process's catalogue.
    static CAlgorithmCatalogue& Instance();

private:
    EnumClasses m_enumClasses;
    CreateInfo m_createInfo;
    bool m_loaded = false;
    std::map<std::u16string, AlgorithmEntry, std::less<>> m_entries;
};

} // namespace KELvo::QueueConsole
