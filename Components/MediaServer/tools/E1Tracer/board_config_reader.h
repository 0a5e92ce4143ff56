// The read-only reader of the E1 hardware configuration that the board set-up writes below
// HKEY_LOCAL_MACHINE\Software\VORQUEN\Hardware\BRKConfiguration: devices, their boards,
// the boards' resources and the resources' parameters, each level a subkey named by a
// hexadecimal number. It reports what it finds to visitors; a visitor may start the next
// level's walk from inside its callback. Nothing is cached: every call reads the store.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Registry/Key.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace e1tracer {

using Platform::HRESULT;

inline constexpr const char* kConfigurationPath = "Software\\VORQUEN\\Hardware\\BRKConfiguration";

// Resource types.
inline constexpr std::uint32_t kExternalLine = 0x10000;
inline constexpr std::uint32_t kPort = 0x10001;
inline constexpr std::uint32_t kInternalLine = 0x20000;

struct DeviceInfo {
    std::string Provider;
    std::string Name;
    std::string Enumerator;
    std::uint32_t Device = 0;
};

inline constexpr std::uint32_t kSignatureRead = 2;

struct BoardInfo {
    std::string Name;
    std::string Signature;
    std::uint32_t Device = 0;
    std::uint32_t Board = 0;
    std::uint32_t Flags = 0;
};

struct ResourceInfo {
    std::string Name;
    std::uint32_t Device = 0, Board = 0, Type = 0, Index = 0;
};

inline constexpr std::uint32_t kKindNumber = 1;
inline constexpr std::uint32_t kKindString = 2;

struct ParameterInfo {
    std::uint32_t Device = 0, Board = 0, Type = 0, Index = 0, Parameter = 0, Kind = 0;
    std::vector<std::uint8_t> Data; // at most 512 bytes: a number's 4, a string's text and terminator

    std::string text() const;           // a string parameter's text
    std::uint32_t number() const;       // a number parameter's value
};

class IDeviceVisitor {
public:
    virtual HRESULT OnDevice(const DeviceInfo& info) = 0;

protected:
    ~IDeviceVisitor() = default;
};
class IBoardVisitor {
public:
    virtual HRESULT OnBoard(const BoardInfo& info) = 0;

protected:
    ~IBoardVisitor() = default;
};
class IResourceVisitor {
public:
    virtual HRESULT OnResource(const ResourceInfo& info) = 0;

protected:
    ~IResourceVisitor() = default;
};
class IParameterVisitor {
public:
    virtual HRESULT OnParameter(const ParameterInfo& info) = 0;

protected:
    ~IParameterVisitor() = default;
};

// A number not given to EnumParameters.
inline constexpr std::uint32_t kNotGiven = 0xFFFFFFFFu;

class BoardConfigReader {
public:
    virtual ~BoardConfigReader();

    virtual HRESULT Open();
    virtual HRESULT Close();
    virtual HRESULT EnumDevices(IDeviceVisitor& visitor);
    virtual HRESULT EnumBoards(std::uint32_t device, IBoardVisitor& visitor);
    // External lines, internal lines and ports, in this order.
    virtual HRESULT EnumResources(std::uint32_t device, std::uint32_t board, IResourceVisitor& visitor);
    virtual HRESULT EnumParameters(std::uint32_t device, std::uint32_t board, std::uint32_t type, std::uint32_t index,
                                   IParameterVisitor& visitor);

    HRESULT GetParameter(std::uint32_t device, std::uint32_t board, std::uint32_t type, std::uint32_t index,
                         std::uint32_t parameter, ParameterInfo& info);
    HRESULT GetBoardInfo(std::uint32_t device, std::uint32_t board, BoardInfo& info);

    bool IsOpen() const { return key_.IsOpen(); }

private:
    Platform::Registry::Key key_;
};

// The board naming rule: "Card<N>" is shown and matched as "Board<N>"; any other name as it is.
std::string shown_board_name(const std::string& name);
// A subkey name read as a hexadecimal number, either case.
bool parse_hex_name(const std::string& name, std::uint32_t& out);

} // namespace e1tracer
