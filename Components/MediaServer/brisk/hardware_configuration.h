#pragma once
// The hardware configuration of the Brisk boards, as the board tools leave it in the settings
// store below HKEY_LOCAL_MACHINE\Software\VORQUEN\Hardware\BRKConfiguration (every key name
// a hexadecimal number): groups of resources (the boards are group 1), their members (one key
// per board, its default value the board's name) and parameter keys whose values, named by
// hexadecimal parameter ids, are the hardware parameters handed to the board runtime.
//
// The reader only reads. Results are HRESULTs; a settings error e comes as 0x80070000 | e.
#include "Platform/Base/Hresult.h"
#include "Platform/Registry/Key.h"

#include <cstdint>

namespace KELvo::Hardware::Configuration {

inline constexpr const char* kConfigurationKey = "Software\\VORQUEN\\Hardware\\BRKConfiguration";
inline constexpr std::uint32_t kSignaturePresent = 2;
inline constexpr std::uint32_t kParameterNumber = 1;
inline constexpr std::uint32_t kParameterText = 2;

struct GroupRecord {
    char provider[256];
    char description[256];
    char enumerator[256];
    std::uint32_t group;
};

struct ResourceRecord {
    char name[256];
    char signature[256];
    std::uint32_t group;
    std::uint32_t resource;
    std::uint32_t flags;
};

struct ParameterRecord {
    std::uint32_t device;
    std::uint32_t card;
    std::uint32_t type;
    std::uint32_t id;
    std::uint32_t parameter;
    std::uint32_t kind;
    // The 32-bit number of a number, the zero-terminated text of a text.
    union {
        std::uint32_t number;
        char text[256];
    } value;
};

class _IEnumGroupCallback {
public:
    virtual Platform::HRESULT OnEnum(const GroupRecord& record) = 0;

protected:
    ~_IEnumGroupCallback() = default;
};

class _IEnumResourceCallback {
public:
    virtual Platform::HRESULT OnEnum(const ResourceRecord& record) = 0;

protected:
    ~_IEnumResourceCallback() = default;
};

class _IEnumParameterCallback {
public:
    virtual Platform::HRESULT OnEnum(const ParameterRecord& record) = 0;

protected:
    ~_IEnumParameterCallback() = default;
};

class _IConfigReader {
public:
    virtual ~_IConfigReader() = default;
    virtual Platform::HRESULT Open() = 0;
    virtual Platform::HRESULT Close() = 0;
    virtual Platform::HRESULT EnumGroups(_IEnumGroupCallback& callback) = 0;
    virtual Platform::HRESULT EnumGroup(std::uint32_t group, _IEnumResourceCallback& callback) = 0;
    virtual Platform::HRESULT EnumResources(std::uint32_t group, std::uint32_t resource,
                                            _IEnumResourceCallback& callback) = 0;
    virtual Platform::HRESULT EnumParameters(std::uint32_t device, std::uint32_t card, std::uint32_t type,
                                             std::uint32_t id, _IEnumParameterCallback& callback) = 0;
};

class CRegistryConfigReader final : public _IConfigReader {
public:
    Platform::HRESULT Open() override;
    Platform::HRESULT Close() override;
    Platform::HRESULT EnumGroups(_IEnumGroupCallback& callback) override;
    // Members of the group that have a non-empty name and a "_Signature" value.
    Platform::HRESULT EnumGroup(std::uint32_t group, _IEnumResourceCallback& callback) override;
    // Sub-resources of a member, classes 10000, 20000 and 10001 in this order.
    Platform::HRESULT EnumResources(std::uint32_t group, std::uint32_t resource,
                                    _IEnumResourceCallback& callback) override;
    // The parameters of a resource tag (0xFFFFFFFF: the word is absent).
    Platform::HRESULT EnumParameters(std::uint32_t device, std::uint32_t card, std::uint32_t type, std::uint32_t id,
                                     _IEnumParameterCallback& callback) override;

    // The name and signature of one member: E_FAIL for an empty name, the settings error of a
    // missing signature.
    Platform::HRESULT GetResource(std::uint32_t group, std::uint32_t resource, ResourceRecord& record);

private:
    Platform::Registry::Key key_;
    bool open_ = false;
};

// The parameter key of a tag below the configuration key: "a\b\c\d" down to "a", and the
// configuration key itself (empty) when the device is absent or a present word follows an
// absent one.
std::string parameter_key_path(std::uint32_t device, std::uint32_t card, std::uint32_t type, std::uint32_t id);

} // namespace KELvo::Hardware::Configuration
