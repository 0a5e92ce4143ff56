#include "Components/MediaServer/tools/E1Tracer/board_config_reader.h"

#include "Platform/Base/Win32Errors.h"

#include <cstdio>
#include <cstring>

namespace e1tracer {

using Platform::Registry::Key;
using Platform::Registry::ValueData;

namespace {

// Every value is read into a buffer of this many bytes; one that does not fit is missing.
constexpr std::size_t kValueBuffer = 256;
constexpr std::size_t kDataBuffer = 512;

HRESULT from_win32(Platform::LONG e) { return e == 0 ? 0 : Platform::HRESULT_FROM_WIN32(e); }

// A string value of at most kValueBuffer bytes with its terminator.
bool read_string(const Key& key, std::string_view name, std::string& out)
{
    ValueData data;
    if (key.QueryValue(name, data, Platform::Registry::StringBytes::Utf8) != 0 ||
        data.type != Platform::Registry::REG_SZ)
        return false;
    std::string text(data.bytes.begin(), data.bytes.end());
    text.resize(std::strlen(text.c_str()));
    if (text.size() + 1 > kValueBuffer)
        return false;
    out = std::move(text);
    return true;
}

bool value_present(const Key& key, std::string_view name)
{
    ValueData data;
    return key.QueryValue(name, data, Platform::Registry::StringBytes::Utf8) == 0 && data.bytes.size() <= kValueBuffer;
}

std::string hex_path(std::initializer_list<std::uint32_t> numbers, bool upper)
{
    std::string path;
    for (const std::uint32_t n : numbers) {
        char part[16];
        std::snprintf(part, sizeof part, upper ? "%X" : "%x", n);
        if (!path.empty())
            path += '\\';
        path += part;
    }
    return path;
}

// A parameter value as ParameterInfo holds it; false for another type or one too long.
bool read_parameter(const ValueData& data, ParameterInfo& info)
{
    if (data.bytes.size() > kDataBuffer)
        return false;
    if (data.type == Platform::Registry::REG_SZ)
        info.Kind = kKindString;
    else if (data.type == Platform::Registry::REG_DWORD && data.bytes.size() == 4)
        info.Kind = kKindNumber;
    else
        return false;
    info.Data = data.bytes;
    return true;
}

} // namespace

std::string ParameterInfo::text() const
{
    std::string t(Data.begin(), Data.end());
    t.resize(std::strlen(t.c_str()));
    return t;
}

std::uint32_t ParameterInfo::number() const
{
    std::uint32_t v = 0;
    if (Data.size() >= 4)
        std::memcpy(&v, Data.data(), 4);
    return v;
}

bool parse_hex_name(const std::string& name, std::uint32_t& out)
{
    unsigned v = 0;
    int used = 0;
    // "%X" as the set-up formats them: any case, nothing after the digits.
    if (name.empty() || std::sscanf(name.c_str(), "%X%n", &v, &used) != 1 ||
        static_cast<std::size_t>(used) != name.size())
        return false;
    out = v;
    return true;
}

std::string shown_board_name(const std::string& name)
{
    int n = 0;
    int used = 0;
    if (std::sscanf(name.c_str(), "Card%d%n", &n, &used) == 1 && used > 4) {
        char shown[32];
        std::snprintf(shown, sizeof shown, "Board%d", n);
        return shown;
    }
    return name;
}

BoardConfigReader::~BoardConfigReader() { Close(); }

HRESULT BoardConfigReader::Open()
{
    key_.Close();
    return from_win32(
        Key::Root(Platform::Registry::RootKey::LocalMachine).Open(kConfigurationPath, key_, Platform::Registry::KEY_READ));
}

HRESULT BoardConfigReader::Close()
{
    key_.Close();
    return 0;
}

HRESULT BoardConfigReader::EnumDevices(IDeviceVisitor& visitor)
{
    for (Platform::DWORD i = 0;; ++i) {
        std::string name;
        if (key_.EnumSubKey(i, name) != 0)
            return 0;
        DeviceInfo info;
        Key device;
        if (!parse_hex_name(name, info.Device) || key_.Open(name, device, Platform::Registry::KEY_READ) != 0)
            continue;
        if (!read_string(device, "", info.Name) || info.Name.empty() || !read_string(device, "_Provider", info.Provider) ||
            !read_string(device, "_Enumerator", info.Enumerator))
            continue;
        device.Close();
        visitor.OnDevice(info);
    }
}

HRESULT BoardConfigReader::EnumBoards(std::uint32_t device, IBoardVisitor& visitor)
{
    Key key;
    if (const auto rc = key_.Open(hex_path({device}, true), key, Platform::Registry::KEY_READ); rc != 0)
        return from_win32(rc);
    for (Platform::DWORD i = 0;; ++i) {
        std::string name;
        if (key.EnumSubKey(i, name) != 0)
            return 0;
        BoardInfo info;
        info.Device = device;
        Key board;
        if (!parse_hex_name(name, info.Board) || key.Open(name, board, Platform::Registry::KEY_READ) != 0)
            continue;
        if (!read_string(board, "", info.Name) || info.Name.empty() || !value_present(board, "_Signature"))
            continue;
        read_string(board, "_Signature", info.Signature);
        info.Flags = kSignatureRead;
        board.Close();
        visitor.OnBoard(info);
    }
}

HRESULT BoardConfigReader::EnumResources(std::uint32_t device, std::uint32_t board, IResourceVisitor& visitor)
{
    for (const std::uint32_t type : {kExternalLine, kInternalLine, kPort}) {
        Key key;
        if (key_.Open(hex_path({device, board, type}, true), key, Platform::Registry::KEY_READ) != 0)
            continue;
        for (Platform::DWORD i = 0;; ++i) {
            std::string name;
            if (key.EnumSubKey(i, name) != 0)
                break;
            ResourceInfo info{{}, device, board, type, 0};
            Key resource;
            if (!parse_hex_name(name, info.Index) || key.Open(name, resource, Platform::Registry::KEY_READ) != 0)
                continue;
            if (!read_string(resource, "", info.Name) || info.Name.empty())
                continue;
            resource.Close();
            visitor.OnResource(info);
        }
    }
    return 0;
}

HRESULT BoardConfigReader::EnumParameters(std::uint32_t device, std::uint32_t board, std::uint32_t type,
                                          std::uint32_t index, IParameterVisitor& visitor)
{
    // The key of the longest leading run of given numbers; a number given behind one that is
    // not leaves the configuration key itself.
    std::string path;
    if (board == kNotGiven)
        path = type == kNotGiven && index == kNotGiven ? hex_path({device}, false) : "";
    else if (type == kNotGiven)
        path = index == kNotGiven ? hex_path({device, board}, false) : "";
    else if (index == kNotGiven)
        path = hex_path({device, board, type}, false);
    else
        path = hex_path({device, board, type, index}, false);
    Key key;
    if (const auto rc = key_.Open(path, key, Platform::Registry::KEY_READ); rc != 0)
        return from_win32(rc);
    std::vector<std::string> names;
    key.ValueNames(names);
    for (const std::string& name : names) {
        ParameterInfo info{device, board, type, index, 0, 0, {}};
        ValueData data;
        if (!parse_hex_name(name, info.Parameter) ||
            key.QueryValue(name, data, Platform::Registry::StringBytes::Utf8) != 0 || !read_parameter(data, info))
            continue;
        visitor.OnParameter(info);
    }
    return 0;
}

HRESULT BoardConfigReader::GetParameter(std::uint32_t device, std::uint32_t board, std::uint32_t type,
                                        std::uint32_t index, std::uint32_t parameter, ParameterInfo& info)
{
    Key key;
    if (const auto rc = key_.Open(hex_path({device, board, type, index}, true), key, Platform::Registry::KEY_READ);
        rc != 0)
        return from_win32(rc);
    ValueData data;
    if (const auto rc = key.QueryValue(hex_path({parameter}, true), data, Platform::Registry::StringBytes::Utf8);
        rc != 0)
        return from_win32(rc);
    if (data.bytes.size() > kDataBuffer)
        return from_win32(Platform::ERROR_MORE_DATA);
    ParameterInfo read{device, board, type, index, parameter, 0, {}};
    if (!read_parameter(data, read))
        return Platform::E_FAIL;
    info = std::move(read);
    return 0;
}

HRESULT BoardConfigReader::GetBoardInfo(std::uint32_t device, std::uint32_t board, BoardInfo& info)
{
    Key key;
    if (const auto rc = key_.Open(hex_path({device, board}, true), key, Platform::Registry::KEY_READ); rc != 0)
        return from_win32(rc);
    std::string name;
    if (!read_string(key, "", name) || name.empty())
        return Platform::E_FAIL;
    info.Name = name;
    info.Device = device;
    info.Board = board;
    if (read_string(key, "_Signature", info.Signature) || value_present(key, "_Signature"))
        info.Flags |= kSignatureRead;
    return 0;
}

} // namespace e1tracer
