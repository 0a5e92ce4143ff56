// The rights of a recordable object as the rights page shows them: the string ACL of the
// object (its own entries, which the page edits) over the global list of the recording
// database (shown too, marked inherited, and never stored with the object), and back.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::OstrelConsole {

// The rights of a recorded conversation, as the masks of a string ACL's letters.
inline constexpr std::uint32_t kRightView = 0x1;    // R
inline constexpr std::uint32_t kRightChange = 0x2;  // W
inline constexpr std::uint32_t kRightListen = 0x4;  // X
inline constexpr std::uint32_t kRightDelete = 0x10; // D
inline constexpr std::uint32_t kRightsMask = 0x1F;  // the fifth letter, C, is carried through

// The rights the page offers, in its order, with the string id of each one's text.
struct EditorRight {
    std::uint32_t mask;
    unsigned textId;
};
inline constexpr EditorRight kEditorRights[4] = {
    {kRightView, 116},
    {kRightChange, 113},
    {kRightDelete, 114},
    {kRightListen, 115},
};

// What a global list's null-SID entries stand for: none, so they are left out under one.
inline constexpr std::u16string_view kNullSid = u"S-1-0-0";

struct RightsEntry {
    std::u16string sid;
    bool deny = false;
    std::uint32_t mask = 0;
    bool inherited = false; // from the global list: shown, not editable here

    bool operator==(const RightsEntry&) const = default;
};

// The entries the page starts with: those of the object's text (deny entries first, then
// allow entries, each in text order), then those of the global text in the same order, marked
// inherited. Under a non-empty global text the object's null-SID entries are dropped. An
// empty text has no entries. Raises E_FAIL "Invalid string ACL format" for a text that is no
// string ACL and "Invalid object ID: <account>" for an account that is neither a SID nor an
// identity.
std::vector<RightsEntry> EntriesFromTexts(std::u16string_view objectText, std::u16string_view globalText);

// The object's text of the page's explicit entries, in their order: "!" for a deny entry, the
// identity a SID is mapped to (else the SID), the letters of its rights in parentheses unless
// all five are held, entries separated by ", ". Inherited entries are not the object's.
std::u16string TextFromEntries(const std::vector<RightsEntry>& entries);

} // namespace KELvo::OstrelConsole
