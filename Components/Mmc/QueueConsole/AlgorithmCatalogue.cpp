/*
 * Collects the installed algorithms once and answers lookups by id from a map. The first
 * FindAlgorithm triggers the load, which lists the classes, creates an information object for each
 * and reads its texts.
 */
#include "Components/Mmc/QueueConsole/AlgorithmCatalogue.h"

#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::QueueConsole {

using Platform::HRESULT;

CAlgorithmCatalogue::CAlgorithmCatalogue()
    : CAlgorithmCatalogue(
          [](std::vector<Platform::CLSID>* classes) {
              return Platform::EnumClassesOfCategory(Acd::CATID_KelvoAcdAlgorithmInfos, classes);
          },
          [](const Platform::CLSID& clsid, Acd::IACDAlgorithmInfo** out) {
              return Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, Acd::IID_IACDAlgorithmInfo,
                                                reinterpret_cast<void**>(out));
          })
{
}

// Takes the two lookup steps from outside, so the catalogue can be filled without the registries.
CAlgorithmCatalogue::CAlgorithmCatalogue(EnumClasses enumClasses, CreateInfo createInfo)
    : m_enumClasses(std::move(enumClasses)), m_createInfo(std::move(createInfo))
{
}

CAlgorithmCatalogue& CAlgorithmCatalogue::Instance()
{
    static CAlgorithmCatalogue catalogue;
    return catalogue;
}

HRESULT CAlgorithmCatalogue::LoadAlgorithms()
{
    if (m_loaded)
        return Platform::S_OK;
    // A failed load is not retried: each try would load every algorithm's library again.
    m_loaded = true;
    std::vector<Platform::CLSID> classes;
    // An error here leaves the map empty, and later calls return S_OK without trying again.
    const HRESULT hr = m_enumClasses(&classes);
    if (Platform::FAILED(hr))
        return hr;
    for (const Platform::CLSID& clsid : classes) {
        AlgorithmEntry entry;
        // A broken package drops out without a word; the queue pages show what is missing.
        if (Platform::FAILED(m_createInfo(clsid, entry.object.Put())) || !entry.object)
            continue;
        Platform::Bstr id, name, settings;
        // An entry needs all three texts; if one cannot be read, the class is skipped.
        if (Platform::FAILED(entry.object->get_AlgorithmID(&id)) ||
            Platform::FAILED(entry.object->get_DisplayName(&name)) ||
            Platform::FAILED(entry.object->get_DefaultSettings(&settings)))
            continue;
        entry.id = id.Str();
        entry.displayName = name.Str();
        entry.defaultSettings = settings.Str();
        // If two classes report the same id, the later one replaces the earlier.
        m_entries[entry.id] = std::move(entry);
    }
    return Platform::S_OK;
}

const AlgorithmEntry* CAlgorithmCatalogue::FindAlgorithm(std::u16string_view id)
{
    LoadAlgorithms();
    auto it = m_entries.find(id);
    // The pointer stays valid as long as the catalogue, since a map does not move its entries and
    // loading does not run twice.
    return it == m_entries.end() ? nullptr : &it->second;
}

} // namespace KELvo::QueueConsole
