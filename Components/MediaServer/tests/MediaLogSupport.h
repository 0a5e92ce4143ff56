// The media processor's log settings and files, for its tests: every setting written with a
// test's overrides (so nothing a previous test set lingers in the process-wide
// configuration), and the lines of a log file.
#pragma once
#include "Components/MediaServer/MediaProcessor/MsgLogger.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Key.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace MediaLog {

struct Settings {
    std::map<std::string, std::uint32_t> cfg;
    std::vector<std::string> classesOn;
    std::string logFile = "mproc";
};

inline void Write(const Settings& s)
{
    using Platform::Registry::Key;
    Key key;
    ASSERT_EQ(Key::Root(Platform::Registry::RootKey::LocalMachine).Create(CMsgLoggerConfig::kKeyPath, key), 0);
    key.DeleteTree();
    Key cfg, categories;
    ASSERT_EQ(key.Create("Cfg", cfg), 0);
    ASSERT_EQ(key.Create("Categories", categories), 0);
    std::map<std::string, std::uint32_t> values = {
        {"date", 0}, {"time", 1}, {"mSec", 1}, {"threadID", 1}, {"funcName", 0}, {"taggedLogFile", 0},
        {"flushPeriod", 500}, {"logFileSize", 4194304},
    };
    for (const auto& [name, value] : s.cfg)
        values[name] = value;
    for (const auto& [name, value] : values)
        ASSERT_EQ(cfg.SetDword(name, value), 0);
    ASSERT_EQ(cfg.SetString("logFile", s.logFile), 0);
    for (unsigned bit = 0; bit < mpl_classCount; ++bit) {
        std::uint32_t on = 0;
        for (const std::string& c : s.classesOn)
            on |= c == CMsgLoggerConfig::className(bit) ? 1 : 0;
        ASSERT_EQ(categories.SetDword(CMsgLoggerConfig::className(bit), on), 0);
    }
}

inline std::string PathOf(const std::string& name) { return (Platform::LogDir() / name).string(); }

inline std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Whether some line of the file contains the text.
inline bool Contains(const std::string& path, const std::string& text)
{
    for (const std::string& line : Lines(path))
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace MediaLog
