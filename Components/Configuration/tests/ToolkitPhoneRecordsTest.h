// What the users' SIP phone cases share: the phones of the media server's tree as the export
// of the settings tool shows them, and the expected texts of data/.
#pragma once
#include "Components/MediaServer/msc/sip_phone.h"
#include "Platform/Registry/RegFile.h"
#include "Platform/Registry/Text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace KELvo::SettingsStore::Tests {

// The export of the phones' directory, its own path written "sip_phones": the case of the
// path's upper keys is that of whichever program made them first.
inline std::string ExportedPhones()
{
    const std::string path = std::string("HKEY_LOCAL_MACHINE\\") + std::string(msc::configuration_root_path) +
                             "\\dialplan\\sip_phones";
    std::string text, message;
    if (Platform::Registry::ExportTree(path, text, message) != 0) return "export failed: " + message;
    const std::size_t open = text.find('['), close = text.find(']');
    const std::string stored = text.substr(open + 1, close - open - 1);
    EXPECT_EQ(Platform::Registry::Text::FoldName(stored), Platform::Registry::Text::FoldName(path));
    for (std::size_t at; (at = text.find(stored)) != std::string::npos;) text.replace(at, stored.size(), "sip_phones");
    return text;
}

inline std::string GoldenPhones(const char* name)
{
    std::ifstream file(std::filesystem::path(KELVO_TOOLKIT_PHONE_RECORDS_DATA) / name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// The media server's tree as an installed server has it: the phones' directory is there.
inline void MakePhonesDirectory()
{
    msc::sip_phones_directory(msc::open_configuration_root());
}

} // namespace KELvo::SettingsStore::Tests
