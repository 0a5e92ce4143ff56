/*
 * Makes and removes the suite's users by driving three stores: the user directory for accounts,
 * the configuration toolkit for users, lines and terminals, and the media service's configuration
 * for SIP phones. Functions that change the toolkit open a connection, check first, make their
 * changes and end in one commit, so an early return leaves the toolkit's store as it was. The
 * media service's records lie outside that commit, which is why removing a user puts the phone
 * back by hand when the commit fails. Changed phone records are followed by a reload message.
 * Results travel as text, and an empty text means success.
 */
#include "Components/AccountBook/SuiteUsers/SuiteUserSetup.h"

#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/msc/record.h"
#include "Components/MediaServer/msc/reload.h"
#include "Components/MediaServer/msc/sip_phone.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Variant.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

namespace KELvo::SuiteUsers {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// The step, the result and the description the object left for the calling thread.
std::string Failure(const char* step, HRESULT hr)
{
    // The error object belongs to the thread's latest failed call, so Failure has to run before
    // another call on this thread can replace it. Without one the message ends after the code.
    ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    Bstr text;
    if (info) info->GetDescription(&text);
    // The code takes 10 characters, "0x" and 8 digits, plus the closing null, so 16 are enough.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(hr));
    std::string message = std::string(step) + " failed (" + code + ")";
    if (!text.Empty()) message += ": " + text.Utf8();
    return message;
}

// A read-write connection of the toolkit; its changes are its own until CommitTransaction.
std::string OpenToolkit(ComPtr<ICtkConnection>& connection)
{
    ComPtr<ISettingsKit> kit;
    // Here and in most calls below, anything but S_OK counts as a failure, a success code such as
    // S_FALSE too, because the code goes on to use the pointer it asked for.
    if (const HRESULT hr = Platform::CoCreateInstance(CLSID_SettingsKit, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                                      IID_ISettingsKit, kit.PutVoid());
        hr != Platform::S_OK)
        return Failure("making the configuration toolkit", hr);
    if (const HRESULT hr = kit->get_Connection(CM_MODE_READWRITE, nullptr, connection.Put()); hr != Platform::S_OK)
        return Failure("connecting to the configuration store", hr);
    return {};
}

// The toolkit's connection and its users.
std::string OpenUsers(ComPtr<ICtkConnection>& connection, ComPtr<ICtkUsers>& users)
{
    if (std::string failed = OpenToolkit(connection); !failed.empty()) return failed;
    if (const HRESULT hr = connection->get_Users(users.Put()); hr != Platform::S_OK) return Failure("the users", hr);
    return {};
}

// The user whose extension is `number`, null when nobody has it; users without an extension
// (the anonymous ones, the system's) answer a failure, which is no extension.
ComPtr<ICtkUser> OwnerOf(ICtkUsers* users, const std::string& number)
{
    // The search walks the users by index from 0 and compares whole texts, so "0201" and "201" are
    // two different extensions. A user that cannot be read is passed over and the search goes on.
    std::int32_t count = 0;
    if (users->get_Count(&count) != Platform::S_OK) return {};
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ICtkUser> user;
        Bstr address;
        if (users->get_Item(Platform::Variant(i), user.Put()) != Platform::S_OK || !user) continue;
        if (user->get_DialableAddress(&address) == Platform::S_OK && address.Utf8() == number) return user;
    }
    return {};
}

// Used both to judge the type of a range that was found and to ask the scheme for its user ranges,
// so the two checks cannot drift apart.
constexpr const char16_t* kUserLineType = u"UserVirtualLine";

// Empty when the scheme lets a user have the extension: inside a range for users, when it has
// any, and inside no range of another kind of line.
std::string CheckNumberingScheme(ICtkConnection* connection, const std::string& extension)
{
    ComPtr<ICtkNumberingScheme> scheme;
    if (const HRESULT hr = connection->get_NumberingScheme(scheme.Put()); hr != Platform::S_OK || !scheme)
        return Failure("reading the numbering scheme", hr);
    const Bstr number = Bstr::FromUtf8(extension);
    ComPtr<ICtkLineAddressRange> found;
    // The number is passed as both ends, which makes the search one for a range holding this
    // single number. The result is kept for the last check: S_OK means a range was found, another
    // success code that none was, and a failure that the text is no usable number.
    const HRESULT hr = scheme->FindLineAddressRange(number, number, found.Put());
    if (Platform::FAILED(hr)) return "the extension " + extension + " is not a number the numbering scheme can take";
    Bstr type;
    if (hr == Platform::S_OK && found && found->get_Type(&type) == Platform::S_OK && type.View() != kUserLineType)
        return "the extension " + extension + " is in the numbering scheme's range for " + type.Utf8() + " lines";
    // A scheme without ranges for users puts no limit on them, so a number that passed the check
    // above is accepted here.
    ComPtr<ICtkLineAddressRanges> ranges;
    std::int32_t count = 0;
    if (scheme->get_LineAddressRanges(Bstr(kUserLineType), ranges.Put()) != Platform::S_OK || !ranges ||
        ranges->get_Count(&count) != Platform::S_OK || count == 0)
        return {};
    // Reached only when ranges for users exist. If users have 200 to 299, then 250 was found with
    // S_OK and passes, while 350, in no range at all, is refused here. A number in another kind of
    // line's range was refused earlier.
    if (hr != Platform::S_OK)
        return "the extension " + extension + " is outside the numbering scheme's ranges for users";
    return {};
}

// The user directory's client, connected.
std::string OpenDirectory(ComPtr<IAccountBook>& book)
{
    // The client object is made in this process, while the provider may live in another one, hence
    // the wider class context. Connecting the two explicitly makes the client work through this
    // provider instead of creating one on demand.
    ComPtr<IAccountBookProvider> provider;
    if (const HRESULT hr = Platform::CoCreateInstance(CLSID_AccountBook, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                                      IID_IAccountBook, book.PutVoid());
        hr != Platform::S_OK)
        return Failure("making the user directory's client", hr);
    if (const HRESULT hr = Platform::CoCreateInstance(CLSID_AccountBookProvider, nullptr, Platform::CLSCTX_ALL,
                                                      IID_IAccountBookProvider, provider.PutVoid());
        hr != Platform::S_OK)
        return Failure("reaching the user directory", hr);
    if (const HRESULT hr = book->Connect(provider.Get()); hr != Platform::S_OK)
        return Failure("connecting to the user directory", hr);
    return {};
}

// Empty when no user has the extension and the numbering scheme lets a user have it.
std::string CheckExtensionOn(ICtkConnection* connection, ICtkUsers* users, const std::string& extension)
{
    // The empty text is refused first because OwnerOf would match it with a user whose address
    // reads as empty. The owner is looked up before the scheme, so a taken number is reported as
    // taken whatever its range.
    if (extension.empty()) return "the extension is empty";
    if (OwnerOf(users, extension)) return "the extension " + extension + " is another user's";
    return CheckNumberingScheme(connection, extension);
}

// The user whose account name is `name`, the directory's domain before it or not; null when
// nobody has it.
ComPtr<ICtkUser> UserNamed(ICtkUsers* users, const std::string& name)
{
    std::int32_t count = 0;
    if (users->get_Count(&count) != Platform::S_OK) return {};
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ICtkUser> user;
        Bstr account;
        if (users->get_Item(Platform::Variant(i), user.Put()) != Platform::S_OK || !user ||
            user->get_AccountName(&account) != Platform::S_OK)
            continue;
        // With the account "PBX\alice", both "PBX\alice" and "alice" match. The comparison starts
        // right after the last backslash and runs to the end, so "PBX\malice" does not match
        // "alice". An account without a backslash has to match as a whole.
        const std::string text = account.Utf8();
        const std::size_t slash = text.rfind('\\');
        if (text == name || (slash != std::string::npos && text.compare(slash + 1, std::string::npos, name) == 0))
            return user;
    }
    return {};
}

} // namespace

std::string FindAccount(const std::string& name, Account& out)
{
    ComPtr<IAccountBook> book;
    if (std::string failed = OpenDirectory(book); !failed.empty()) return failed;
    ComPtr<IUdObject> account;
    Bstr id;
    // A failed search, a missing object and an empty identity all give the same answer, since
    // AddUser can do nothing with an account that has no identity.
    if (book->FindObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_ACCOUNT_NAME, Bstr::FromUtf8(name), account.Put()) !=
            Platform::S_OK ||
        !account || account->get_ID(&id) != Platform::S_OK || id.Empty())
        return "the user directory has no account " + name;
    // The name is kept as the caller wrote it, whereas CreateAccount reads back the directory's
    // own form. UserNamed accepts a name with or without the domain, so either can be looked up
    // later.
    out = {name, id.Utf8()};
    return {};
}

std::string CheckExtension(const std::string& extension)
{
    ComPtr<ICtkConnection> connection;
    ComPtr<ICtkUsers> users;
    if (std::string failed = OpenUsers(connection, users); !failed.empty()) return failed;
    return CheckExtensionOn(connection.Get(), users.Get(), extension);
}

std::string CreateAccount(std::u16string_view fullName, const std::string& name, Account& out)
{
    ComPtr<IAccountBook> book;
    if (std::string failed = OpenDirectory(book); !failed.empty()) return failed;
    ComPtr<IUdUser> account;
    if (const HRESULT hr = book->CreateUser(Bstr(std::u16string(fullName)), Bstr::FromUtf8(name), account.Put());
        hr != Platform::S_OK || !account)
        return Failure("making the account", hr);
    // A new account is written to the directory by SetInfo, which gives it its identity.
    if (const HRESULT hr = account->SetInfo(); hr != Platform::S_OK) return Failure("writing the account", hr);
    // The identity can be read only after SetInfo: a user not yet stored answers get_ID with
    // S_FALSE, which would be taken for a failure here.
    Bstr id, accountName;
    if (const HRESULT hr = account->get_ID(&id); hr != Platform::S_OK) return Failure("the account's identity", hr);
    if (const HRESULT hr = account->get_AccountName(&accountName); hr != Platform::S_OK)
        return Failure("the account's name", hr);
    out = {accountName.Utf8(), id.Utf8()};
    return {};
}

std::string AddUser(const Account& account, const std::string& extension)
{
    // The toolkit imports by identity, not by name, so an account that was not filled by
    // FindAccount or CreateAccount is turned away before a connection is opened.
    if (account.id.empty()) return "the account " + account.name + " has no identity";
    ComPtr<ICtkConnection> connection;
    ComPtr<ICtkUsers> users;
    if (std::string failed = OpenUsers(connection, users); !failed.empty()) return failed;
    // The check is made again even if the caller asked CheckExtension before, because that used an
    // earlier connection and the number may have been given away since.
    if (std::string refused = CheckExtensionOn(connection.Get(), users.Get(), extension); !refused.empty())
        return refused;
    ComPtr<ICtkUser> user;
    if (const HRESULT hr = users->AddNew(UT_NORMAL_USER, Bstr::FromUtf8(account.id), user.Put());
        hr != Platform::S_OK || !user)
        return "the user directory has no account " + account.name + " to import: " + Failure("importing", hr);
    if (const HRESULT hr = user->put_DialableAddress(Bstr::FromUtf8(extension)); hr != Platform::S_OK)
        return Failure("setting the extension", hr);
    // Tests for failure, not for S_OK, so another success code does not stop the import.
    if (const HRESULT hr = user->CreateProxyStubLines(); Platform::FAILED(hr))
        return Failure("making the user's proxy and stub lines", hr);
    // The user's telephone is the SIP phone registered at the extension: the user works at
    // that terminal, so the phone set's calls go to it.
    ComPtr<ICtkTerminals> terminals;
    ComPtr<ICtkTerminal> terminal;
    if (const HRESULT hr = connection->get_Terminals(terminals.Put()); hr != Platform::S_OK)
        return Failure("the terminals", hr);
    // The terminal's address is the extension itself, which ties it to the phone registered under
    // that number. The third text is its description, for example "PBX\alice's phone" for the
    // account "PBX\alice".
    if (const HRESULT hr = terminals->AddNew(Bstr(u"SIP"), Bstr::FromUtf8(extension),
                                             Bstr::FromUtf8(account.name + "'s phone"), Bstr(u""), Bstr(u""),
                                             terminal.Put());
        hr != Platform::S_OK || !terminal)
        return Failure("making the SIP terminal", hr);
    if (const HRESULT hr = user->put_TerminalType(2); hr != Platform::S_OK) return Failure("the terminal type", hr);
    // This link is what RemoveUser later follows to find the terminal, so it has to be set in the
    // same transaction that makes the terminal.
    if (const HRESULT hr = user->put_Terminal(terminal.Get()); hr != Platform::S_OK)
        return Failure("the user's terminal", hr);
    // Until this line nothing has been stored, so each return above leaves neither a user without
    // a telephone nor a terminal without a user.
    if (const HRESULT hr = connection->CommitTransaction(); hr != Platform::S_OK) return Failure("the commit", hr);
    return {};
}

std::string RemoveUser(const std::string& name)
{
    ComPtr<ICtkConnection> connection;
    ComPtr<ICtkUsers> users;
    if (std::string failed = OpenUsers(connection, users); !failed.empty()) return failed;
    ComPtr<ICtkUser> user = UserNamed(users.Get(), name);
    if (!user) return "the server has no user " + name;
    // The extension and the terminal are read before the removal because the later steps need them
    // once the user is gone. If either cannot be read it stays empty, and its clean-up below is
    // skipped.
    Bstr extension;
    (void)user->get_DialableAddress(&extension);
    ComPtr<ICtkTerminal> terminal;
    (void)user->get_Terminal(terminal.Put());

    // The connection is the process's: a removal that fails half-way leaves it as it was.
    struct Rollback {
        // A borrowed pointer. The ComPtr that owns the connection is declared before the guard and
        // so outlives it.
        ICtkConnection* connection;
        bool committed = false;
        ~Rollback()
        {
            // Runs on each return before the commit has succeeded, and when an exception passes
            // through as well.
            if (!committed) (void)connection->RollbackTransaction();
        }
    } rollback{connection.Get()};
    Platform::Variant which;
    // The collection is given the user object itself, not an index or a name, so the entry removed
    // is the one UserNamed found.
    which.SetDispatch(static_cast<Platform::IDispatch*>(user.Get()));
    if (const HRESULT hr = users->Remove(which); hr != Platform::S_OK) return Failure("removing the user", hr);
    // The terminal goes with its last user; one that others work at stays theirs.
    if (terminal) {
        // Counted after the user's removal in the same transaction, so the count holds the
        // remaining users. Counted earlier, it would include the one being removed, and 0 would
        // not be reached for a terminal of his own.
        ComPtr<ICtkTerminalUsers> others;
        std::int32_t count = 0;
        if (const HRESULT hr = terminal->get_Users(others.Put()); hr != Platform::S_OK || !others)
            return Failure("the users of the terminal", hr);
        if (const HRESULT hr = others->get_Count(&count); hr != Platform::S_OK)
            return Failure("the users of the terminal", hr);
        if (count == 0) {
            ComPtr<ICtkTerminals> terminals;
            if (const HRESULT hr = connection->get_Terminals(terminals.Put()); hr != Platform::S_OK)
                return Failure("the terminals", hr);
            Platform::Variant item;
            item.SetDispatch(static_cast<Platform::IDispatch*>(terminal.Get()));
            if (const HRESULT hr = terminals->Remove(item); hr != Platform::S_OK)
                return Failure("removing the user's terminal", hr);
        }
    }

    // The phone goes before the commit and comes back when the commit fails, so that no phone
    // outlives its number's owner and a refused removal keeps the user's phone.
    std::optional<msc::sip_phone> phone;
    // Both live outside the try block because a failed commit needs them again: the directory to
    // write to and the full copy of the phone.
    std::optional<msc::reg_record> phones;
    const std::string label = msc::number_phone_label(extension.Utf8());
    if (!extension.Empty()) {
        try {
            phones = msc::sip_phones_directory(msc::open_configuration_root());
            // The phone is loaded in full before its record is removed, since that copy is the
            // sole source for putting it back. No record under the label means there is no phone,
            // and the removal of the user goes on without this step.
            msc::reg_record record;
            if (msc::find_record(*phones, label, record)) phone = msc::load_sip_phone(record);
        } catch (...) {
            return "the media service's configuration cannot be read";
        }
        if (phone && Platform::FAILED(msc::remove<msc::schema::sip_phones_tag>(*phones, label)))
            return "the phone of the extension " + extension.Utf8() + " cannot be removed";
    }
    // On failure the phone is put back first; the guard then rolls the toolkit's changes back on
    // return. If the phone cannot be restored either, the text says so, because the two stores no
    // longer agree.
    if (const HRESULT hr = connection->CommitTransaction(); hr != Platform::S_OK) {
        std::string failed = Failure("the commit", hr);
        if (phone) {
            try {
                (void)msc::add_sip_phone(*phones, *phone);
            } catch (...) {
                failed += " (the phone of the extension " + extension.Utf8() + " was removed and cannot be restored)";
            }
        }
        return failed;
    }
    // Set only once the commit went through, so the guard has nothing left to undo. The reload
    // follows the commit, and is sent only if a phone was taken away.
    rollback.committed = true;
    if (phone) msc::SendVoxcoreReload();
    return {};
}

bool WritePhone(const std::string& number, const std::string& realm, std::string_view secret)
{
    try {
        const msc::reg_record phones = msc::sip_phones_directory(msc::open_configuration_root());
        // The new phone is built before the old record is touched, so an exception while building
        // it leaves the existing phone in place.
        const msc::sip_phone phone = msc::new_number_phone(number, realm, secret);
        // The number's one record: the toolkit's provisioned phone of the user's number, which
        // no SIP phone can register with, becomes the phone with the secret.
        msc::detail::write_scope scope(phones);
        if (msc::reg_record existing; msc::find_record(phones, phone.label, existing) &&
                                      Platform::FAILED(msc::remove<msc::schema::sip_phones_tag>(phones, phone.label)))
            return false;
        (void)msc::add_sip_phone(phones, phone);
        // Reached only after the old record is gone and the new one is written. A return or an
        // exception before it ends the scope uncommitted.
        scope.commit();
        return true;
    } catch (...) {
        return false;
    }
}

std::string AddPhone(const std::string& number, const std::string& realm, std::string_view secret)
{
    if (secret.empty()) return "the phone's secret is empty";
    ComPtr<ICtkConnection> connection;
    ComPtr<ICtkUsers> users;
    if (std::string failed = OpenUsers(connection, users); !failed.empty()) return failed;
    if (!OwnerOf(users.Get(), number)) return "no user has the extension " + number;
    try {
        // A record with an empty hash is a phone the toolkit provisioned without a secret, and it
        // does not block the call: WritePhone replaces it. A record with a hash can already
        // register, so it is kept and the call is refused.
        msc::reg_record existing;
        if (msc::find_record(msc::sip_phones_directory(msc::open_configuration_root()), msc::number_phone_label(number),
                             existing) &&
            !msc::load_sip_phone(existing).account.hash.empty())
            return "the extension " + number + " has a phone already";
    } catch (...) {
        return "the media service's configuration cannot be read";
    }
    if (!WritePhone(number, realm, secret)) return "the media service's configuration cannot be written";
    // A running media service takes the phone at once; one that is not running reads it when
    // it starts.
    msc::SendVoxcoreReload();
    return {};
}

std::vector<std::string> MoveFormerPhones()
{
    // The two lists split the result: numbers whose phone was moved, and numbers left alone
    // because both records exist. For a moved number 201 the notice names the new record and the
    // old "phone201".
    std::vector<std::string> notices;
    std::vector<std::string> kept;
    std::vector<std::string> moved;
    try {
        moved = msc::move_former_number_phones(msc::sip_phones_directory(msc::open_configuration_root()), kept);
    } catch (...) {
        // A failure comes back as the single notice, so the caller sees a text to show and no
        // exception.
        return {"the media service's phones of the former form (\"phone<number>\") cannot be moved: the "
                "media service's configuration cannot be read or written"};
    }
    for (const std::string& number : moved)
        notices.push_back("the phone of the number " + number + " is now the record " +
                          msc::number_phone_label(number) + " (it was phone" + number + ")");
    for (const std::string& number : kept)
        notices.push_back("the number " + number + " has two phones, phone" + number + " and " +
                          msc::number_phone_label(number) + ": remove one with the media service's console");
    // Numbers left with two phones changed nothing in the configuration, so they alone cause no
    // reload.
    if (!moved.empty()) msc::SendVoxcoreReload();
    return notices;
}

} // namespace KELvo::SuiteUsers

namespace KELvo::SuiteUsers {

namespace {

// The same prefix is used to recognise existing channels and to name new ones. If the two
// differed, numbering would start again at 1 and reuse pool names.
constexpr std::string_view kTrunkPool = "SipTrunk";

// The number n of a trunk channel's pool "SipTrunk<n>"; 0 for any other pool.
int TrunkChannelOf(const Bstr& pool)
{
    // For "SipTrunk12" the loop starts behind the 8 characters of the prefix and builds 1, then
    // 12. "SipTrunk" alone and "SipTrunkA" give 0.
    const std::string name = pool.Utf8();
    if (name.size() <= kTrunkPool.size() || name.compare(0, kTrunkPool.size(), kTrunkPool) != 0) return 0;
    int n = 0;
    for (std::size_t i = kTrunkPool.size(); i < name.size(); ++i) {
        // The limit is tested before each multiplication and keeps n far from overflowing an int:
        // the largest value that can come out is 100000 * 10 + 9 = 1000009. "SipTrunk1234567"
        // gives 0, as n is 123456 when the seventh digit arrives.
        if (name[i] < '0' || name[i] > '9' || n > 100000) return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// The highest channel number the trunk has; 0 when it has none.
std::string LastTrunkChannel(ICtkSwitchboardLines* lines, int& last)
{
    last = 0;
    std::int32_t count = 0;
    if (const HRESULT hr = lines->get_Count(&count); hr != Platform::S_OK) return Failure("the PBX's lines", hr);
    // Lines that are not external, or whose pool cannot be read, are skipped, and other pools
    // count as 0, which leaves the maximum alone. Gaps are not filled: with channels 1, 2 and 5
    // the result is 5.
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ICtkSwitchboardGenericLine> line;
        ComPtr<ICtkSwitchboardExternalLine> external;
        Bstr pool;
        if (lines->get_Item(Platform::Variant(i), line.Put()) != Platform::S_OK || !line ||
            line->QueryInterface(IID_ICtkSwitchboardExternalLine, external.PutVoid()) != Platform::S_OK ||
            external->get_Pool(&pool) != Platform::S_OK)
            continue;
        last = std::max(last, TrunkChannelOf(pool));
    }
    return {};
}

} // namespace

std::string AddSipTrunk(int channels)
{
    if (channels < 1 || channels > kMaxTrunkChannels)
        return "a trunk takes 1 to " + std::to_string(kMaxTrunkChannels) + " channels at a time";
    ComPtr<ICtkConnection> connection;
    if (std::string failed = OpenToolkit(connection); !failed.empty()) return failed;
    ComPtr<ICtkSwitchboard> switchboard;
    ComPtr<ICtkSwitchboardLines> lines;
    if (const HRESULT hr = connection->get_Switchboard(switchboard.Put()); hr != Platform::S_OK || !switchboard)
        return Failure("the PBX", hr);
    if (const HRESULT hr = switchboard->get_Lines(lines.Put()); hr != Platform::S_OK || !lines)
        return Failure("the PBX's lines", hr);
    // The PBX checks every number a line translates against the rights of the line's owner,
    // and a line without one may reach none: the trunk, like the dial assistant, is the
    // system user's.
    Account system;
    // The system user is found in the directory by name, then among the toolkit's users by the
    // identity that lookup returned.
    if (std::string failed = FindAccount("CallCenterSystemUser", system); !failed.empty())
        return failed + " (kelvo-setup makes it)";
    ComPtr<ICtkUsers> users;
    ComPtr<ICtkUser> owner;
    if (const HRESULT hr = connection->get_Users(users.Put()); hr != Platform::S_OK) return Failure("the users", hr);
    // The key here is the identity as a string, where the loops elsewhere pass an index.
    if (const HRESULT hr = users->get_Item(Platform::Variant(Bstr::FromUtf8(system.id)), owner.Put());
        hr != Platform::S_OK || !owner)
        return Failure("the system user", hr);
    // A phone's call comes in with the number it dialled and goes to the dial assistant, which
    // places it there.
    ComPtr<ICtkSwitchboardGenericLines> served;
    ComPtr<ICtkSwitchboardGenericLine> assistant;
    Bstr number;
    // The first line serving the dial assistant is taken, and its number becomes the attendant
    // address of each new trunk line. Without a number incoming calls would have nowhere to go, so
    // nothing is made.
    if (lines->GetServiceLines(Bstr(u"DialAssistant0"), served.Put()) != Platform::S_OK || !served ||
        served->get_Item(Platform::Variant(std::int32_t{0}), assistant.Put()) != Platform::S_OK || !assistant ||
        assistant->get_DialableAddress(&number) != Platform::S_OK || number.Empty())
        return "the dial assistant has no line with a number (kelvo-setup makes it)";
    int last = 0;
    if (std::string failed = LastTrunkChannel(lines.Get(), last); !failed.empty()) return failed;
    // Numbering goes on from the highest channel. With last = 4 and channels = 3 the loop makes
    // SipTrunk5, SipTrunk6 and SipTrunk7; on a trunk without channels it starts at SipTrunk1.
    for (int i = last + 1; i <= last + channels; ++i) {
        ComPtr<ICtkSwitchboardExternalLine> line;
        const Bstr pool = Bstr::FromUtf8(std::string(kTrunkPool) + std::to_string(i));
        if (const HRESULT hr = lines->CreateExternalLine(1, pool, Bstr(u""), line.Put()); hr != Platform::S_OK || !line)
            return Failure("making the trunk's line", hr);
        if (const HRESULT hr = line->put_AttendantAddress(number); hr != Platform::S_OK)
            return Failure("the trunk line's attendant address", hr);
        if (const HRESULT hr = line->put_User(owner.Get()); hr != Platform::S_OK)
            return Failure("the trunk line's owner", hr);
    }
    // One commit for all channels: if the third of five fails, the two made before it are not
    // stored either.
    if (const HRESULT hr = connection->CommitTransaction(); hr != Platform::S_OK) return Failure("the commit", hr);
    return {};
}

} // namespace KELvo::SuiteUsers
