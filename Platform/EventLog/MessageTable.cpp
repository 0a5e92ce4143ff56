/*
 * Keeps a process-wide list of modules with their text tables and answers lookups by module, id
 * and language. A TableRegistration adds its table to the module's record and its destructor takes
 * it out again; a lookup goes from the record through its tables by binary search. One
 * non-recursive mutex guards the records and the language choices, so functions here call each
 * other, the dynamic linker and the settings reader only while they don't hold it. The language is
 * therefore settled first, and the lock taken afterwards for the search itself.
 */
#include "Platform/EventLog/MessageTable.h"

#include "Platform/EventLog/Language.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <mutex>
#include <strings.h>
#include <unistd.h>

namespace Platform::EventLog {
namespace {

struct ModuleRecord {
    ModuleHandle handle = nullptr;
    std::string path;
    std::vector<const MessageTable*> tables;  // in registration order
    std::optional<LANGID> language;           // chosen on first need
};

// Registered modules. Never destroyed: modules unregister from their own static
// destructors, which may run after this library's at process exit.
struct Registry {
    // Guards both vectors below. Locking it twice in one thread is undefined, so HasLanguage,
    // ModuleLanguage and the other functions that lock it must be called without it.
    std::mutex mutex;
    std::vector<ModuleRecord> modules;
    // Modules that chose their language themselves; set before or after their tables register.
    std::vector<std::pair<ModuleHandle, LANGID>> ownChoices;

    // The caller holds the mutex. The pointer is good only until modules grows or shrinks, so it
    // must not be kept past the lock.
    ModuleRecord* Find(ModuleHandle handle)
    {
        for (auto& m : modules)
            if (m.handle == handle)
                return &m;
        return nullptr;
    }
};

Registry& TheRegistry()
{
    // Created on first use, so a table registered from another module's static constructor finds
    // it ready whatever the initialisation order.
    static Registry* registry = new Registry;
    return *registry;
}

std::string PathOf(const void* address)
{
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP))
        return {};
    std::string name = map && map->l_name ? map->l_name : "";
    if (name.empty()) {
        // The program itself has no name in the link map.
        char buf[PATH_MAX];
        // readlink writes no terminating zero, so the string is built from the returned length; an
        // error gives an empty path.
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }
    char resolved[PATH_MAX];
    // Resolving symbolic links gives one spelling per file, which FindModule compares with its own
    // resolved argument. If the file can't be resolved, the linker's name is kept as it is.
    if (realpath(name.c_str(), resolved))
        return resolved;
    return name;
}

std::string_view FileName(std::string_view path)
{
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "libOrb.so.1" -> "Orb"
std::string_view FileStem(std::string_view path)
{
    std::string_view name = FileName(path);
    // The size test leaves a file called just "lib" with its name. The cut below is at the first
    // dot, so "libfoo.bar.so" gives "foo".
    if (name.size() > 3 && name.substr(0, 3) == "lib")
        name.remove_prefix(3);
    auto dot = name.find('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    // Equal sizes are checked first, because the views need not end in a zero and the length must
    // hold for both.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

const TextEntry* FindEntry(const TextEntry* entries, std::size_t count, std::uint32_t id, LANGID language)
{
    if (!entries)
        return nullptr;
    const TextEntry* end = entries + count;
    // Needs the entries sorted by id, then language. With (1,1033), (1,1049), (2,1033), the key
    // (1,1049) lands on the second entry; the key (1,1055) lands on the third, which the equality
    // test below turns into null.
    const TextEntry* it = std::lower_bound(entries, end, std::pair{id, language},
                                           [](const TextEntry& e, const std::pair<std::uint32_t, LANGID>& key) {
                                               return e.id != key.first ? e.id < key.first : e.language < key.second;
                                           });
    return it != end && it->id == id && it->language == language ? it : nullptr;
}

enum class Kind { Message, String };

std::optional<std::string> Load(ModuleHandle module, Kind kind, std::uint32_t id, LANGID language)
{
    // Settled before the lock is taken, since ModuleLanguage locks the same mutex. The system
    // module follows the calling thread's language at each lookup, so nothing is stored for it
    // here.
    if (language == 0)
        language = module == SystemModule() ? SystemLanguage() : ModuleLanguage(module);
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    ModuleRecord* record = registry.Find(module);
    if (!record)
        return std::nullopt;
    // All tables are tried in the wanted language before any is tried in English, so a Russian
    // text in a later table wins over an English one in an earlier table. For 1049 the passes are
    // 1049, 1033; for 1033 the loop stops after one.
    for (LANGID lang : {language, LANG_ENGLISH_US}) {
        for (const MessageTable* table : record->tables) {
            const TextEntry* e = kind == Kind::Message ? FindEntry(table->messages, table->messageCount, id, lang)
                                                       : FindEntry(table->strings, table->stringCount, id, lang);
            // Copied while the lock is held: the text lies in the module's own data, and
            // unregistering its table has to wait for this lock.
            if (e)
                return std::string(e->text);
        }
        if (language == LANG_ENGLISH_US)
            break;
    }
    return std::nullopt;
}

} // namespace

TableRegistration::TableRegistration(const MessageTable& table) : table_(&table)
{
    ModuleHandle handle = ModuleFromAddress(&table);
    // When the linker can't place the address, the table's own address serves as a unique key.
    if (!handle)
        handle = &table;
    std::string path = PathOf(&table);
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    ModuleRecord* record = registry.Find(handle);
    if (!record) {
        registry.modules.push_back(ModuleRecord{handle, std::move(path), {}, std::nullopt});
        record = &registry.modules.back();
    }
    record->tables.push_back(table_);
    // A language chosen earlier may have fallen back to English because no table had the wanted
    // one; the new table may have it, so the choice is made again.
    record->language.reset();
}

TableRegistration::~TableRegistration()
{
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    for (auto it = registry.modules.begin(); it != registry.modules.end(); ++it) {
        auto& tables = it->tables;
        // Searched by table, not by handle, so the destructor needs no call to the linker.
        auto t = std::find(tables.begin(), tables.end(), table_);
        if (t == tables.end())
            continue;
        tables.erase(t);
        // A record without tables must go, or a module loaded later at the same address would
        // inherit its path and language. The erase also invalidates the iterator, hence the
        // return.
        if (tables.empty())
            registry.modules.erase(it);
        return;
    }
}

ModuleHandle ModuleFromAddress(const void* address)
{
    Dl_info info{};
    if (!address || !dladdr(address, &info))
        return nullptr;
    return info.dli_fbase;
}

ModuleHandle SystemModule()
{
    return ThisModule();
}

ModuleHandle FindModule(std::string_view nameOrPath)
{
    if (nameOrPath.empty())
        return nullptr;
    std::string resolved;
    if (nameOrPath.find('/') != std::string_view::npos) {
        char buf[PATH_MAX];
        if (realpath(std::string(nameOrPath).c_str(), buf))
            resolved = buf;
    }
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // Build names first, so a target named like another module's file still finds itself.
    for (auto& m : registry.modules)
        for (const MessageTable* t : m.tables)
            if (EqualNoCase(t->moduleName, nameOrPath))
                return m.handle;
    for (auto& m : registry.modules) {
        if (m.path.empty())
            continue;
        if (m.path == nameOrPath || (!resolved.empty() && m.path == resolved))
            return m.handle;
        // A bare name matches the file name exactly or the stem in any case: for
        // "/usr/lib/libOrb.so.1" both "libOrb.so.1" and "orb" match, but "liborb.so.1" does not.
        if (nameOrPath.find('/') == std::string_view::npos &&
            (FileName(m.path) == nameOrPath || EqualNoCase(FileStem(m.path), nameOrPath)))
            return m.handle;
    }
    return nullptr;
}

std::string ModulePath(ModuleHandle module)
{
    {
        auto& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        if (ModuleRecord* record = registry.Find(module))
            return record->path;
    }
    // A module without tables has no record, but its handle is an address inside it, so the linker
    // can still name its file.
    return module ? PathOf(module) : std::string();
}

std::optional<std::string> LoadMessage(ModuleHandle module, std::uint32_t id, LANGID language)
{
    return Load(module, Kind::Message, id, language);
}

std::optional<std::string> LoadString(ModuleHandle module, std::uint32_t id, LANGID language)
{
    return Load(module, Kind::String, id, language);
}

bool HasLanguage(ModuleHandle module, LANGID language)
{
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    ModuleRecord* record = registry.Find(module);
    if (!record)
        return false;
    for (const MessageTable* t : record->tables) {
        // Entries are sorted by id first, so a language can sit anywhere and the whole table is
        // scanned.
        for (std::size_t i = 0; i < t->messageCount; ++i)
            if (t->messages[i].language == language)
                return true;
        for (std::size_t i = 0; i < t->stringCount; ++i)
            if (t->strings[i].language == language)
                return true;
    }
    return false;
}

LANGID ModuleLanguage(ModuleHandle module)
{
    auto& registry = TheRegistry();
    {
        std::lock_guard lock(registry.mutex);
        for (const auto& [handle, language] : registry.ownChoices)
            if (handle == module)
                return language; // a text missing in it is taken in English
        ModuleRecord* record = registry.Find(module);
        if (!record)
            return LANG_ENGLISH_US;
        if (record->language)
            return *record->language;
    }
    // The settings are read without the lock: the store is outside code.
    LANGID chosen = SelectLanguage(ReadLocales(), 0);
    // HasLanguage takes the lock itself, so this runs between the two locked sections.
    if (chosen == 0 || !HasLanguage(module, chosen))
        chosen = LANG_ENGLISH_US;  // the module's own texts
    std::lock_guard lock(registry.mutex);
    // The record is looked up again because the module may have gone while the lock was free. If
    // another thread has stored a choice meanwhile, that one is returned and this one dropped.
    if (ModuleRecord* record = registry.Find(module)) {
        if (!record->language)
            record->language = chosen;
        return *record->language;
    }
    return chosen;
}

void SetModuleLanguage(ModuleHandle module, LANGID language)
{
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // The old choice is removed first, so a module has at most one entry and 0 leaves it with
    // none.
    std::erase_if(registry.ownChoices, [module](const auto& choice) { return choice.first == module; });
    if (language)
        registry.ownChoices.emplace_back(module, language);
}

LANGID SystemLanguage()
{
    return ThreadLanguage();
}

void ResetLanguageChoices()
{
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    for (auto& m : registry.modules)
        m.language.reset();
}

} // namespace Platform::EventLog
