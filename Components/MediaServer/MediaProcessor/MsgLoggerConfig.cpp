/*
 * Moves the logger's settings between the registry and the values in memory. read lays stored
 * values over the current ones, writeBack stores the full set, and changeStamp condenses the keys'
 * write times into one number to compare. Numbers and masks are atomics that logging threads read
 * without a lock; the file name is a string and goes through m_fileLock. At logger start the order
 * is resetDefaults, read, writeBack, since writeBack deletes the subkeys that read takes its
 * values from.
 */
#include "Components/MediaServer/MediaProcessor/MsgLogger.h"

#include "Components/MediaServer/utils/win32_error.h"
#include "Platform/Registry/Key.h"

#include <strings.h>

namespace {

using Platform::Registry::Key;
using Platform::Registry::RootKey;
using Platform::Registry::ValueData;
using Platform::DWORD;
using Platform::LONG;

// The position of a name is its bit in the class mask: mixerState stands at index 11 and is
// switched by 1u << 11, which is 2048. The order therefore has to follow MPLogClass, and the mask
// has room for 32 classes.
const char* const kClassNames[mpl_classCount] = {
    "filePlayerState", "filePlayerData", "fileRecorderState", "fileRecorderData", "toneGeneratorState",
    "toneDetectorState", "streamPlayerState", "streamPlayerData", "streamRecorderState", "streamRecorderData",
    "rtpBridgeState", "mixerState", "codecState", "unclassified", "mainLoop", "mainLoopScheduling", "topology",
    "notification", "packetTravel", "outOfBand", "jitter", "jitterTEvent", "rtpPcktIn", "rtpPcktOut",
    "profilerUseCase0", "card", "dtmfDetector", "toneDetector",
};

struct FlagName {
    const char* name;
    std::uint32_t flag;
};
const FlagName kFlagNames[] = {
    {"date", mpf_date}, {"time", mpf_time}, {"mSec", mpf_mSec}, {"threadID", mpf_threadID},
    {"funcName", mpf_funcName}, {"taggedLogFile", mpf_taggedLogFile},
};

// Assembles the value from little-endian bytes: 00 00 40 00 gives 4194304. On a wrong type or size
// it returns false and leaves out untouched.
bool Dword(const ValueData& data, std::uint32_t& out)
{
    if (data.type != Platform::Registry::REG_DWORD || data.bytes.size() != 4)
        return false;
    out = std::uint32_t(data.bytes[0]) | std::uint32_t(data.bytes[1]) << 8 | std::uint32_t(data.bytes[2]) << 16 |
          std::uint32_t(data.bytes[3]) << 24;
    return true;
}

void RegistryError(std::uint32_t line, LONG code)
{
    MPLogError("ERROR. Non critical error at .\\MsgLoggerConfig:", line, code, utils::win32_error(code).what());
}

} // namespace

CMsgLoggerConfig& CMsgLoggerConfig::instance()
{
    // Made on first use and never destroyed: messages may be built until the process ends.
    static CMsgLoggerConfig* config = new CMsgLoggerConfig();
    return *config;
}

// These values repeat the member initializers in the class; change both together.
void CMsgLoggerConfig::resetDefaults()
{
    m_flushPeriod.store(500);
    m_logFileSize.store(4194304);
    m_flags.store(mpf_time | mpf_mSec | mpf_threadID);
    m_classes.store(0);
    std::lock_guard<std::mutex> g(m_fileLock);
    m_logFile = "mproc";
}

const char* CMsgLoggerConfig::className(unsigned bit) { return bit < mpl_classCount ? kClassNames[bit] : ""; }

std::string CMsgLoggerConfig::logFile() const
{
    std::lock_guard<std::mutex> g(m_fileLock);
    return m_logFile;
}

// A key or value that cannot be read leaves the current setting as it is. Masks are built in a
// local copy and stored once, so other threads never see one half updated. With flags at 14 (time,
// mSec, threadID), date = 1 and mSec = 0 give 11.
void CMsgLoggerConfig::read()
{
    Key key;
    if (Key::Root(RootKey::LocalMachine).Open(kKeyPath, key) != 0)
        return;
    Key categories;
    if (key.Open("Categories", categories) == 0) {
        std::uint32_t classes = m_classes.load();
        std::string name;
        ValueData data;
        for (DWORD i = 0; categories.EnumValue(i, name, &data) == 0; ++i) {
            std::uint32_t on;
            if (!Dword(data, on))
                continue;
            for (unsigned bit = 0; bit < mpl_classCount; ++bit)
                if (strcasecmp(name.c_str(), kClassNames[bit]) == 0)
                    classes = on != 0 ? classes | (1u << bit) : classes & ~(1u << bit);
        }
        m_classes.store(classes);
    }
    Key cfg;
    if (key.Open("Cfg", cfg) == 0) {
        ValueData data;
        if (cfg.QueryValue("logFile", data, Platform::Registry::StringBytes::Utf8) == 0 &&
            data.type == Platform::Registry::REG_SZ) {
            std::string text(data.bytes.begin(), data.bytes.end());
            // Cuts the text at the first zero byte; without one, find returns npos and the whole
            // text stays. An empty name is accepted, and openLogFile then falls back to "mproc".
            text = text.substr(0, text.find('\0'));
            std::lock_guard<std::mutex> g(m_fileLock);
            m_logFile = text;
        }
        std::uint32_t flags = m_flags.load();
        for (const FlagName& f : kFlagNames) {
            std::uint32_t on;
            if (cfg.QueryValue(f.name, data) == 0 && Dword(data, on))
                flags = on != 0 ? flags | f.flag : flags & ~f.flag;
        }
        m_flags.store(flags);
        std::uint32_t value;
        if (cfg.QueryValue("flushPeriod", data) == 0 && Dword(data, value))
            m_flushPeriod.store(value);
        if (cfg.QueryValue("logFileSize", data) == 0 && Dword(data, value))
            m_logFileSize.store(value);
    }
}

void CMsgLoggerConfig::writeBack()
{
    Key key;
    LONG rc = Key::Root(RootKey::LocalMachine).Create(kKeyPath, key);
    if (rc != 0) {
        RegistryError(__LINE__, rc);
        return;
    }
    // Deletes the subkey with its contents and creates it empty. A subkey that was not there is
    // normal on a first run; another delete error is logged and the creation still tried. False
    // means there is no key to write to.
    auto remade = [&](const char* name, Key& sub) {
        LONG r = key.DeleteTree(name);
        if (r != 0 && r != Platform::ERROR_FILE_NOT_FOUND)
            RegistryError(__LINE__, r);
        r = key.Create(name, sub);
        if (r != 0)
            RegistryError(__LINE__, r);
        return r == 0;
    };
    auto check = [](LONG r) {
        if (r != 0)
            RegistryError(__LINE__, r);
    };
    Key categories;
    if (remade("Categories", categories)) {
        const std::uint32_t classes = m_classes.load();
        for (unsigned bit = 0; bit < mpl_classCount; ++bit)
            check(categories.SetDword(kClassNames[bit], (classes >> bit) & 1));
    }
    Key cfg;
    if (remade("Cfg", cfg)) {
        const std::uint32_t flags = m_flags.load();
        for (const FlagName& f : kFlagNames)
            check(cfg.SetDword(f.name, (flags & f.flag) != 0 ? 1 : 0));
        check(cfg.SetDword("flushPeriod", m_flushPeriod.load()));
        check(cfg.SetDword("logFileSize", m_logFileSize.load()));
        check(cfg.SetString("logFile", logFile()));
    }
}

// Good only for comparing with an earlier stamp; 0 when the key cannot be opened. The
// multiplication makes the position of each time count: with plain XOR, equal times on the two
// subkeys would cancel out and hide a change. Overflow simply wraps, as the type is unsigned.
std::uint64_t CMsgLoggerConfig::changeStamp() const
{
    Key key;
    if (Key::Root(RootKey::LocalMachine).Open(kKeyPath, key, Platform::Registry::KEY_READ) != 0)
        return 0;
    std::uint64_t stamp = 0, t = 0;
    if (key.LastWriteTime(t) == 0)
        stamp ^= t;
    for (const char* sub : {"Categories", "Cfg"}) {
        Key k;
        if (key.Open(sub, k, Platform::Registry::KEY_READ) == 0 && k.LastWriteTime(t) == 0)
            stamp = stamp * 1000003 ^ t;
    }
    return stamp;
}
