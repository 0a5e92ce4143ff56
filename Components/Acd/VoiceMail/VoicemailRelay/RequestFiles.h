// Which files a voice request may name. The names come from request properties that clients
// set, and from desktops: a name that holds ';' (which would shift the fields of the play or
// record parameters) or that lies outside the places below is treated as a missing file.
//
// A play file is an item of the prompt store ("mr:" followed by its name, resolved by the
// player) or an existing regular file below the state root; a record target lies below the
// state root's recordings folder.
#pragma once
#include <filesystem>
#include <string_view>

namespace KELvo::Acd::VoiceMail {

inline constexpr std::u16string_view kPromptStorePrefix = u"mr:";

// The folder voice recordings go to: var/lib/kelvo/recordings below the state root.
std::filesystem::path RecordingsFolder();

bool IsPromptStoreItem(std::u16string_view name);
// An existing regular file below the state root (its links resolved).
bool IsPlayableFile(std::u16string_view name);
// A prompt-store item or a playable file.
bool IsPlayableName(std::u16string_view name);
// A file name below the recordings folder (which need not exist yet).
bool IsRecordTarget(std::u16string_view name);

} // namespace KELvo::Acd::VoiceMail
