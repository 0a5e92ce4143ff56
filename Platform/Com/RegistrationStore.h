// Where class registration lives: keys below HKEY_CLASSES_ROOT, named by paths with
// backslashes ("CLSID\{...}\InprocServer32"), with string values ("" names a key's
// default value). Names compare without regard to case and keep the case they were
// written with. The store in use is replaceable, so the settings store can take over
// from the in-memory default without its callers changing.
#pragma once
#include "Platform/Base/Hresult.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

class RegistrationStore {
public:
    virtual ~RegistrationStore() = default;
    // Creates the key and any missing parents.
    virtual HRESULT CreateKey(std::string_view key) = 0;
    // Creates the key as needed and sets the value.
    virtual HRESULT SetValue(std::string_view key, std::string_view name, std::string_view value) = 0;
    // The value, or nothing when the key or the value does not exist.
    virtual std::optional<std::string> GetValue(std::string_view key, std::string_view name) = 0;
    virtual bool KeyExists(std::string_view key) = 0;
    // Names of the direct subkeys, in case-insensitive alphabetical order.
    virtual std::vector<std::string> Subkeys(std::string_view key) = 0;
    // Deletes the key with everything below it; S_FALSE when it did not exist.
    virtual HRESULT DeleteTree(std::string_view key) = 0;
    virtual HRESULT DeleteValue(std::string_view key, std::string_view name) = 0;
};

// A store that lives in this process only.
std::shared_ptr<RegistrationStore> MakeMemoryRegistrationStore();

// The settings store's HKEY_CLASSES_ROOT, shared by every process of the machine,
// when the machine has a state root of the server's (KELVO_ROOT is set, or the state
// directory exists); else a store in this process only.
std::shared_ptr<RegistrationStore> MakeDefaultRegistrationStore();

// The store class registration uses, made by MakeDefaultRegistrationStore on first
// use; SetRegistrationStore(nullptr) makes the next use choose the default again.
std::shared_ptr<RegistrationStore> GetRegistrationStore();
void SetRegistrationStore(std::shared_ptr<RegistrationStore> store);

} // namespace Platform
