/*
 * Presents a mail session to COM callers as a tree of objects: session, folders, messages, and
 * their recipients, attachments and fields. The objects are thin handles over shared state
 * structures, so two handles to one message see each other's changes and keep it alive. Edits stay
 * in memory until Update stores the message or Send mails a copy of it. Calls that use the mail
 * server's connection hold SessionState's mutex. Errors leave a method as an HRESULT, through
 * Boundary where the body can throw, and collections count from 1.
 */
#include "Platform/Mail/MailObjects.h"

#include "Platform/Com/DateTime.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"
#include "Platform/Mail/MailError.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>

namespace Platform::Mail {
namespace fs = std::filesystem;
namespace {

// Holds a message's type: the Type property reads and writes this header, and the message filter
// compares it.
constexpr const char* kClassHeader = "X-Kelvo-Message-Class";
// The one numeric key that CFields accepts for an attachment.
constexpr std::int32_t kAttachFileNameTag = 0x3704001E;

// Used wherever names, addresses or header names are compared without regard to case. The cast
// matters because tolower is undefined for negative values, which bytes of UTF-8 text can be when
// char is signed.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The method boundary of every mail object: the mail layer's errors keep their HRESULT and
// text for the caller's error information.
template <class F>
HRESULT Boundary(F&& body)
{
    // The inner catch turns a MailError into a ComError before ComBoundary sees it. Code in this
    // file can therefore throw either type, and helpers such as ResolveRecipient need to know
    // nothing of COM.
    return ComBoundary([&] {
        try {
            body();
        } catch (const MailError& e) {
            throw ComError(e.Error(), std::string_view(e.what()));
        }
    });
}

// Tells whether an optional argument was passed. COM marks an omitted one as VT_ERROR with
// DISP_E_PARAMNOTFOUND; an empty variant counts as omitted too, but VT_NULL counts as given.
bool Given(const Variant& v)
{
    return v.Type() != VT_EMPTY && !(v.Type() == VT_ERROR && v.Scode() == DISP_E_PARAMNOTFOUND);
}

// Follows a by-reference variant, as script callers often pass, to the value itself, so that the
// conversions below work on a plain value.
Variant Plain(const Variant& v)
{
    Variant out;
    if (FAILED(v.Dereference(&out)))
        throw ComError(DISP_E_TYPEMISMATCH);
    return out;
}

// Converts instead of insisting on a string: the number 5 gives "5". A value that cannot be
// converted throws the HRESULT of ChangeType, so the call belongs inside Boundary.
std::string Text(const Variant& v)
{
    Variant s;
    if (HRESULT hr = ChangeType(s, Plain(v), VT_BSTR); FAILED(hr))
        throw ComError(hr);
    return s.Str().Utf8();
}

// Converts like Text, so an index given as the string "2" works as 2.
std::int32_t Number(const Variant& v)
{
    Variant n;
    if (HRESULT hr = ChangeType(n, Plain(v), VT_I4); FAILED(hr))
        throw ComError(hr);
    return n.I4();
}

// The caller supplies the answer for an omitted argument; Send passes true, so a copy is kept
// unless the caller says otherwise.
bool Flag(const Variant& v, bool missing)
{
    if (!Given(v))
        return missing;
    Variant b;
    if (HRESULT hr = ChangeType(b, Plain(v), VT_BOOL); FAILED(hr))
        throw ComError(hr);
    return b.Bool() != 0;
}

// Gives the caller the reference that the smart pointer held: Detach lets go of it without
// releasing, so the count stays right with no extra AddRef.
template <class T, class I>
void Hand(ComPtr<T> object, I** out)
{
    *out = object.Detach();
}

// Compares whole path components after links and ".." are resolved. With the root /srv/out,
// /srv/out/a.txt is below it, but /srv/outside/a.txt is not, though the text begins alike. The
// root itself does not count as below.
bool Below(const fs::path& root, const fs::path& path)
{
    std::error_code ec;
    const fs::path r = fs::weakly_canonical(root, ec);
    const fs::path p = fs::weakly_canonical(path, ec);
    // An empty root must be refused here: it has no components, so the comparison below would find
    // any path beneath it.
    if (ec || r.empty())
        return false;
    auto [rootEnd, pathAt] = std::mismatch(r.begin(), r.end(), p.begin(), p.end());
    // The root must be used up completely and the path must have at least one component left.
    return rootEnd == r.end() && pathAt != p.end();
}

// Writes the name as a quoted string with quotes and backslashes escaped, so that a comma or a
// quote in it cannot be read as address syntax. A name that is empty or equals the address is left
// out.
std::string AddressText(const std::string& name, const std::string& address)
{
    if (name.empty() || name == address)
        return address;
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\" <" + address + ">";
}

// "Name <address>" or a bare address.
std::pair<std::string, std::string> SplitAddress(const std::string& text)
{
    // The last angle brackets are used, so a "<" inside the name does no harm. In "Ann" <x> the
    // name part is "Ann" with its quotes and a trailing space, which the steps below take off, and
    // the address is x.
    const std::size_t lt = text.rfind('<');
    const std::size_t gt = text.rfind('>');
    // Without a proper pair of brackets the whole text serves as both name and address.
    if (lt == std::string::npos || gt == std::string::npos || gt < lt)
        return {text, text};
    std::string name = text.substr(0, lt);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    const std::string address = text.substr(lt + 1, gt - lt - 1);
    // A text such as <x> has no name, so the address stands in for it.
    return {name.empty() ? address : name, address};
}

// Formats the moment in the process's local time with its numeric zone, such as "Mon, 01 Jan 2024
// 12:00:00 +0100", a form that ParseMailDate can read back.
std::string MailDate(std::time_t when)
{
    std::tm tm{};
    localtime_r(&when, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S %z", &tm);
    return buffer;
}

// Reads a Date header into UTC seconds, first with and then without the day of the week. Text
// after the zone is ignored, because end is only tested for null. A header that is empty or fits
// neither form gives 0, which get_TimeSent treats as no date.
std::time_t ParseMailDate(const std::string& text)
{
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S %z", &tm);
    if (!end)
        end = strptime(text.c_str(), "%d %b %Y %H:%M:%S %z", &tm);
    if (!end)
        return 0;
    // Taken before the call to timegm, which may rewrite the fields of tm, the offset among them.
    // For 12:00:00 +0100 the offset is 3600, and the result is 11:00 UTC.
    const long offset = tm.tm_gmtoff;
    return timegm(&tm) - offset;
}

// A DATE in local time as the moment it names.
std::time_t MomentOfLocalDate(DATE date)
{
    const auto c = CalendarFromDate(date);
    if (!c)
        throw ComError(E_INVALIDARG, std::string_view("not a date"));
    std::tm tm{};
    tm.tm_year = c->year - 1900;
    tm.tm_mon = c->month - 1;
    tm.tm_mday = c->day;
    tm.tm_hour = c->hour;
    tm.tm_min = c->minute;
    tm.tm_sec = c->second;
    // -1 lets mktime find out for itself whether summer time applied on that date; a fixed 0 would
    // put summer dates an hour off.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Shared by the session object and by what is reached from it, so the connection and the address
// book live as long as any of those objects is held.
struct SessionState {
    std::shared_ptr<MailSession> mail;
    std::shared_ptr<const AddressBook> book;
    MailObjectRules rules;
    std::mutex mutex; // one command at a time on the mail server's connection
    std::int32_t localeId = 0;
    std::int32_t codePageId = 0;
    std::map<std::string, Variant> options;

    // Finds the logged-on user by matching the mailbox with an address or a logon name, ignoring
    // case; the first match wins. The address returned is the mailbox itself, not the one in the
    // book. If nobody matches, the mailbox name fills all three fields, so callers get a usable
    // user in either case.
    MailUser Me() const
    {
        for (const MailUser& u : book->Users())
            if (Lower(u.address) == Lower(mail->Mailbox()) || Lower(u.logonName) == Lower(mail->Mailbox()))
                return {u.name, u.logonName, mail->Mailbox()};
        return {mail->Mailbox(), mail->Mailbox(), mail->Mailbox()};
    }
};
using SessionRef = std::shared_ptr<SessionState>;

// Shared between the message's list and the CRecipient handles, so a name set through a handle is
// the name Send uses. An empty address means not resolved yet.
struct RecipientState {
    std::string name;
    std::string address;
};

struct MessageState {
    SessionRef session;
    std::string folder; // empty: the local Outbox
    std::string id;     // empty until stored
    MailMessage mime;
    // seen is what the caller wants and storedSeen is what the store last held. Update compares
    // the two, so a change of the read mark alone does not store the message again.
    bool seen = false;
    bool storedSeen = false;
    // True for a new message. Setters that alter stored content set it; reading from a folder and
    // a successful Update clear it.
    bool changed = true;
    std::time_t received = 0;
    std::vector<std::shared_ptr<RecipientState>> recipients;
    bool deliveryReceipt = false;
    bool readReceipt = false;
    std::string sender; // "Name <address>" set through Sender; empty: the session's user
};
using MessageRef = std::shared_ptr<MessageState>;

// ---- address list ----------------------------------------------------------------------

class CAddressEntry final
    : public ComObject<CAddressEntry, DispatchImpl<IMailAddressEntry>, Via<IDispatch, DispatchImpl<IMailAddressEntry>>> {
public:
    static constexpr bool aggregatable = false;
    explicit CAddressEntry(MailUser user) : user_(std::move(user)) {}
    HRESULT get_Name(Bstr* name) override
    {
        if (!name) return E_POINTER;
        *name = Bstr::FromUtf8(user_.name);
        return S_OK;
    }
    HRESULT get_Address(Bstr* address) override
    {
        if (!address) return E_POINTER;
        *address = Bstr::FromUtf8(user_.address);
        return S_OK;
    }

private:
    MailUser user_;
};

// Shared by a CAddressEntries and its filter object, so setting the filter's name changes the
// Count and Item of the collection from the next call on.
struct EntriesState {
    std::vector<MailUser> users;
    std::string filter;
    // Applies the filter afresh on each call. A leading "=" asks for the whole name or logon name,
    // otherwise the start of either is enough: "an" finds Ann and Andrew, "=ann" finds only Ann.
    // Case is ignored.
    std::vector<MailUser> Visible() const
    {
        if (filter.empty())
            return users;
        const bool exact = filter.front() == '=';
        const std::string wanted = Lower(exact ? filter.substr(1) : filter);
        std::vector<MailUser> out;
        for (const MailUser& u : users) {
            const std::string n = Lower(u.name), l = Lower(u.logonName);
            // rfind with position 0 tests only the start of the string, so it works as a prefix
            // test.
            if (exact ? (n == wanted || l == wanted) : (n.rfind(wanted, 0) == 0 || l.rfind(wanted, 0) == 0))
                out.push_back(u);
        }
        return out;
    }
};

class CAddressEntryFilter final
    : public ComObject<CAddressEntryFilter, DispatchImpl<IMailAddressEntryFilter>,
                       Via<IDispatch, DispatchImpl<IMailAddressEntryFilter>>> {
public:
    static constexpr bool aggregatable = false;
    explicit CAddressEntryFilter(std::shared_ptr<EntriesState> state) : state_(std::move(state)) {}
    HRESULT get_Name(Bstr* name) override
    {
        if (!name) return E_POINTER;
        *name = Bstr::FromUtf8(state_->filter);
        return S_OK;
    }
    // Takes effect on the collection at once, because the state is shared. An empty name shows all
    // users again.
    HRESULT put_Name(const Bstr& name) override
    {
        state_->filter = name.Utf8();
        return S_OK;
    }

private:
    std::shared_ptr<EntriesState> state_;
};

class CAddressEntries final
    : public ComObject<CAddressEntries, DispatchImpl<IMailAddressEntries>, Via<IDispatch, DispatchImpl<IMailAddressEntries>>> {
public:
    static constexpr bool aggregatable = false;
    explicit CAddressEntries(std::vector<MailUser> users) : state_(std::make_shared<EntriesState>())
    {
        state_->users = std::move(users);
    }
    HRESULT get_Count(std::int32_t* count) override
    {
        if (!count) return E_POINTER;
        *count = static_cast<std::int32_t>(state_->Visible().size());
        return S_OK;
    }
    HRESULT get_Item(const Variant& index, IMailAddressEntry** entry) override
    {
        if (!entry) return E_POINTER;
        *entry = nullptr;
        return Boundary([&] {
            // The index counts within the filtered list, so the same number can mean another user
            // after the filter changes.
            const auto visible = state_->Visible();
            const std::int32_t i = Number(index);
            if (i < 1 || static_cast<std::size_t>(i) > visible.size())
                throw ComError(DISP_E_BADINDEX);
            Hand(CAddressEntry::Make(visible[static_cast<std::size_t>(i - 1)]), entry);
        });
    }
    HRESULT get_Filter(IMailAddressEntryFilter** filter) override
    {
        if (!filter) return E_POINTER;
        Hand(CAddressEntryFilter::Make(state_), filter);
        return S_OK;
    }

private:
    std::shared_ptr<EntriesState> state_;
};

class CAddressList final
    : public ComObject<CAddressList, DispatchImpl<IMailAddressList>, Via<IDispatch, DispatchImpl<IMailAddressList>>> {
public:
    static constexpr bool aggregatable = false;
    explicit CAddressList(SessionRef session) : session_(std::move(session)) {}
    HRESULT get_AddressEntries(IMailAddressEntries** entries) override
    {
        if (!entries) return E_POINTER;
        *entries = nullptr;
        // Each call builds a collection with its own user list and its own empty filter, so
        // filters set on different collections do not affect one another.
        return Boundary([&] { Hand(CAddressEntries::Make(session_->book->Users()), entries); });
    }
    HRESULT get_Name(Bstr* name) override
    {
        if (!name) return E_POINTER;
        *name = Bstr(u"Global Address List");
        return S_OK;
    }

private:
    SessionRef session_;
};

// ---- fields ----------------------------------------------------------------------------

// A field is a header of a message, or the file name of an attachment.
struct FieldTarget {
    MessageRef message;
    std::string header;              // the header's name
    // A position from 0, where -1 means that the field is a header. Attachments are only ever
    // appended in this code, so the position stays valid where a pointer would not survive the
    // vector growing.
    std::ptrdiff_t attachment = -1;  // the file name of this attachment instead
};

// Keeps no value of its own: it looks the header or the attachment up in the message at each call,
// so it shows later changes made elsewhere.
class CField final : public ComObject<CField, DispatchImpl<IMailField>, Via<IDispatch, DispatchImpl<IMailField>>> {
public:
    static constexpr bool aggregatable = false;
    explicit CField(FieldTarget target) : target_(std::move(target)) {}
    HRESULT get_Name(Bstr* name) override
    {
        if (!name) return E_POINTER;
        *name = Bstr::FromUtf8(target_.header);
        return S_OK;
    }
    HRESULT get_Value(Variant* value) override
    {
        if (!value) return E_POINTER;
        *value = Variant();
        // For a header that is no longer there, the value stays an empty variant and the call
        // still succeeds.
        if (target_.attachment >= 0) {
            *value = Variant(Bstr::FromUtf8(target_.message->mime.attachments[static_cast<std::size_t>(target_.attachment)].name));
        } else if (target_.message->mime.HasHeader(target_.header)) {
            *value = Variant(Bstr::FromUtf8(target_.message->mime.Header(target_.header)));
        }
        return S_OK;
    }
    HRESULT put_Value(const Variant& value) override
    {
        return Boundary([&] {
            const std::string text = Text(value);
            // Checked before either target is written, so a rejected text leaves the message as it
            // was.
            CheckHeaderText(target_.header, text);
            if (target_.attachment >= 0)
                target_.message->mime.attachments[static_cast<std::size_t>(target_.attachment)].name = text;
            else
                target_.message->mime.SetHeader(target_.header, text);
            target_.message->changed = true;
        });
    }

private:
    FieldTarget target_;
};

// Serves a message's headers when attachment_ is -1, or the single file name field of one
// attachment otherwise. The same convention runs through FieldsOf and FieldTarget.
class CFields final : public ComObject<CFields, DispatchImpl<IMailFields>, Via<IDispatch, DispatchImpl<IMailFields>>> {
public:
    static constexpr bool aggregatable = false;
    CFields(MessageRef message, std::ptrdiff_t attachment) : message_(std::move(message)), attachment_(attachment) {}
    HRESULT get_Count(std::int32_t* count) override
    {
        if (!count) return E_POINTER;
        *count = attachment_ >= 0 ? 1 : static_cast<std::int32_t>(message_->mime.headers.size());
        return S_OK;
    }
    HRESULT get_Item(const Variant& index, IMailField** field) override
    {
        if (!field) return E_POINTER;
        *field = nullptr;
        return Boundary([&] {
            const Variant v = Plain(index);
            // An attachment's field is found by number alone. A string is refused before Number
            // could convert it.
            if (attachment_ >= 0) {
                if (v.Type() == VT_BSTR || Number(v) != kAttachFileNameTag)
                    throw ComError(MAIL_E_NOT_FOUND, std::string_view("an attachment has only its file name field"));
                Hand(CField::Make(FieldTarget{message_, "file name", attachment_}), field);
                return;
            }
            std::string name;
            // A string is looked up as a header name even if it consists of digits; any other type
            // is converted to a position counted from 1.
            if (v.Type() == VT_BSTR) {
                name = v.Str().Utf8();
                if (!message_->mime.HasHeader(name))
                    throw ComError(MAIL_E_NOT_FOUND, std::string_view("the message has no field " + name));
            } else {
                const std::int32_t i = Number(v);
                if (i < 1 || static_cast<std::size_t>(i) > message_->mime.headers.size())
                    throw ComError(DISP_E_BADINDEX);
                // The field keeps the header's name and not its position, so headers added later
                // do not make it point elsewhere.
                name = message_->mime.headers[static_cast<std::size_t>(i - 1)].first;
            }
            Hand(CField::Make(FieldTarget{message_, name, -1}), field);
        });
    }
    HRESULT Add(const Bstr& name, const Variant& fieldClass, const Variant& value, IMailField** field) override
    {
        if (!field) return E_POINTER;
        *field = nullptr;
        return Boundary([&] {
            if (attachment_ >= 0)
                throw ComError(E_INVALIDARG, std::string_view("an attachment takes no new fields"));
            const std::string n = name.Utf8();
            // Only text fields exist: they become headers.
            if (Number(fieldClass) != VT_BSTR)
                throw ComError(E_INVALIDARG, std::string_view("only text fields can be added"));
            // An omitted value creates the header with empty text.
            const std::string text = Given(value) ? Text(value) : std::string();
            CheckHeaderText(n, n);
            CheckHeaderText(n, text);
            // A colon or a blank would end the header's name early. Names beginning with Content-
            // and MIME-Version describe how the body is encoded, so a caller cannot set them
            // through Add: "Content-Type" is lowered and caught by its prefix.
            if (n.empty() || n.find_first_of(": \t") != std::string::npos || Lower(n).rfind("content-", 0) == 0 ||
                Lower(n) == "mime-version")
                throw ComError(E_INVALIDARG, std::string_view("not a field name of its own: " + n));
            message_->mime.SetHeader(n, text);
            message_->changed = true;
            Hand(CField::Make(FieldTarget{message_, n, -1}), field);
        });
    }

private:
    MessageRef message_;
    std::ptrdiff_t attachment_;
};

// The collection, or with an index the one field.
HRESULT FieldsOf(const MessageRef& message, std::ptrdiff_t attachment, const Variant& index, IDispatch** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<CFields> fields = CFields::Make(message, attachment);
    if (!Given(index)) {
        Hand(fields, out);
        return S_OK;
    }
    // get_Item sets field to null before it does anything else, so on failure the caller receives
    // null along with the error. On success its reference passes straight to the caller.
    IMailField* field = nullptr;
    const HRESULT hr = fields->get_Item(index, &field);
    *out = field;
    return hr;
}

// ---- recipients and attachments --------------------------------------------------------

class CRecipient final
    : public ComObject<CRecipient, DispatchImpl<IMailRecipient>, Via<IDispatch, DispatchImpl<IMailRecipient>>> {
public:
    static constexpr bool aggregatable = false;
    CRecipient(MessageRef message, std::shared_ptr<RecipientState> state) : message_(std::move(message)), state_(std::move(state)) {}
    HRESULT get_Name(Bstr* name) override
    {
        if (!name) return E_POINTER;
        *name = Bstr::FromUtf8(state_->name);
        return S_OK;
    }
    // Renaming drops the address, because it belonged to the old name. Send, or a call of Resolve,
    // then looks the new name up.
    HRESULT put_Name(const Bstr& name) override
    {
        return Boundary([&] {
            const std::string text = name.Utf8();
            CheckHeaderText("recipient", text);
            state_->name = text;
            state_->address.clear();
            message_->changed = true;
        });
    }
    HRESULT get_Address(Bstr* address) override
    {
        if (!address) return E_POINTER;
        *address = Bstr::FromUtf8(state_->address);
        return S_OK;
    }
    // Looks up the name even when an address is already set, and replaces both by what the address
    // book says. If the lookup throws, neither has been touched.
    HRESULT Resolve(const Variant&) override
    {
        return Boundary([&] {
            const MailUser user = ResolveRecipient(*message_->session->book, state_->name);
            state_->name = user.name;
            state_->address = user.address;
        });
    }

private:
    MessageRef message_;
    std::shared_ptr<RecipientState> state_;
};

class CRecipients final
    : public ComObject<CRecipients, DispatchImpl<IMailRecipients>, Via<IDispatch, DispatchImpl<IMailRecipients>>> {
public:
    static constexpr bool aggregatable = false;
    explicit CRecipients(MessageRef message) : message_(std::move(message)) {}
    HRESULT get_Count(std::int32_t* count) override
    {
        if (!count) return E_POINTER;
        *count = static_cast<std::int32_t>(message_->recipients.size());
        return S_OK;
    }
    HRESULT get_Item(const Variant& index, IMailRecipient** recipient) override
    {
        if (!recipient) return E_POINTER;
        *recipient = nullptr;
        return Boundary([&] {
            const std::int32_t i = Number(index);
            if (i < 1 || static_cast<std::size_t>(i) > message_->recipients.size())
                throw ComError(DISP_E_BADINDEX);
            Hand(CRecipient::Make(message_, message_->recipients[static_cast<std::size_t>(i - 1)]), recipient);
        });
    }
    // The third and fourth arguments are accepted and ignored. Given an address, the recipient is
    // used as it stands; with only a name, Send resolves it later.
    HRESULT Add(const Variant& name, const Variant& address, const Variant&, const Variant&, IMailRecipient** recipient) override
    {
        if (!recipient) return E_POINTER;
        *recipient = nullptr;
        return Boundary([&] {
            auto state = std::make_shared<RecipientState>();
            if (Given(name))
                state->name = Text(name);
            if (Given(address))
                state->address = Text(address);
            CheckHeaderText("recipient", state->name);
            CheckHeaderText("recipient", state->address);
            // The list and the returned object hold the same state, so the caller can still rename
            // or resolve the recipient after it has been added.
            message_->recipients.push_back(state);
            message_->changed = true;
            Hand(CRecipient::Make(message_, state), recipient);
        });
    }

private:
    MessageRef message_;
};

class CAttachment final
    : public ComObject<CAttachment, DispatchImpl<IMailAttachment>, Via<IDispatch, DispatchImpl<IMailAttachment>>> {
public:
    static constexpr bool aggregatable = false;
    CAttachment(MessageRef message, std::size_t index) : message_(std::move(message)), index_(index) {}
    HRESULT get_Name(Bstr* name) override
    {
        if (!name) return E_POINTER;
        *name = Bstr::FromUtf8(Data().name);
        return S_OK;
    }
    HRESULT put_Name(const Bstr& name) override
    {
        return Boundary([&] {
            const std::string text = name.Utf8();
            CheckHeaderText("attachment name", text);
            Data().name = text;
            message_->changed = true;
        });
    }
    HRESULT get_Fields(const Variant& index, IDispatch** fields) override
    {
        return FieldsOf(message_, static_cast<std::ptrdiff_t>(index_), index, fields);
    }
    HRESULT WriteToFile(const Bstr& fileName) override
    {
        return Boundary([&] {
            // The path comes from the caller, so Below resolves it against writeRoot before
            // anything is opened.
            const fs::path path(fileName.Utf8());
            if (!Below(message_->session->rules.writeRoot, path))
                throw ComError(E_ACCESSDENIED, std::string_view("attachments are written only below " +
                                                                message_->session->rules.writeRoot.string()));
            std::error_code ec;
            // A link is refused even when its target lies below the root, and regardless of
            // whether the file it names exists yet.
            if (fs::is_symlink(path, ec))
                throw ComError(E_ACCESSDENIED, std::string_view("will not write through a link: " + path.string()));
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(Data().data.data(), static_cast<std::streamsize>(Data().data.size()));
            // Flushed before the test, since a full disk may show only when the buffered bytes are
            // really written. The same test catches a file that could not be opened.
            out.flush();
            if (!out)
                throw ComError(E_FAIL, std::string_view("cannot write " + path.string()));
        });
    }

private:
    // Looks the attachment up again on each use: adding another attachment may move the vector's
    // elements, so a stored reference could dangle.
    MailAttachment& Data() { return message_->mime.attachments[index_]; }
    MessageRef message_;
    std::size_t index_;
};

class CAttachments final
    : public ComObject<CAttachments, DispatchImpl<IMailAttachments>, Via<IDispatch, DispatchImpl<IMailAttachments>>> {
public:
    static constexpr bool aggregatable = false;
    explicit CAttachments(MessageRef message) : message_(std::move(message)) {}
    HRESULT get_Count(std::int32_t* count) override
    {
        if (!count) return E_POINTER;
        *count = static_cast<std::int32_t>(message_->mime.attachments.size());
        return S_OK;
    }
    HRESULT get_Item(const Variant& index, IMailAttachment** attachment) override
    {
        if (!attachment) return E_POINTER;
        *attachment = nullptr;
        return Boundary([&] {
            const std::int32_t i = Number(index);
            if (i < 1 || static_cast<std::size_t>(i) > message_->mime.attachments.size())
                throw ComError(DISP_E_BADINDEX);
            Hand(CAttachment::Make(message_, static_cast<std::size_t>(i - 1)), attachment);
        });
    }
    // The second argument is ignored; the new attachment goes to the end. Without a source the
    // attachment is kept with no data, and type is then not looked at.
    HRESULT Add(const Variant& name, const Variant&, const Variant& type, const Variant& source, IMailAttachment** attachment) override
    {
        if (!attachment) return E_POINTER;
        *attachment = nullptr;
        return Boundary([&] {
            MailAttachment a;
            if (Given(name))
                a.name = Text(name);
            CheckHeaderText("attachment name", a.name);
            if (Given(source)) {
                // Only file data exists here (type 1, the default).
                if (Given(type) && Number(type) != 1)
                    throw ComError(E_INVALIDARG, std::string_view("only file attachments are kept"));
                const fs::path path(Text(source));
                std::error_code ec;
                // symlink_status describes the link and not its target, so a link is not a regular
                // file and is refused, as are directories and devices.
                const auto status = fs::symlink_status(path, ec);
                if (!Below(message_->session->rules.readRoot, path) || ec || !fs::is_regular_file(status))
                    throw ComError(E_ACCESSDENIED, std::string_view("attachments are read only from regular files below " +
                                                                    message_->session->rules.readRoot.string()));
                std::ifstream in(path, std::ios::binary);
                a.data.assign(std::istreambuf_iterator<char>(in), {});
                // A file that could not be opened has the fail bit without the end-of-file bit and
                // is reported here; an empty file passes and gives an empty attachment.
                if (!in && !in.eof())
                    throw ComError(E_FAIL, std::string_view("cannot read " + path.string()));
                // Without a name of its own the attachment takes the last part of the path:
                // /srv/in/report.pdf becomes report.pdf.
                if (a.name.empty())
                    a.name = path.filename().string();
            }
            message_->mime.attachments.push_back(std::move(a));
            message_->changed = true;
            Hand(CAttachment::Make(message_, message_->mime.attachments.size() - 1), attachment);
        });
    }

private:
    MessageRef message_;
};

// ---- messages --------------------------------------------------------------------------

class CMessage final : public ComObject<CMessage, DispatchImpl<IMailMessage>, Via<IDispatch, DispatchImpl<IMailMessage>>> {
public:
    static constexpr bool aggregatable = false;
    explicit CMessage(MessageRef state) : m_(std::move(state)) {}

    HRESULT get_Subject(Bstr* v) override { return GetHeader("Subject", v); }
    HRESULT put_Subject(const Bstr& v) override { return PutHeader("Subject", v); }
    HRESULT get_Text(Bstr* v) override
    {
        if (!v) return E_POINTER;
        *v = Bstr::FromUtf8(m_->mime.text);
        return S_OK;
    }
    HRESULT put_Text(const Bstr& v) override
    {
        m_->mime.text = v.Utf8();
        m_->changed = true;
        return S_OK;
    }
    HRESULT get_Type(Bstr* v) override { return GetHeader(kClassHeader, v); }
    HRESULT put_Type(const Bstr& v) override { return PutHeader(kClassHeader, v); }
    HRESULT get_Importance(std::int32_t* v) override
    {
        if (!v) return E_POINTER;
        // A missing or unknown importance counts as normal, which is 1.
        const std::string i = Lower(m_->mime.Header("Importance"));
        *v = i == "low" ? 0 : i == "high" ? 2 : 1;
        return S_OK;
    }
    HRESULT put_Importance(std::int32_t v) override
    {
        if (v < 0 || v > 2) return E_INVALIDARG;
        m_->mime.SetHeader("Importance", v == 0 ? "low" : v == 2 ? "high" : "normal");
        m_->changed = true;
        return S_OK;
    }
    HRESULT get_Unread(VARIANT_BOOL* v) override
    {
        if (!v) return E_POINTER;
        *v = m_->seen ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }
    HRESULT put_Unread(VARIANT_BOOL v) override
    {
        // Leaves changed alone on purpose of the check in Update, which then sends only the new
        // read mark.
        m_->seen = v == VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_TimeReceived(DATE* v) override
    {
        if (!v) return E_POINTER;
        *v = m_->received ? LocalDateFromUnixTime(m_->received) : 0;
        return S_OK;
    }
    HRESULT get_TimeSent(DATE* v) override
    {
        if (!v) return E_POINTER;
        // The sent time is kept nowhere but in the Date header, so it is parsed on each call; a
        // missing or unreadable header gives the DATE value 0.
        const std::time_t t = ParseMailDate(m_->mime.Header("Date"));
        *v = t ? LocalDateFromUnixTime(t) : 0;
        return S_OK;
    }
    HRESULT put_TimeSent(DATE v) override
    {
        return Boundary([&] {
            // Send keeps a Date header that is already there, so a time set here is the one that
            // goes out.
            m_->mime.SetHeader("Date", MailDate(MomentOfLocalDate(v)));
            m_->changed = true;
        });
    }
    HRESULT get_Sender(IDispatch** v) override
    {
        if (!v) return E_POINTER;
        *v = nullptr;
        return Boundary([&] {
            std::string from = m_->mime.Header("From");
            // Without a From header the logged-on user is the sender, which is also what Send
            // would fill in. An entry made from the header has no logon name.
            MailUser user = m_->session->Me();
            if (!from.empty()) {
                auto [name, address] = SplitAddress(from);
                user = {name, "", address};
            }
            Hand(CAddressEntry::Make(user), v);
        });
    }
    HRESULT put_Sender(IDispatch* entry) override
    {
        return Boundary([&] {
            if (!entry)
                throw ComError(E_INVALIDARG, std::string_view("no sender"));
            Variant address, name;
            // The properties are fetched by name, so the argument need not be one of this file's
            // own CAddressEntry objects.
            if (HRESULT hr = DispatchCall(entry, u"Address", DISPATCH_PROPERTYGET, nullptr, 0, &address); FAILED(hr))
                throw ComError(hr);
            if (HRESULT hr = DispatchCall(entry, u"Name", DISPATCH_PROPERTYGET, nullptr, 0, &name); FAILED(hr))
                throw ComError(hr);
            // Only the logged-on user or a user of the address list may be the sender.
            const std::string a = Text(address);
            const MailUser me = m_->session->Me();
            bool known = Lower(a) == Lower(me.address);
            for (const MailUser& u : m_->session->book->Users())
                known = known || Lower(u.address) == Lower(a);
            if (!known)
                throw ComError(E_ACCESSDENIED, std::string_view("not a sender of this mail system: " + a));
            const std::string text = AddressText(Text(name), a);
            CheckHeaderText("From", text);
            m_->mime.SetHeader("From", text);
            m_->changed = true;
        });
    }
    HRESULT get_Recipients(IMailRecipients** v) override
    {
        if (!v) return E_POINTER;
        Hand(CRecipients::Make(m_), v);
        return S_OK;
    }
    HRESULT get_Attachments(IMailAttachments** v) override
    {
        if (!v) return E_POINTER;
        Hand(CAttachments::Make(m_), v);
        return S_OK;
    }
    HRESULT get_Fields(const Variant& index, IDispatch** v) override { return FieldsOf(m_, -1, index, v); }
    HRESULT get_DeliveryReceipt(VARIANT_BOOL* v) override
    {
        if (!v) return E_POINTER;
        *v = m_->deliveryReceipt ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT put_DeliveryReceipt(VARIANT_BOOL v) override
    {
        // Kept in memory and used by Send alone, which passes it along with the message.
        // ReadReceipt is used in Send too, but there it becomes a header.
        m_->deliveryReceipt = v != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_ReadReceipt(VARIANT_BOOL* v) override
    {
        if (!v) return E_POINTER;
        *v = m_->readReceipt ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT put_ReadReceipt(VARIANT_BOOL v) override
    {
        m_->readReceipt = v != VARIANT_FALSE;
        return S_OK;
    }

    // Resolves the recipients, completes the headers on a copy and hands that copy to the mail
    // session, with the plain addresses beside it. The last two arguments are ignored.
    HRESULT Send(const Variant& saveCopy, const Variant&, const Variant&) override
    {
        return Boundary([&] {
            SessionState& s = *m_->session;
            std::vector<std::string> to;
            std::vector<std::string> shown;
            for (const auto& r : m_->recipients) {
                // A recipient that already has an address is not looked up. One that is resolved
                // here keeps the result, so a second Send need not search again. A name that
                // cannot be resolved throws before anything is sent.
                if (r->address.empty()) {
                    const MailUser user = ResolveRecipient(*s.book, r->name);
                    r->name = user.name;
                    r->address = user.address;
                }
                to.push_back(r->address);
                shown.push_back(AddressText(r->name, r->address));
            }
            if (to.empty())
                throw ComError(E_INVALIDARG, std::string_view("the message has no recipient"));
            // The copy takes the headers added below, so sending does not alter the caller's
            // message.
            MailMessage out = m_->mime;
            const MailUser me = s.Me();
            if (!out.HasHeader("From"))
                out.SetHeader("From", AddressText(me.name, me.address));
            // Whoever the message is from, it was sent by the logged-on mailbox.
            if (Lower(SplitAddress(out.Header("From")).second) != Lower(me.address))
                out.SetHeader("Sender", AddressText(me.name, me.address));
            std::string toHeader;
            // Builds one To header with ", " between the entries, replacing any To header that the
            // message carried.
            for (const std::string& t : shown)
                toHeader += (toHeader.empty() ? "" : ", ") + t;
            out.SetHeader("To", toHeader);
            if (!out.HasHeader("Date"))
                out.SetHeader("Date", MailDate(std::time(nullptr)));
            if (!out.HasHeader(kClassHeader))
                out.SetHeader(kClassHeader, "IPM.Note");
            if (m_->readReceipt)
                out.SetHeader("Disposition-Notification-To", AddressText(me.name, me.address));
            // Taken only now: resolving and building need no connection, so other calls are not
            // held up in the meantime.
            std::lock_guard lock(s.mutex);
            // Sending comes before the copy, so nothing lands in Sent when the sending failed. The
            // copy is stored as read and with the current time.
            s.mail->Send(out, me.address, to, m_->deliveryReceipt);
            if (Flag(saveCopy, true))
                s.mail->Save("Sent", out, true, std::time(nullptr));
        });
    }
    // Stores the whole message if it is new or its content changed, sends just the read mark if
    // only that differs, and otherwise does nothing. The bookkeeping comes last, so after an error
    // the next Update tries again.
    HRESULT Update(const Variant&, const Variant&) override
    {
        return Boundary([&] {
            if (m_->folder.empty())
                return; // the Outbox is this session's own: nothing to keep
            SessionState& s = *m_->session;
            std::lock_guard lock(s.mutex);
            if (m_->id.empty() || m_->changed) {
                // A new message gets its time of receipt at the first save; later saves pass the
                // same time, so editing does not move it in a list sorted by time.
                if (!m_->received)
                    m_->received = std::time(nullptr);
                // The old id goes in and the one returned replaces it, so an id must not be
                // remembered across an Update.
                m_->id = s.mail->Save(m_->folder, m_->mime, m_->seen, m_->received, m_->id);
            } else if (m_->seen != m_->storedSeen) {
                s.mail->SetSeen(m_->folder, m_->id, m_->seen);
            }
            m_->storedSeen = m_->seen;
            m_->changed = false;
        });
    }
    HRESULT Delete() override
    {
        return Boundary([&] {
            // A message that was never stored, which includes those of the Outbox, has nothing to
            // remove, so the call succeeds quietly.
            if (m_->id.empty())
                return;
            std::lock_guard lock(m_->session->mutex);
            m_->session->mail->Remove(m_->folder, m_->id);
            // The object stays usable: without an id a later Update stores it as a new message.
            // Collections already read keep showing it.
            m_->id.clear();
            m_->changed = true;
        });
    }

private:
    HRESULT GetHeader(const char* name, Bstr* v)
    {
        if (!v) return E_POINTER;
        *v = Bstr::FromUtf8(m_->mime.Header(name));
        return S_OK;
    }
    HRESULT PutHeader(const char* name, const Bstr& v)
    {
        return Boundary([&] {
            const std::string text = v.Utf8();
            // A rejected text leaves the old header in place and the message unmarked.
            CheckHeaderText(name, text);
            m_->mime.SetHeader(name, text);
            m_->changed = true;
        });
    }

    MessageRef m_;
};

// What one call of get_Messages produced, shared with the collection's filter. The list is a
// snapshot: mail arriving later shows only after Messages is asked for again.
struct MessagesState {
    SessionRef session;
    std::string folder;
    std::vector<MessageRef> all;
    std::string typeFilter;
    // Unlike the address filter, the type must match in full and in case. An empty filter shows
    // all messages.
    std::vector<MessageRef> Visible() const
    {
        if (typeFilter.empty())
            return all;
        std::vector<MessageRef> out;
        for (const MessageRef& m : all)
            if (m->mime.Header(kClassHeader) == typeFilter)
                out.push_back(m);
        return out;
    }
};

class CMessageFilter final
    : public ComObject<CMessageFilter, DispatchImpl<IMailMessageFilter>, Via<IDispatch, DispatchImpl<IMailMessageFilter>>> {
public:
    static constexpr bool aggregatable = false;
    explicit CMessageFilter(std::shared_ptr<MessagesState> state) : state_(std::move(state)) {}
    HRESULT get_Type(Bstr* type) override
    {
        if (!type) return E_POINTER;
        *type = Bstr::FromUtf8(state_->typeFilter);
        return S_OK;
    }
    HRESULT put_Type(const Bstr& type) override
    {
        state_->typeFilter = type.Utf8();
        return S_OK;
    }

private:
    std::shared_ptr<MessagesState> state_;
};

class CMessages final
    : public ComObject<CMessages, DispatchImpl<IMailMessages>, Via<IDispatch, DispatchImpl<IMailMessages>>> {
public:
    static constexpr bool aggregatable = false;
    explicit CMessages(std::shared_ptr<MessagesState> state) : state_(std::move(state)) {}
    HRESULT get_Count(std::int32_t* count) override
    {
        if (!count) return E_POINTER;
        *count = static_cast<std::int32_t>(state_->Visible().size());
        return S_OK;
    }
    HRESULT get_Item(const Variant& index, IMailMessage** message) override
    {
        if (!message) return E_POINTER;
        *message = nullptr;
        return Boundary([&] {
            const auto visible = state_->Visible();
            const std::int32_t i = Number(index);
            if (i < 1 || static_cast<std::size_t>(i) > visible.size())
                throw ComError(DISP_E_BADINDEX);
            Hand(CMessage::Make(visible[static_cast<std::size_t>(i - 1)]), message);
        });
    }
    // Creates the message in memory only. It counts in this collection at once, but is stored in
    // the folder only when Update is called.
    HRESULT Add(const Variant& subject, const Variant& text, const Variant& type, const Variant& importance,
                IMailMessage** message) override
    {
        if (!message) return E_POINTER;
        *message = nullptr;
        return Boundary([&] {
            auto m = std::make_shared<MessageState>();
            m->session = state_->session;
            m->folder = state_->folder;
            if (Given(subject)) {
                const std::string s = Text(subject);
                CheckHeaderText("Subject", s);
                m->mime.SetHeader("Subject", s);
            }
            if (Given(type)) {
                const std::string t = Text(type);
                CheckHeaderText("Type", t);
                if (!t.empty())
                    m->mime.SetHeader(kClassHeader, t);
            }
            // Covers an omitted type as well as an empty one, so new messages have a type that the
            // filter can match.
            if (!m->mime.HasHeader(kClassHeader))
                m->mime.SetHeader(kClassHeader, "IPM.Note");
            if (Given(text))
                m->mime.text = Text(text);
            if (Given(importance)) {
                const std::int32_t i = Number(importance);
                if (i < 0 || i > 2)
                    throw ComError(E_INVALIDARG, std::string_view("importance is 0, 1 or 2"));
                m->mime.SetHeader("Importance", i == 0 ? "low" : i == 2 ? "high" : "normal");
            }
            // What a user writes into a folder is read already.
            m->seen = true;
            state_->all.push_back(m);
            Hand(CMessage::Make(m), message);
        });
    }
    HRESULT get_Filter(IMailMessageFilter** filter) override
    {
        if (!filter) return E_POINTER;
        Hand(CMessageFilter::Make(state_), filter);
        return S_OK;
    }
    // Orders by time received: 1, the default, oldest first, 2 newest first, and 0 leaves the
    // order as it is. The second argument is ignored.
    HRESULT Sort(const Variant& sortOrder, const Variant&) override
    {
        return Boundary([&] {
            const std::int32_t order = Given(sortOrder) ? Number(sortOrder) : 1;
            if (order == 0)
                return;
            // The full list is sorted, not just the filtered part, so the order holds when the
            // filter changes. Messages with equal times keep their order, and those not stored yet
            // have time 0 and so count as the oldest.
            std::stable_sort(state_->all.begin(), state_->all.end(), [&](const MessageRef& a, const MessageRef& b) {
                return order == 2 ? a->received > b->received : a->received < b->received;
            });
        });
    }

private:
    std::shared_ptr<MessagesState> state_;
};

class CFolder final : public ComObject<CFolder, DispatchImpl<IMailFolder>, Via<IDispatch, DispatchImpl<IMailFolder>>> {
public:
    static constexpr bool aggregatable = false;
    CFolder(SessionRef session, std::string folder, std::string name)
        : session_(std::move(session)), folder_(std::move(folder)), name_(std::move(name))
    {
    }
    HRESULT get_Name(Bstr* name) override
    {
        if (!name) return E_POINTER;
        *name = Bstr::FromUtf8(name_);
        return S_OK;
    }
    // Reads the folder's messages anew on each call, so two calls give separate copies with edits
    // of their own. For the Outbox, whose folder name is empty, the collection starts empty and
    // the server is not asked.
    HRESULT get_Messages(IMailMessages** messages) override
    {
        if (!messages) return E_POINTER;
        *messages = nullptr;
        return Boundary([&] {
            auto state = std::make_shared<MessagesState>();
            state->session = session_;
            state->folder = folder_;
            if (!folder_.empty()) {
                // Held for the whole loading, since the messages come over the shared connection.
                std::lock_guard lock(session_->mutex);
                for (StoredMessage& stored : session_->mail->Messages(folder_)) {
                    auto m = std::make_shared<MessageState>();
                    m->session = session_;
                    m->folder = folder_;
                    m->id = stored.id;
                    m->mime = std::move(stored.message);
                    // Both marks start equal and changed is cleared, so Update on an untouched
                    // message sends nothing.
                    m->seen = m->storedSeen = stored.seen;
                    m->received = stored.received;
                    m->changed = false;
                    for (const std::string& to : {m->mime.Header("To")})
                        if (!to.empty()) {
                            auto [name, address] = SplitAddress(to);
                            m->recipients.push_back(std::make_shared<RecipientState>(RecipientState{name, address}));
                        }
                    state->all.push_back(m);
                }
            }
            Hand(CMessages::Make(state), messages);
        });
    }

private:
    SessionRef session_;
    std::string folder_; // empty: the local Outbox
    std::string name_;
};

class CSession final : public ComObject<CSession, DispatchImpl<IMailSession>, Via<IDispatch, DispatchImpl<IMailSession>>> {
public:
    static constexpr bool aggregatable = false;
    explicit CSession(SessionRef state) : s_(std::move(state)) {}

    HRESULT SetLocaleIDs(std::int32_t localeId, const Variant& codePageId) override
    {
        return Boundary([&] {
            s_->localeId = localeId;
            if (Given(codePageId))
                s_->codePageId = Number(codePageId);
        });
    }
    HRESULT SetOption(const Bstr& name, const Variant& value) override
    {
        // Kept for whoever asks; the texts are UTF-8 whatever the options say.
        s_->options[Lower(name.Utf8())] = value;
        return S_OK;
    }
    HRESULT GetOption(const Bstr& name, Variant* value) override
    {
        if (!value) return E_POINTER;
        // An option that was never set gives an empty variant and not an error.
        const auto it = s_->options.find(Lower(name.Utf8()));
        *value = it == s_->options.end() ? Variant() : it->second;
        return S_OK;
    }
    HRESULT get_LocaleID(std::int32_t* v) override
    {
        if (!v) return E_POINTER;
        *v = s_->localeId;
        return S_OK;
    }
    HRESULT get_CodePageID(std::int32_t* v) override
    {
        if (!v) return E_POINTER;
        *v = s_->codePageId;
        return S_OK;
    }
    HRESULT get_Inbox(IMailFolder** folder) override { return GetDefaultFolder(1, folder); }
    HRESULT get_Outbox(IMailFolder** folder) override { return GetDefaultFolder(2, folder); }
    HRESULT GetDefaultFolder(std::int32_t type, IMailFolder** folder) override
    {
        if (!folder) return E_POINTER;
        *folder = nullptr;
        // The two tables run in parallel, indexed by type: 1 is INBOX, shown as Inbox, and 3 is
        // Sent, shown as Sent Items. Entry 2 is empty because the Outbox has no folder on the
        // server. Sent must stay the same name that Send stores its copies under. A new entry
        // needs both tables and the range check below.
        static const char* const kFolders[] = {"Calendar", "INBOX", "", "Sent", "Trash", "Contacts", "Journal", "Notes", "Tasks"};
        static const char* const kNames[] = {"Calendar", "Inbox", "Outbox", "Sent Items", "Deleted Items",
                                             "Contacts", "Journal", "Notes", "Tasks"};
        if (type < 0 || type > 8)
            return ComBoundary([] { throw ComError(E_INVALIDARG, std::string_view("no such default folder")); });
        Hand(CFolder::Make(s_, kFolders[type], kNames[type]), folder);
        return S_OK;
    }
    HRESULT get_CurrentUser(IMailAddressEntry** user) override
    {
        if (!user) return E_POINTER;
        *user = nullptr;
        return Boundary([&] { Hand(CAddressEntry::Make(s_->Me()), user); });
    }
    HRESULT GetAddressList(const Variant& listId, IMailAddressList** list) override
    {
        if (!list) return E_POINTER;
        *list = nullptr;
        return Boundary([&] {
            // An omitted id means the one list there is.
            if (Given(listId) && Number(listId) != 0)
                throw ComError(MAIL_E_NOT_FOUND, std::string_view("there is one address list, 0"));
            Hand(CAddressList::Make(s_), list);
        });
    }

private:
    SessionRef s_;
};

} // namespace

// Turns what a caller typed into one user with an address, or throws; it never picks among
// several. Recipient Resolve and message Send both rely on it.
MailUser ResolveRecipient(const AddressBook& book, const std::string& text)
{
    CheckHeaderText("recipient", text);
    // Text with an "@" is taken as an address without asking the book, unless a leading "=" marks
    // it as a name. front() is reached only after "@" was found, so the text cannot be empty
    // there.
    if (text.find('@') != std::string::npos && text.front() != '=') {
        // These characters would make it a list or a display form instead of one bare address.
        if (text.find_first_of(" <>,;\"") != std::string::npos)
            throw MailError(E_INVALIDARG, "not a mail address: " + text);
        return {text, text, text};
    }
    const bool exact = !text.empty() && text.front() == '=';
    const std::string wanted = Lower(exact ? text.substr(1) : text);
    // An empty prefix would match every user, so it is refused here; a lone "=" ends here too.
    if (wanted.empty())
        throw MailError(MAIL_E_NOT_FOUND, "no recipient named");
    std::vector<MailUser> found;
    for (const MailUser& u : book.Users()) {
        const std::string n = Lower(u.name), l = Lower(u.logonName);
        // The same rule as the address list's filter. With users Ann and Anna, "ann" matches both
        // and is ambiguous, while "=ann" finds Ann alone.
        if (exact ? (n == wanted || l == wanted) : (n.rfind(wanted, 0) == 0 || l.rfind(wanted, 0) == 0))
            found.push_back(u);
    }
    if (found.empty())
        throw MailError(MAIL_E_NOT_FOUND, "no user is called " + text);
    if (found.size() > 1)
        throw MailError(MAIL_E_AMBIGUOUS_RECIP, "several users are called " + text);
    // A user without an address would otherwise look unresolved to Send, which tells the two apart
    // by the empty address.
    if (found[0].address.empty())
        throw MailError(MAIL_E_NOT_FOUND, found[0].name + " has no mail address");
    return found[0];
}

ComPtr<IMailSession> MakeMailSessionObject(std::shared_ptr<MailSession> session, std::shared_ptr<const AddressBook> book,
                                           MailObjectRules rules)
{
    auto state = std::make_shared<SessionState>();
    state->mail = std::move(session);
    state->book = std::move(book);
    state->rules = std::move(rules);
    // The session object starts the tree: folders, messages and address lists are reached from it
    // and share this state.
    ComPtr<CSession> object = CSession::Make(state);
    // Detach and Attach move the single reference from one pointer type to the other, so the count
    // is neither raised nor dropped on the way.
    return ComPtr<IMailSession>::Attach(object.Detach());
}

} // namespace Platform::Mail
