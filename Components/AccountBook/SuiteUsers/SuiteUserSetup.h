// Users of the suite as the administrator makes them on a running server, through the
// configuration toolkit's and the user directory's own objects: an account of the directory,
// imported as a normal user whose extension is the user's line (the proxy line with its stub on
// a trunk of the media service), whose telephone is a SIP terminal at the extension, and whose
// SIP phone is an account of the media service's dial plan for the extension. Each change is
// one commit of the toolkit's connection, which the configuration manager's hot restart takes;
// a step that fails commits nothing.
//
// Each function answers an empty text when it succeeded, else why it failed, for a person to
// read. The toolkit's connection is the process's: call them from a program of its own (the
// command line's, a console's), never beside another open connection.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace KELvo::SuiteUsers {

// A directory account: its account name and its identity, which the toolkit imports it by.
struct Account {
    std::string name;
    std::string id;
};

// Makes the account `name`, shown as `fullName`, in the user directory of the server's mode.
std::string CreateAccount(std::u16string_view fullName, const std::string& name, Account& out);

// The directory's account of the account name: refused when the directory has none.
std::string FindAccount(const std::string& name, Account& out);

// Empty when a new user may have the extension (the refusals of AddUser but the account's),
// asked before an account is made for the user.
std::string CheckExtension(const std::string& extension);

// Imports the account as a normal user with `extension`: the user's lines, and a SIP terminal
// at the extension as the user's telephone. Refused, with nothing committed: an extension
// another user has, one outside the numbering scheme's ranges for users (or inside another
// kind of line's), an account the directory does not know.
std::string AddUser(const Account& account, const std::string& extension);

// The media service's SIP phone of `number`, dialled by it, with an account of the number in
// `realm` whose secret is stored as its digest only: the number's one record, which the
// toolkit provisioned without a secret when the number became the user's. Refused when no
// user has the number or its phone has a secret already. A running media service is told to
// reload.
std::string AddPhone(const std::string& number, const std::string& realm, std::string_view secret);

// Removes the user whose account name is `name` from the server: the user's lines, the SIP
// terminal no other user works at, and the media service's phone of the user's extension, in
// one commit; the directory's account stays (it only stops being one of the server's users).
// Refused, with nothing changed: a name that is no user's, one of the system's own users. A
// running media service is told to reload.
std::string RemoveUser(const std::string& name);

// The phone record itself, for a number whose owner is made later (a server not yet running):
// false when the media service's configuration could not be written. It is the number's one
// record (msc::number_phone_label): a phone the toolkit provisioned for the number, which has
// no secret, is replaced.
bool WritePhone(const std::string& number, const std::string& realm, std::string_view secret);

// Moves the phones an earlier release of this command stored as "phone<number>" to the
// number's one record, which the toolkit also provisions for the user of the number (see
// msc::move_former_number_phones), and tells a running media service to reload when one moved.
// Answers a notice for a person to read for each number moved or left with two phones.
std::vector<std::string> MoveFormerPhones();

// The media service's SIP trunk into the PBX, through which the users' SIP phones call and are
// called: `channels` more external lines on the media-server provider, each a channel of the
// phones' calls (pools "SipTrunk<n>", numbered on from the trunk's last channel), owned by
// the system user and handing each call that comes in to the dial assistant, which places it
// at the number the phone dialled. One commit; refused, with nothing committed, outside 1 to
// kMaxTrunkChannels channels or on a root kelvo-setup did not make.
std::string AddSipTrunk(int channels);
inline constexpr int kMaxTrunkChannels = 100;

// The realm the phones the command line adds authenticate in.
constexpr const char* kDefaultRealm = "pbx.example";

} // namespace KELvo::SuiteUsers
