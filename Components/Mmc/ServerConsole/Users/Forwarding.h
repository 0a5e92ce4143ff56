// The Advanced page's values for one or several users: the right to intervene in any call
// and the forwarding of all calls, merged for display (a value the users differ in is
// indeterminate; differing addresses show "*"), and what a save writes for each user.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace KELvo::ServerConsole {

enum class TriState { Unchecked, Checked, Indeterminate };

// One user's values as stored.
struct UserForwarding {
    bool intervene = false;
    bool forward = false; // ForwardMode non-zero
    std::u16string address;
    bool noNotification = false;
};

// What the page shows and, after the administrator's changes, saves.
struct AdvancedValues {
    TriState intervene = TriState::Unchecked;
    TriState forward = TriState::Unchecked;
    TriState noNotification = TriState::Unchecked;
    std::u16string address;
};

// The address that stands for several different ones: left as it is, it writes nothing.
inline constexpr char16_t kSeveralAddresses[] = u"*";

// The first user's values, each flag indeterminate where a later user differs, and "*" when
// the addresses differ. No users: all unchecked.
AdvancedValues MergeForwarding(const std::vector<UserForwarding>& users);
// The address and the no-notification box follow the forward box.
inline bool ForwardDetailsEnabled(TriState forward) { return forward != TriState::Unchecked; }

// The right to write for a user: none when the box is indeterminate.
std::optional<bool> InterveneToWrite(const AdvancedValues& page);

struct PropertyWrite {
    std::u16string name;
    std::variant<std::int32_t, std::u16string> value;
    bool operator==(const PropertyWrite&) const = default;
};
// The user property writes of one user, in order (one batch): ForwardMode when the forward
// box is decided; when forwarding is on for this user (checked, or indeterminate and on
// now), the address (ForwardAddress and RawForwardAddress) unless it is "*" or the user's
// own already, and ForwardNotificationOff when that box is decided.
std::vector<PropertyWrite> ForwardingWrites(const AdvancedValues& page, const UserForwarding& current);

} // namespace KELvo::ServerConsole
