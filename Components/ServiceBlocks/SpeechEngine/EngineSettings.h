// What the engine recognises with: the acoustic model folder, the pronunciation dictionary
// and the folder that relative grammar names are looked up in. A configuration names a
// small settings file of "key = value" lines ('#' begins a comment):
//
//     hmm = /usr/share/pocketsphinx/model/en-us/en-us
//     dict = /usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict
//     grammars = grammars
//
// Relative paths in it are taken from the settings file's folder. A key left out keeps
// the packaged US English model's value; grammars defaults to the settings file's folder.
// With no settings file at all, relative grammar names are not accepted.
#pragma once
#include <optional>
#include <string>

namespace KELvo::SpeechEngine {

struct EngineSettings {
    std::string hmm;
    std::string dict;
    std::string grammars; // empty: relative grammar names are refused
};

// The packaged model's settings.
EngineSettings PackagedSettings();

// The settings a configuration names: the packaged ones for an empty path. Throws
// std::runtime_error naming the file and the reason when it cannot be read or a line is not
// "key = value" with one of the three keys.
EngineSettings ReadEngineSettings(const std::string& cfgPath);

// The file a grammar name stands for: an absolute name as it is, a relative one inside the
// grammars folder. None for an empty name, a relative name without a grammars folder, or a
// relative name that would leave the folder ("..").
std::optional<std::string> ResolveGrammar(const EngineSettings& settings, const std::string& name);

} // namespace KELvo::SpeechEngine
