// Loading a configuration written in the layout form (Testing/ConfigLayout/LayoutWriter.h
// describes it) into a store: the
// root's properties are added to the root, every object is created (with its well-known
// identity where it has one, else with one the store chooses) and every property written in
// the order given, so that the layout read back is the text loaded.
//
// The load refuses, before it writes anything, a text that is not a layout, an identity
// that is not well known, a label that names no object, and a root property or well-known
// object that the store has already: a seed adds to a configuration, it never overwrites
// one. It writes into the connection's session; the caller commits.
#pragma once
#include "Components/Configuration/SettingsStore/SettingsStore.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace KELvo::ConfigLayout {

// The text of a layout file (a seed or a golden file). Throws LayoutError.
std::string ReadLayoutFile(const std::filesystem::path& file);

// Throws LayoutError.
void LoadSeed(KELvo::IConfigConnection* connection, std::string_view layoutText);
void LoadSeedFile(KELvo::IConfigConnection* connection, const std::filesystem::path& file);

} // namespace KELvo::ConfigLayout
