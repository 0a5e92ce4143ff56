#include "Platform/Com/ClassesRootStore.h"

#include "Platform/Registry/Key.h"

using Platform::Registry::Key;
using Platform::Registry::RootKey;
using Platform::Registry::KEY_READ;

namespace Platform {

namespace {

// Registration paths are composed by their callers; like the in-memory store, this one
// skips empty names (doubled or trailing separators) instead of refusing them.
std::string Normalize(std::string_view path)
{
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start) {
            if (!out.empty())
                out.push_back('\\');
            out.append(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

HRESULT ToHresult(LONG rc) { return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc); }

class ClassesRootStore final : public Platform::RegistrationStore {
public:
    HRESULT CreateKey(std::string_view key) override
    {
        Key k;
        return ToHresult(Key::Root(RootKey::ClassesRoot).Create(Normalize(key), k));
    }

    HRESULT SetValue(std::string_view key, std::string_view name, std::string_view value) override
    {
        Key k;
        if (LONG rc = Key::Root(RootKey::ClassesRoot).Create(Normalize(key), k); rc != ERROR_SUCCESS)
            return ToHresult(rc);
        return ToHresult(k.SetString(name, value));
    }

    std::optional<std::string> GetValue(std::string_view key, std::string_view name) override
    {
        Key k;
        if (Key::Root(RootKey::ClassesRoot).Open(Normalize(key), k, KEY_READ) != ERROR_SUCCESS)
            return std::nullopt;
        std::string value;
        if (k.QueryString(name, value) != ERROR_SUCCESS)
            return std::nullopt;
        return value;
    }

    bool KeyExists(std::string_view key) override
    {
        Key k;
        return Key::Root(RootKey::ClassesRoot).Open(Normalize(key), k, KEY_READ) == ERROR_SUCCESS;
    }

    std::vector<std::string> Subkeys(std::string_view key) override
    {
        std::vector<std::string> names;
        Key k;
        if (Key::Root(RootKey::ClassesRoot).Open(Normalize(key), k, KEY_READ) == ERROR_SUCCESS)
            k.SubKeyNames(names);
        return names;
    }

    HRESULT DeleteTree(std::string_view key) override
    {
        std::string path = Normalize(key);
        if (path.empty())
            return E_INVALIDARG; // the root itself is never deleted
        LONG rc = Key::Root(RootKey::ClassesRoot).DeleteTree(path);
        return rc == ERROR_FILE_NOT_FOUND ? S_FALSE : ToHresult(rc);
    }

    HRESULT DeleteValue(std::string_view key, std::string_view name) override
    {
        Key k;
        LONG rc = Key::Root(RootKey::ClassesRoot).Open(Normalize(key), k);
        if (rc == ERROR_FILE_NOT_FOUND)
            return S_FALSE;
        if (rc == ERROR_SUCCESS)
            rc = k.DeleteValue(name);
        return rc == ERROR_FILE_NOT_FOUND ? S_FALSE : ToHresult(rc);
    }
};

} // namespace

std::shared_ptr<Platform::RegistrationStore> MakeClassesRootStore() { return std::make_shared<ClassesRootStore>(); }

} // namespace Platform
