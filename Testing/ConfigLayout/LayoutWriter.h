// The canonical text of a configuration, the form golden files and seeds are written in:
//
//   {
//     "root": <object>,
//     "detached": [<object>, ...]
//   }
//
// An <object> is {"id": ..., "label": ..., "class": ..., "sd": ..., "properties": {...}}:
// "id" only for a well-known identity (WellKnownIdentities.h), "label" only on the
// detached objects that have no such identity, "sd" only when the object has a security
// descriptor. "properties" lists the properties in the store's order; a value is an
// integer, a text, or for a reference either the referred object itself, written out where
// it is first reached, or {"ref": <label>} everywhere else. A text that holds the
// generated identity of an object of the layout is written {"idOf": <label>}.
//
// Objects are reached depth first from the root, in property order, and labelled by the
// path where they are first reached (StoredObjects.h). Then come the detached objects:
// those of a well-known identity that exist but hang nowhere (labelled by their identity),
// and those a watched commit named that are no longer reachable (CommitWatch.h), with
// their final properties, so the marks of a deletion show: each is labelled "~" followed
// by the path where it was last seen in a committed configuration ("~" alone when it never
// was), and they come in label order.
#pragma once
#include "Components/Configuration/ConfigLayout/SeedLoader.h"
#include "Components/Configuration/ConfigLayout/StoredObjects.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Testing::ConfigLayout {

// The form itself (its paths, well-known identities, errors and the loading of a seed) is
// the configuration's own, which the server's set-up loads too; the harness adds the
// writing of the text and the watch on commits.
using namespace KELvo::ConfigLayout;

// What watched commits told: the identities they named (created or changed), each once in
// the order first named, and where each object last stood in a committed configuration.
struct LayoutHistory {
    struct Place {
        std::string path;
        std::uint64_t commit = 0; // the number of the commit that showed it there; 0 before any
    };
    std::vector<std::u16string> named;
    std::map<std::u16string, Place, std::less<>> lastPlaces;
};

// The canonical text of what the connection sees: two-space indentation, UTF-8, ending in a
// newline. Throws LayoutError.
std::string WriteLayout(KELvo::IConfigConnection* connection, const LayoutHistory& history = {});

// A layout text in its canonical formatting, so that two layouts compare as texts (key order
// counts: it is the store's order). Throws LayoutError when the text is not JSON.
std::string CanonicalText(std::string_view layoutText);

} // namespace Testing::ConfigLayout
