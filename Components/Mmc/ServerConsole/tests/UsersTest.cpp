// A user's line in the Users list: its column texts as the toolkit gives them, the line of an
// account that cannot be read, the terminal registry of users sharing a phone, the check
// of the Set PIN dialog, and the Advanced page's forwarding for one or several users.
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/Users/Forwarding.h"
#include "Components/Mmc/ServerConsole/Users/TerminalRegistry.h"
#include "Components/Mmc/ServerConsole/Users/UserLine.h"
#include "Components/Mmc/ServerConsole/tests/ToolkitStandIns.h"

#include <gtest/gtest.h>

#include <map>

namespace KELvo::ServerConsole {
namespace {

using namespace Platform;
using Tests::FailWith;

class CTerminalStandIn final : public ICtkTerminalForwarder {
public:
    explicit CTerminalStandIn(std::u16string address) : address_(std::move(address)) {}
    HRESULT get_Address(Bstr* address) override
    {
        *address = Bstr(address_);
        return S_OK;
    }

private:
    std::u16string address_;
};

class CUserStandIn final : public ICtkUserForwarder {
public:
    HRESULT get_UserDialableAddresses(Bstr* out) override { return Give(numbers, out, "numbers"); }
    HRESULT get_DisplayName(Bstr* out) override { return Give(name, out, "name"); }
    HRESULT get_Mailbox(Bstr* out) override { return Give(mailbox, out, "mailbox"); }
    HRESULT get_EnableVoiceMail(VARIANT_BOOL* on) override
    {
        *on = voiceMail ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_Terminal(ICtkTerminal** out) override
    {
        reads.push_back("terminal");
        *out = nullptr;
        if (FAILED(terminalFailure)) return FailWith(terminalFailure, u"The terminal cannot be read");
        if (terminal.empty()) return S_FALSE;
        ComPtr<CTerminalStandIn> made(new CTerminalStandIn(terminal));
        made->AddRef();
        *out = made.Get();
        return S_OK;
    }
    HRESULT GetUserProperty(const Bstr& folder, const Bstr& name, Variant* value) override
    {
        if (!folder.View().empty()) return E_INVALIDARG;
        const auto it = properties.find(std::u16string(name.View()));
        *value = it == properties.end() ? Variant() : it->second;
        return S_OK;
    }

    std::u16string numbers = u"7201, 7202", name = u"Alice", mailbox = u"201", terminal;
    bool voiceMail = true;
    HRESULT terminalFailure = S_OK;
    std::string failing; // the read that fails
    std::map<std::u16string, Variant> properties;
    std::vector<std::string> reads;

private:
    HRESULT Give(const std::u16string& text, Bstr* out, const char* what)
    {
        reads.push_back(what);
        if (failing == what) return FailWith(E_ACCESSDENIED, u"The user cannot be read");
        *out = Bstr(text);
        return S_OK;
    }
};

ComPtr<CUserStandIn> MakeUser() { return ComPtr<CUserStandIn>(new CUserStandIn); }

TEST(ServerConsoleUsersTest, ColumnTextsComeFromTheToolkit)
{
    ComPtr<CUserStandIn> user = MakeUser();
    user->terminal = u"sip:desk-1";
    user->properties[u"ForwardMode"] = Variant(std::int32_t{1});
    user->properties[u"ForwardAddress"] = Variant(u"7300");
    std::vector<ComError> shown;
    const UserLineTexts texts = ReadUserLine(user.Get(), &shown);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(user->reads, (std::vector<std::string>{"numbers", "terminal", "name", "mailbox"}));
    const std::u16string expected[] = {u"Alice", u"7201, 7202", u"sip:desk-1", u"Sales desk", u"7300", u"201", u""};
    for (int column = 0; column < 7; ++column)
        EXPECT_EQ(UserColumnText(texts, true, u"Sales desk", column), expected[column]) << column;
    EXPECT_EQ(UserColumnText(texts, false, u"Sales desk", kUserName), u"<Account not found>");
    EXPECT_EQ(UserColumnText(texts, false, u"Sales desk", kUserPhoneNumbers), u"7201, 7202");
}

TEST(ServerConsoleUsersTest, ForwardingAndVoiceMailShowOnlyWhenOn)
{
    struct Case {
        Variant mode, address;
        bool voiceMail;
        std::u16string forward, mailbox;
    };
    const Case cases[] = {
        {Variant(std::int32_t{0}), Variant(u"7300"), false, u"", u""},
        {Variant(std::int32_t{2}), Variant(u"7300"), true, u"7300", u"201"},
        {Variant(u"1"), Variant(u"7301"), true, u"7301", u"201"},
        {Variant(std::int32_t{1}), Variant(std::int32_t{7300}), true, u"", u"201"},
        {Variant(), Variant(u"7300"), true, u"", u"201"},
    };
    for (const Case& c : cases) {
        ComPtr<CUserStandIn> user = MakeUser();
        user->properties[u"ForwardMode"] = c.mode;
        user->properties[u"ForwardAddress"] = c.address;
        user->voiceMail = c.voiceMail;
        const UserLineTexts texts = ReadUserLine(user.Get(), nullptr);
        EXPECT_EQ(texts.forwardAddress, c.forward);
        EXPECT_EQ(texts.mailbox, c.mailbox);
        EXPECT_EQ(std::count(user->reads.begin(), user->reads.end(), "mailbox"), c.voiceMail ? 1 : 0)
            << "the mailbox is read only with voice mail on";
    }
}

TEST(ServerConsoleUsersTest, AFailingReadRaisesButTheTerminalsIsOnlyShown)
{
    ComPtr<CUserStandIn> user = MakeUser();
    user->terminalFailure = E_UNEXPECTED;
    std::vector<ComError> shown;
    const UserLineTexts texts = ReadUserLine(user.Get(), &shown);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Error(), E_UNEXPECTED);
    EXPECT_EQ(shown[0].Description().View(), u"The terminal cannot be read");
    EXPECT_EQ(texts.terminalAddress, u"");
    EXPECT_EQ(texts.displayName, u"Alice");

    user = MakeUser();
    user->failing = "name";
    try {
        ReadUserLine(user.Get(), &shown);
        ADD_FAILURE() << "no error";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), E_ACCESSDENIED);
        EXPECT_EQ(e.Description().View(), u"The user cannot be read") << "the toolkit's own text";
    }
}

TEST(ServerConsoleUsersTest, DescriptionIsTheTextASpaceOrTheFailure)
{
    EXPECT_EQ(StoredDescription(std::optional<std::u16string>()), u" ");
    EXPECT_EQ(StoredDescription(std::optional<std::u16string>(u"")), u"");
    EXPECT_EQ(StoredDescription(std::optional<std::u16string>(u"Sales")), u"Sales");
    EXPECT_EQ(StoredDescription(ComError(E_FAIL, std::u16string_view(u"There is no such object on the server."))),
              u"There is no such object on the server.");
}

class CLine final : public IUserLine {
public:
    void RefreshLine() override { ++refreshes; }
    int refreshes = 0;
};

TEST(ServerConsoleUsersTest, UsersSharingATerminalAreRefreshedTogether)
{
    CTerminalRegistry registry;
    CLine alice, bob, carol, nobody;
    registry.Register(u"Alice", u"sip:desk-1", &alice);
    registry.Register(u"Bob", u"sip:desk-1", &bob);
    registry.Register(u"Carol", u"sip:desk-2", &carol);
    EXPECT_EQ(registry.LinesSharing(u"Alice", u"sip:desk-1"), std::vector<IUserLine*>{&bob});
    EXPECT_EQ(registry.LinesOnTerminal(u"sip:desk-1"), (std::vector<IUserLine*>{&alice, &bob}));
    // A user without a terminal, or a name not given, refreshes nobody.
    EXPECT_TRUE(registry.LinesSharing(u"Dave", u"").empty());
    EXPECT_TRUE(registry.LinesSharing(u"", u"sip:desk-1").empty());
    // Names are compared as they are written.
    EXPECT_EQ(registry.LinesSharing(u"alice", u"sip:desk-1").size(), 2u);

    // Alice is deleted: her terminal is released and Bob's line is the one to refresh.
    registry.Release(u"Alice", u"sip:desk-1");
    EXPECT_EQ(registry.TerminalOf(u"Alice"), u"");
    EXPECT_EQ(registry.LinesOfReleasedTerminals(), std::vector<IUserLine*>{&bob});
    // A second user of one display name takes the entry over.
    registry.Register(u"Carol", u"sip:desk-1", &nobody);
    EXPECT_EQ(registry.Size(), 2u);
    EXPECT_EQ(registry.LinesOfReleasedTerminals(), (std::vector<IUserLine*>{&bob, &nobody}));
    registry.Forget(&nobody);
    EXPECT_EQ(registry.LinesOnTerminal(u"sip:desk-1"), std::vector<IUserLine*>{&bob});
    registry.Clear();
    EXPECT_EQ(registry.Size(), 0u);
    EXPECT_TRUE(registry.LinesOfReleasedTerminals().empty());
}

TEST(ServerConsoleUsersTest, SetPinAcceptsUpToTenDigits)
{
    struct Case {
        std::u16string pin, confirmation;
        unsigned fault; // 0: accepted
        bool focusConfirmation;
    };
    const Case cases[] = {
        {u"", u"", 0, false},
        {u"0123456789", u"0123456789", 0, false},
        {u"1234", u"1235", IDS_PIN_NOT_CONFIRMED, true},
        {u"01234567890", u"01234567890", IDS_PIN_LENGTH, false},
        {u"12a4", u"12a4", IDS_PIN_DIGITS, false},
        {u" 123", u" 123", IDS_PIN_DIGITS, false},
    };
    for (const Case& c : cases) {
        const std::optional<PinFault> fault = CheckNewPin(c.pin, c.confirmation);
        EXPECT_EQ(fault ? fault->textId : 0u, c.fault) << Utf16ToUtf8(c.pin);
        if (fault) EXPECT_EQ(fault->focusConfirmation, c.focusConfirmation) << Utf16ToUtf8(c.pin);
    }
    EXPECT_EQ(Text(IDS_PIN_NOT_CONFIRMED), u"PIN was not confirmed successfully");
    EXPECT_EQ(Text(IDS_PIN_LENGTH), u"PIN must have between 0 and 10 digits");
    EXPECT_EQ(Text(IDS_PIN_DIGITS), u"PIN must contain only digits");
}

TEST(ServerConsoleUsersTest, SeveralUsersForwardingMergesAndWritesOnlyWhatWasDecided)
{
    const UserForwarding ann{true, true, u"7300", false};
    const UserForwarding ben{true, false, u"7301", true};
    const UserForwarding cid{true, true, u"7400", false};

    AdvancedValues page = MergeForwarding({ann, ben});
    EXPECT_EQ(page.intervene, TriState::Checked);
    EXPECT_EQ(page.forward, TriState::Indeterminate);
    EXPECT_EQ(page.noNotification, TriState::Indeterminate);
    EXPECT_EQ(page.address, u"*");
    EXPECT_TRUE(ForwardDetailsEnabled(page.forward));
    // Left as shown: no forwarding property is written for either user.
    EXPECT_TRUE(ForwardingWrites(page, ann).empty());
    EXPECT_TRUE(ForwardingWrites(page, ben).empty());
    EXPECT_EQ(InterveneToWrite(page), true);
    EXPECT_EQ(MergeForwarding({ann}).address, u"7300");
    EXPECT_FALSE(ForwardDetailsEnabled(MergeForwarding({ben}).forward));

    using W = std::vector<PropertyWrite>;
    struct Case {
        TriState forward, noNotification;
        std::u16string address;
        UserForwarding current;
        W writes;
    };
    const Case cases[] = {
        // Checked with an address typed: every user gets it, except one who has it already.
        {TriState::Checked, TriState::Checked, u"7400", ann,
         W{{u"ForwardMode", 1}, {u"ForwardAddress", u"7400"}, {u"RawForwardAddress", u"7400"}, {u"ForwardNotificationOff", 1}}},
        {TriState::Checked, TriState::Checked, u"7400", cid, W{{u"ForwardMode", 1}, {u"ForwardNotificationOff", 1}}},
        // Unchecked: ForwardMode 0 only, the address and notification keep their values.
        {TriState::Unchecked, TriState::Checked, u"7400", ann, W{{u"ForwardMode", 0}}},
        // Indeterminate with an address typed: only the users forwarding now get it.
        {TriState::Indeterminate, TriState::Indeterminate, u"7500", ann,
         W{{u"ForwardAddress", u"7500"}, {u"RawForwardAddress", u"7500"}}},
        {TriState::Indeterminate, TriState::Unchecked, u"7500", ben, W{}},
        // Checked with "*" kept: the mode and the notification, each user's own address.
        {TriState::Checked, TriState::Unchecked, u"*", ben, W{{u"ForwardMode", 1}, {u"ForwardNotificationOff", 0}}},
    };
    for (const Case& c : cases) {
        AdvancedValues saved{TriState::Indeterminate, c.forward, c.noNotification, c.address};
        EXPECT_EQ(ForwardingWrites(saved, c.current), c.writes) << Utf16ToUtf8(c.address) << " " << Utf16ToUtf8(c.current.address);
        EXPECT_EQ(InterveneToWrite(saved), std::nullopt);
    }
}

} // namespace
} // namespace KELvo::ServerConsole
