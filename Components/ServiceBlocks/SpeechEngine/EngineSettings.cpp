/*
 * Turns a settings file into three paths, and maps grammar names to files with them. Reading
 * starts from the packaged values and overwrites a field for each key found, so a key left out
 * needs no handling of its own. Resolving works on the finished settings by path arithmetic alone
 * and opens no file.
 */
#include "Components/ServiceBlocks/SpeechEngine/EngineSettings.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#ifndef KELVO_POCKETSPHINX_MODEL_DIR
#define KELVO_POCKETSPHINX_MODEL_DIR "/usr/share/pocketsphinx/model"
#endif

namespace KELvo::SpeechEngine {

namespace fs = std::filesystem;

namespace {

// Carriage returns count as blanks because std::getline leaves them on lines that end in CRLF.
std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

} // namespace

EngineSettings PackagedSettings()
{
    const std::string root = KELVO_POCKETSPHINX_MODEL_DIR "/en-us/";
    return {root + "en-us", root + "cmudict-en-us.dict", {}};
}

EngineSettings ReadEngineSettings(const std::string& cfgPath)
{
    EngineSettings settings = PackagedSettings();
    if (cfgPath.empty()) return settings;
    std::ifstream in(cfgPath);
    if (!in) throw std::runtime_error("\"" + cfgPath + "\" cannot be read");
    const fs::path folder = fs::path(cfgPath).parent_path();
    // A bare file name has an empty parent; it becomes "." since an empty grammars field would
    // refuse relative names.
    settings.grammars = folder.empty() ? std::string(".") : folder.string();
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        line = Trim(line);
        if (line.empty()) continue;
        // Only the first '=' splits, so "dict = a=b" gives the path "a=b".
        const auto equals = line.find('=');
        const std::string key = equals == std::string::npos ? line : Trim(line.substr(0, equals));
        const std::string value = equals == std::string::npos ? std::string() : Trim(line.substr(equals + 1));
        std::string* target = key == "hmm" ? &settings.hmm
                              : key == "dict" ? &settings.dict
                              : key == "grammars" ? &settings.grammars
                                                  : nullptr;
        // A line without '=' has an empty value and fails here, as an unknown key does.
        if (!target || value.empty())
            throw std::runtime_error("\"" + cfgPath + "\" line " + std::to_string(number) +
                                     ": expected hmm, dict or grammars = <path>");
        const fs::path path(value);
        *target = (path.is_absolute() ? path : folder / path).lexically_normal().string();
    }
    // std::getline also stops on a read error, which must not pass for the end of the file.
    if (in.bad()) throw std::runtime_error("\"" + cfgPath + "\" cannot be read");
    return settings;
}

std::optional<std::string> ResolveGrammar(const EngineSettings& settings, const std::string& name)
{
    if (name.empty()) return std::nullopt;
    const fs::path path(name);
    if (path.is_absolute()) return path.lexically_normal().string();
    if (settings.grammars.empty()) return std::nullopt;
    // Normalising first lets "a/../menu.gram" through as "menu.gram", while "a/../../menu.gram"
    // comes to begin with ".." and is refused.
    const fs::path inside = path.lexically_normal();
    if (inside.empty() || *inside.begin() == "..") return std::nullopt;
    return (fs::path(settings.grammars) / inside).string();
}

} // namespace KELvo::SpeechEngine
