// Choosing the directory mode: the role table, OK and Test with good and bad credentials,
// what is written (standalone clearing the account and the secret; nothing after a cancel
// or a failed test), the password in no event, message or output, the command-line front
// end, and against the test run's directory domain the real credential test and Browse.
#include "ProviderTestSupport.h"

#include "Components/AccountBook/Provider/AccountBookConfiguration.h"
#include "Components/AccountBook/Provider/DirectoryModeSetup.h"
#include "Components/AccountBook/Provider/DirectorySecret.h"
#include "Testing/RunProgram.h"
#include "Testing/SambaDomain/SambaDomain.h"
#include "Testing/TempStateRoot.h"

namespace ProviderTests {
namespace {

using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

// Compared as a whole, line break included. OK and Test show the same text for a rejected account.
const std::u16string kBadCredentialsText =
    u"Cannot access Active Directory using the provided credentials.\nUser name or password is incorrect.";

// The defaulted comparison lets a test compare the complete list of messages at once, so an extra,
// missing or reordered message fails as well.
struct Shown {
    MessageIcon icon;
    std::u16string caption;
    std::u16string text;
    bool operator==(const Shown&) const = default;
};

// A front end that plays a script against the dialog and keeps what it was shown.
class ScriptedFrontEnd : public IDirectoryModeFrontEnd, public AccountBookClient::IUserChooser {
public:
    // Plays the user: it sets fields and presses buttons on the dialog, and its result becomes the
    // result of Run, true for a dialog closed with OK and false for one that was cancelled.
    // Without a script of its own, a front end just presses OK.
    std::function<bool(CDirectoryModeDialog&)> script = [](CDirectoryModeDialog& d) { return d.Ok(); };
    std::vector<Shown> shown;
    // Browse: the display name to choose (nothing: cancel), and the listing offered.
    std::optional<std::u16string> choose;
    AccountBookClient::UserPickerListing offered;

    bool Run(CDirectoryModeDialog& dialog) override { return script(dialog); }
    void ShowMessage(MessageIcon icon, std::u16string_view caption, std::u16string_view text) override
    {
        shown.push_back({icon, std::u16string(caption), std::u16string(text)});
    }
    // The front end is its own chooser, so Browse ends up in ChooseUsers below.
    AccountBookClient::IUserChooser* Chooser() override { return this; }
    // Has three outcomes: no value when choose is unset, which means cancel; the path of the first
    // user with the wanted display name; and an empty list when no user has it. The listing is
    // kept first, so a test can look at it even after a cancel.
    std::optional<std::vector<std::u16string>> ChooseUsers(const AccountBookClient::UserPickerListing& listing) override
    {
        offered = listing;
        if (!choose)
            return std::nullopt;
        for (const auto& user : listing.users)
            if (user.name == *choose)
                return std::vector<std::u16string>{user.path};
        return std::vector<std::u16string>{};
    }
};

// A tester that knows one good account and counts its calls.
struct FakeTester {
    std::u16string goodUser = u"svc@corp.local";
    std::u16string goodPassword = u"Good-pw";
    std::vector<std::u16string> users;
    // The returned function points back to this object, so the tester must outlive the dialog that
    // uses it. The user is noted before the verdict, which means that rejected attempts count too.
    // An empty user passes with any password, as for a controller that uses its own identity.
    CredentialTester Get()
    {
        return [this](const std::u16string& user, const std::u16string& password) {
            users.push_back(user);
            return user.empty() || (user == goodUser && password == goodPassword);
        };
    }
};

// Supplies the domain role that SelectDirectoryMode would otherwise ask the system for.
class FixedRole : public ISystemInfo {
public:
    explicit FixedRole(std::uint32_t role) : m_role(role) {}
    std::uint32_t DomainRole() override { return m_role; }

private:
    std::uint32_t m_role;
};

class DirectoryModeSetupTest : public Testing::TempStateRootTest {};

TEST_F(DirectoryModeSetupTest, TheDomainRoleDecidesWhatMayBeChosen)
{
    struct Case {
        std::uint32_t role;
        DirectoryMode mode;
        bool standalone, directory, required, directoryChecked;
    };
    // What is allowed follows from the role, what is checked from the current mode, and the two
    // can disagree. A controller with an unknown mode starts on standalone although that is not
    // allowed to it, and the unlisted role 7 allows neither choice but still shows the directory
    // as checked.
    const Case cases[] = {
        {kRoleNone, kModeStandalone, true, false, false, false},
        {kRoleMember, kModeAD, true, true, true, true},
        {kRoleController, kModeAD, false, true, false, true},
        {kRoleController, kModeUnknown, false, true, false, false},
        {7, kModeAD, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        ScriptedFrontEnd frontEnd;
        FakeTester tester;
        CDirectoryModeDialog dialog(c.role, c.mode, u"", frontEnd, tester.Get());
        EXPECT_EQ(dialog.StandaloneAllowed(), c.standalone);
        EXPECT_EQ(dialog.DirectoryAllowed(), c.directory);
        EXPECT_EQ(dialog.AccountRequired(), c.required);
        EXPECT_EQ(dialog.DirectoryChecked(), c.directoryChecked);
        EXPECT_EQ(dialog.StandaloneChecked(), !c.directoryChecked);
        // The account fields need both conditions: the directory is selected and the role permits
        // it. Role 7 in AD mode has the first without the second, so its fields stay disabled.
        EXPECT_EQ(dialog.AccountControlsEnabled(), c.directoryChecked && c.directory);
        dialog.ClickStandalone();
        EXPECT_FALSE(dialog.AccountControlsEnabled());
        // A click moves the selection even where the role forbids it; the fields then follow the
        // role alone. The refusal itself comes with OK, as the next test shows.
        dialog.ClickDirectory();
        EXPECT_EQ(dialog.AccountControlsEnabled(), c.directory);
    }
}

TEST_F(DirectoryModeSetupTest, OkAndTestFollowTheRulesAndShowTheirStrings)
{
    enum Action { Ok, Test };
    struct Case {
        const char* name;
        std::uint32_t role;
        bool clickDirectory;
        std::u16string user, password;
        Action action;
        bool closes;
        std::vector<Shown> shown;
        std::vector<std::u16string> tested;
    };
    const Shown badCredentials{MessageIcon::Error, u"Error", kBadCredentialsText};
    const Shown accountRequired{MessageIcon::Error, u"Error", u"User account must be specified for Active Directory access."};
    const Shown invalidMode{MessageIcon::Error, u"Error", u"Invalid directory mode was selected."};
    const Shown connected{MessageIcon::Information, u"Success", u"Active Directory connection succeeded."};
    // The last column lists the users handed to the tester. It is empty where a rule rejects the
    // input first, so a missing account or a forbidden mode never leads to a sign-in attempt. A
    // controller without an account is tested with an empty user, and the password typed beside it
    // makes no difference.
    const Case cases[] = {
        {"standalone outside a domain", kRoleNone, false, u"", u"", Ok, true, {}, {}},
        {"directory outside a domain", kRoleNone, true, u"x", u"y", Ok, false, {invalidMode}, {}},
        {"member without an account", kRoleMember, true, u"", u"", Ok, false, {accountRequired}, {}},
        {"member with a wrong password", kRoleMember, true, u"svc@corp.local", u"bad", Ok, false, {badCredentials},
         {u"svc@corp.local"}},
        {"member with the right one", kRoleMember, true, u"svc@corp.local", u"Good-pw", Ok, true, {}, {u"svc@corp.local"}},
        {"controller left on standalone", kRoleController, false, u"", u"", Ok, false, {invalidMode}, {}},
        {"controller with its own identity", kRoleController, true, u"", u"ignored", Ok, true, {}, {u""}},
        {"test without a required account", kRoleMember, true, u"", u"", Test, false, {accountRequired}, {}},
        {"test that fails", kRoleMember, true, u"svc@corp.local", u"bad", Test, false, {badCredentials}, {u"svc@corp.local"}},
        {"test that passes", kRoleMember, true, u"svc@corp.local", u"Good-pw", Test, false, {connected}, {u"svc@corp.local"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFrontEnd frontEnd;
        FakeTester tester;
        // Each row starts on standalone whatever the role, so clickDirectory alone decides which
        // mode is selected when the button is pressed.
        CDirectoryModeDialog dialog(c.role, kModeStandalone, u"", frontEnd, tester.Get());
        if (c.clickDirectory)
            dialog.ClickDirectory();
        dialog.SetUserName(c.user);
        dialog.SetPassword(c.password);
        // Test has no result and never closes the dialog, so the comma expression supplies false
        // for it.
        const bool closes = c.action == Ok ? dialog.Ok() : (dialog.Test(), false);
        EXPECT_EQ(closes, c.closes);
        EXPECT_EQ(frontEnd.shown, c.shown);
        EXPECT_EQ(tester.users, c.tested);
        for (const auto& s : frontEnd.shown)
            EXPECT_EQ(s.text.find(u"Good-pw"), std::u16string::npos);
    }
}

class DirectoryModeWriteTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        // The starting point is a working directory setup with an account and a secret, so a test
        // can tell "left alone" from "cleared".
        WriteAccountBookKey({{"DirectoryMode", "AD"}, {"ADUserName", "old@corp.local"}});
        StoreLsaPrivateData(Bstr(kDirectoryPasswordKey), Bstr(u"Old-secret"));
    }
    std::pair<std::string, std::string> Settings()
    {
        CDirectorySettings settings;
        return {Utf16ToUtf8(settings.ReadString("DirectoryMode").value_or(u"<none>")),
                Utf16ToUtf8(settings.ReadString("ADUserName").value_or(u"<none>"))};
    }
    std::u16string Secret()
    {
        Bstr stored;
        RetrieveLsaPrivateData(Bstr(kDirectoryPasswordKey), &stored);
        std::u16string text(stored.View());
        // One trailing terminator is dropped if the stored text carries it, so that the result
        // compares equal to the plain password in the table.
        if (!text.empty() && text.back() == u'\0')
            text.pop_back();
        return text;
    }
};

TEST_F(DirectoryModeWriteTest, OkWritesTheChoiceAndStandaloneClearsTheAccountAndItsSecret)
{
    struct Case {
        const char* name;
        std::uint32_t role;
        std::function<bool(CDirectoryModeDialog&)> script;
        Platform::HRESULT hr;
        std::pair<std::string, std::string> settings;
        std::u16string secret;
    };
    const Case cases[] = {
        {"standalone", kRoleMember,
         [](CDirectoryModeDialog& d) {
             // The click is needed because the current setting is AD, which the dialog takes over
             // as its selection. The directory scripts below rely on the same thing and do not
             // click.
             d.ClickStandalone();
             return d.Ok();
         },
         Platform::S_OK, {"Standalone", ""}, u""},
        {"directory", kRoleMember,
         [](CDirectoryModeDialog& d) {
             EXPECT_EQ(d.UserName(), u"old@corp.local"); // the current setting
             d.SetUserName(u"svc@corp.local");
             d.SetPassword(u"Good-pw");
             return d.Ok();
         },
         Platform::S_OK, {"AD", "svc@corp.local"}, u"Good-pw"},
        {"cancel", kRoleMember, [](CDirectoryModeDialog&) { return false; }, Platform::S_FALSE, {"AD", "old@corp.local"},
         u"Old-secret"},
        {"a failed test, then cancel", kRoleMember,
         [](CDirectoryModeDialog& d) {
             // Here Ok returns false after the tester has rejected the password, and the script
             // passes that on as its own result. For SelectDirectoryMode this is the same as a
             // cancel: S_FALSE, with the old account and the old secret still there.
             d.SetUserName(u"svc@corp.local");
             d.SetPassword(u"bad");
             return d.Ok();
         },
         Platform::S_FALSE, {"AD", "old@corp.local"}, u"Old-secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest calls SetUp once per test, not once per row. Without this call the "cancel"
        // row would find the account written by the "directory" row and fail.
        SetUp();
        ScriptedFrontEnd frontEnd;
        frontEnd.script = c.script;
        FakeTester tester;
        FixedRole role(c.role);
        EXPECT_EQ(SelectDirectoryMode(frontEnd, role, tester.Get()), c.hr);
        EXPECT_EQ(Settings(), c.settings);
        EXPECT_EQ(Utf16ToUtf8(Secret()), Utf16ToUtf8(c.secret));
    }
}

TEST_F(DirectoryModeWriteTest, TheCommandLineTakesThePasswordFromAFileOrStandardInputOnly)
{
    const std::string program = KELVO_DIRECTORY_MODE_TOOL;
    // Outside a domain only standalone can be chosen; a member needs an account that works.
    WriteAccountBookKey({{"DirectoryMode", "AD"}, {"ADUserName", "old@corp.local"}, {"DomainRole", "1"},
                         {"DnsDomainName", "kelvo.invalid"}, {"DC", "127.0.0.1:1"}});
    StoreLsaPrivateData(Bstr(kDirectoryPasswordKey), Bstr(u"Old-secret"));

    // A password given as an argument is refused with exit code 2. The message explains the rule
    // but must not repeat the argument, since the output may end up in a log.
    auto refused = Testing::RunProgram(program, {"ad", "--user", "svc", "--password", "Arg-pw-9"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("never on the command line"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("Arg-pw-9"), std::string::npos);

    Testing::ProgramOptions stdinPassword;
    // The line break ends the password on standard input, as it would when typed or piped.
    stdinPassword.input = "Stdin-pw-7\n";
    auto failed = Testing::RunProgram(program, {"ad", "--user", "svc@kelvo.invalid", "--password-stdin"}, stdinPassword);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find("User name or password is incorrect."), std::string::npos) << failed.err;
    // Both streams are joined, so that the password is found whichever of them it might have been
    // written to.
    EXPECT_EQ((failed.out + failed.err).find("Stdin-pw-7"), std::string::npos);
    // Checked after the refused and the failed run together: neither may have touched the mode or
    // the account.
    EXPECT_EQ(Settings(), (std::pair<std::string, std::string>{"AD", "old@corp.local"}));

    // Standalone needs no credentials, so it succeeds with the same unreachable domain and clears
    // the account and the secret.
    auto standalone = Testing::RunProgram(program, {"standalone"});
    EXPECT_EQ(standalone.exitCode, 0) << standalone.err;
    EXPECT_EQ(Settings(), (std::pair<std::string, std::string>{"Standalone", ""}));
    EXPECT_EQ(Utf16ToUtf8(Secret()), "");
}

TEST_F(DirectoryModeWriteTest, TheConfigurationClassRunsTheFrontEndOfTheProcess)
{
    auto make = [] {
        Platform::ComPtr<IUdConfiguration> configuration;
        EXPECT_EQ(CAccountBookConfiguration::CreateInstance(nullptr, IUdConfiguration::iid,
                                                           reinterpret_cast<void**>(configuration.Put())),
                  Platform::S_OK);
        return configuration;
    };
    // Starts with a value other than the expected one, so that UNKNOWN after the call proves the
    // output was reset although the call failed.
    _UD_DIRECTORY_MODE mode = UD_DIRECTORY_MODE_AD;
    // Has to run before the parts are installed below: without a front end in the process the
    // method answers E_NOTIMPL.
    EXPECT_EQ(make()->SelectDirectoryMode(&mode), Platform::E_NOTIMPL);
    EXPECT_EQ(mode, UD_DIRECTORY_MODE_UNKNOWN);

    auto tester = std::make_shared<FakeTester>();
    // Shared with the function in parts, which takes scripts out of the list while the test goes
    // on. The first script cancels and the second presses OK.
    auto scripts = std::make_shared<std::vector<std::function<bool(CDirectoryModeDialog&)>>>();
    *scripts = {[](CDirectoryModeDialog&) { return false; },
                [](CDirectoryModeDialog& d) {
                    d.SetUserName(u"svc@corp.local");
                    d.SetPassword(u"Good-pw");
                    return d.Ok();
                }};
    DirectoryModeParts parts;
    // Runs once per selection and uses up one script. The list must not be empty at that point, so
    // the test may not select more often than it has scripts.
    parts.makeFrontEnd = [scripts]() -> std::unique_ptr<IDirectoryModeFrontEnd> {
        auto frontEnd = std::make_unique<ScriptedFrontEnd>();
        frontEnd->script = scripts->front();
        scripts->erase(scripts->begin());
        return frontEnd;
    };
    parts.systemInfo = std::make_shared<FixedRole>(kRoleMember);
    // The function refers to the tester without owning it. The local shared pointer keeps it alive
    // until the parts are removed at the end.
    parts.tester = tester->Get();
    UseDirectoryModeParts(parts);
    // Each make creates a new configuration object, so both selections get their front end from
    // the parts of the process and not from anything an earlier object kept.
    EXPECT_EQ(make()->SelectDirectoryMode(&mode), Platform::S_FALSE);
    EXPECT_EQ(Settings(), (std::pair<std::string, std::string>{"AD", "old@corp.local"}));
    EXPECT_EQ(make()->SelectDirectoryMode(&mode), Platform::S_OK);
    EXPECT_EQ(mode, UD_DIRECTORY_MODE_AD);
    EXPECT_EQ(Settings(), (std::pair<std::string, std::string>{"AD", "svc@corp.local"}));
    EXPECT_EQ(Utf16ToUtf8(Secret()), "Good-pw");
    // The parts belong to the process, so they are emptied again; otherwise a later test would
    // still meet this front end and a tester that no longer exists.
    UseDirectoryModeParts({});
}

// Against the test run's directory domain.
class DirectoryServerModeSetupTest : public Testing::TempStateRootTest {
protected:
    // Writes how to reach the domain but neither a mode nor an account, so the credentials in the
    // test come from the arguments and the dialog alone.
    void Use(const Testing::SambaDomain& d)
    {
        WriteAccountBookKey({{"DnsDomainName", d.dnsDomain}, {"DomainRole", "1"}, {"DC", d.address},
                             {"LdapCaFile", d.caFile.string()}});
    }
};

TEST_F(DirectoryServerModeSetupTest, CredentialsAreTestedAgainstTheDomainAndBrowseFillsTheAccountName)
{
    KELVO_REQUIRE_SAMBA_DOMAIN(d);
    Use(d);
    EXPECT_TRUE(TestDirectoryCredentials(Utf8ToUtf16(d.adminUser), Utf8ToUtf16(d.adminPassword)));
    // The bare account name is accepted as well as the form in which the test domain supplies its
    // administrator.
    EXPECT_TRUE(TestDirectoryCredentials(u"administrator", Utf8ToUtf16(d.adminPassword)));
    // Uses the same account with another password, so the failure comes from the password and not
    // from an unreachable server or an unknown user.
    EXPECT_FALSE(TestDirectoryCredentials(Utf8ToUtf16(d.adminUser), u"Wrong-pw"));

    ScriptedFrontEnd frontEnd;
    FakeTester tester;
    // The fake tester is enough, since neither Ok nor Test is pressed. Browse reads the real
    // domain with the account and password entered in the dialog.
    CDirectoryModeDialog dialog(kRoleMember, kModeAD, Utf8ToUtf16(d.adminUser), frontEnd, tester.Get());
    dialog.SetPassword(Utf8ToUtf16(d.adminPassword));
    // A user without a principal name: its account name at its domain.
    frontEnd.choose = u"historic";
    dialog.Browse();
    // The name is put together from the account name and the DNS domain, in the user@domain form
    // that the field also takes when typed by hand.
    EXPECT_EQ(Utf16ToUtf8(dialog.UserName()), "historic@" + d.dnsDomain);
    EXPECT_FALSE(frontEnd.offered.multiSelect);
    EXPECT_EQ(frontEnd.offered.scopeTypes, 0x13Au);
    bool computersOffered = false;
    // Looks through the whole listing for the domain controller's computer account, which must not
    // be offered as a user. The flag stays set once it has been found.
    for (const auto& user : frontEnd.offered.users)
        computersOffered = computersOffered || user.name == u"DC1";
    EXPECT_FALSE(computersOffered);
    // A cancelled choice changes nothing.
    dialog.SetUserName(Utf8ToUtf16(d.adminUser));
    dialog.SetPassword(Utf8ToUtf16(d.adminPassword));
    // With nothing to choose, ChooseUsers returns no value, which Browse has to treat as a cancel
    // and not as an empty selection.
    frontEnd.choose.reset();
    dialog.Browse();
    EXPECT_EQ(Utf16ToUtf8(dialog.UserName()), d.adminUser);
}

} // namespace
} // namespace ProviderTests
