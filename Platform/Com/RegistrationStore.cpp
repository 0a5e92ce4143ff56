/*
 * Holds the class registration store that the process uses, along with a store kept in memory as a
 * tree of nodes. GetRegistrationStore chooses and builds a store on first use under a global lock,
 * and later calls share it until SetRegistrationStore swaps it. In the memory store a path is
 * split at backslashes and followed from the root by case-folded name, under one lock per store.
 */
#include "Platform/Com/RegistrationStore.h"

#include "Platform/Com/ClassesRootStore.h"
#include "Platform/Base/StateRoot.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

namespace Platform {

namespace {

// Folds ASCII letters alone, without the locale, so the other bytes of UTF-8 text pass unchanged:
// names that differ in the case of an accented letter stay two names.
std::string Fold(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// Splits "a\b\c" into its names; empty names (doubled or trailing separators) are dropped.
std::vector<std::string_view> Split(std::string_view path)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // With <= a trailing separator ends cleanly: in "a\b\" start reaches 4, the size, find gives
    // npos, the empty piece is dropped and start becomes 5.
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

class MemoryStore final : public RegistrationStore {
public:
    HRESULT CreateKey(std::string_view key) override
    {
        std::lock_guard lock(mutex_);
        Walk(key, true);
        return S_OK;
    }
    HRESULT SetValue(std::string_view key, std::string_view name, std::string_view value) override
    {
        std::lock_guard lock(mutex_);
        Node* n = Walk(key, true);
        n->values[Fold(name)] = std::string(value);
        return S_OK;
    }
    std::optional<std::string> GetValue(std::string_view key, std::string_view name) override
    {
        std::lock_guard lock(mutex_);
        Node* n = Walk(key, false);
        if (!n) return std::nullopt;
        auto it = n->values.find(Fold(name));
        if (it == n->values.end()) return std::nullopt;
        return it->second;
    }
    bool KeyExists(std::string_view key) override
    {
        std::lock_guard lock(mutex_);
        return Walk(key, false) != nullptr;
    }
    std::vector<std::string> Subkeys(std::string_view key) override
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        if (Node* n = Walk(key, false))
            for (const auto& [folded, child] : n->children)
                names.push_back(child.name);
        return names;
    }
    HRESULT DeleteTree(std::string_view key) override
    {
        std::lock_guard lock(mutex_);
        auto parts = Split(key);
        if (parts.empty()) return E_INVALIDARG; // the root itself is never deleted
        Node* parent = &root_;
        // Erasing needs the parent's map, which Walk does not give, so this loop stops one name
        // early: for "CLSID\X" it ends at CLSID. A missing parent means there is nothing to
        // delete.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            auto it = parent->children.find(Fold(parts[i]));
            if (it == parent->children.end()) return S_FALSE;
            parent = &it->second;
        }
        return parent->children.erase(Fold(parts.back())) ? S_OK : S_FALSE;
    }
    HRESULT DeleteValue(std::string_view key, std::string_view name) override
    {
        std::lock_guard lock(mutex_);
        Node* n = Walk(key, false);
        if (!n) return S_FALSE;
        return n->values.erase(Fold(name)) ? S_OK : S_FALSE;
    }

private:
    struct Node {
        std::string name;
        std::map<std::string, std::string> values; // by folded name
        std::map<std::string, Node> children;      // by folded name
    };

    // The caller must hold mutex_ and not use the node after releasing it, since DeleteTree may
    // destroy it. Adding other keys does not move a node. Null comes back only when create is
    // false.
    Node* Walk(std::string_view key, bool create)
    {
        Node* n = &root_;
        for (std::string_view part : Split(key)) {
            std::string folded = Fold(part);
            auto it = n->children.find(folded);
            if (it == n->children.end()) {
                if (!create) return nullptr;
                // The first spelling stays: after "CLSID", a walk to "clsid" finds the same node
                // and leaves its name alone.
                it = n->children.emplace(folded, Node{}).first;
                it->second.name = std::string(part);
            }
            n = &it->second;
        }
        return n;
    }

    std::mutex mutex_;
    Node root_;
};

std::mutex g_storeMutex;
std::shared_ptr<RegistrationStore> g_store;

} // namespace

std::shared_ptr<RegistrationStore> MakeMemoryRegistrationStore() { return std::make_shared<MemoryStore>(); }

std::shared_ptr<RegistrationStore> MakeDefaultRegistrationStore()
{
    // Registration is shared through the settings store on a machine that has the
    // server's state (an installed server, or KELVO_ROOT during development and tests).
    // Anywhere else nothing is written outside the process.
    std::error_code ec;
    // With ec given, a directory that cannot be examined counts as absent instead of throwing.
    if (StateRootMoved() || std::filesystem::is_directory(StateDir(), ec)) return MakeClassesRootStore();
    return MakeMemoryRegistrationStore();
}

std::shared_ptr<RegistrationStore> GetRegistrationStore()
{
    std::lock_guard lock(g_storeMutex);
    // Made under the lock, so that two threads on first use get the same store.
    if (!g_store) g_store = MakeDefaultRegistrationStore();
    return g_store;
}

void SetRegistrationStore(std::shared_ptr<RegistrationStore> store)
{
    // Declared before the lock, so it is destroyed after the unlock: if this was the last
    // reference, the old store's destructor runs without g_storeMutex held.
    std::shared_ptr<RegistrationStore> old;
    std::lock_guard lock(g_storeMutex);
    old = std::exchange(g_store, std::move(store));
}

} // namespace Platform
