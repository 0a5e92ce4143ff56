// The quick-start console's user, route and phone wizards on the server the run command
// starts, as a new administrator uses them on a fresh state root after choosing the
// stand-alone directory mode. The phone models are the provisioning library's test models,
// installed as an installation holds them; the TFTP provisioning server runs on the test
// network as its service would. The media service's SIP trunk into the PBX is the
// administrator's, as kelvo-user gives it its channels: no line of a user's is made by hand.
// The console's window, offscreen in the test's process, follows its home page's links: the
// user creation wizard makes alice at 7101 and, with "Create additional user", bob at 7102
// (their lines, phone sets and the toolkit's own phone record of each extension are the
// toolkit's); the route wizard makes a provider registration to a sipp registrar. Each phone
// first asks the TFTP server for its model's file, as a new phone does; the phone wizard
// assigns it to its user, offering that MAC, and after Finish the phone fetches its generated
// file, whose account and password its softphone registers with. alice calls bob at 7102, his
// registered phone rings, both hear each other and alice hangs up; sipp has seen the
// registration, whose Digest answer verifies with the route's H(A1); the call log viewer lists
// the call; the recording console shows alice's line with the rights given there, which decide
// whether the store's selection returns the call (filed as the recording writer files one: the
// server records no call itself); and the home page shows two phones of the model. On SQLite
// and on PostgreSQL.
#include "Components/Configurator/FirstRunConsole/CreateUserWizard.h"
#include "Components/Configurator/FirstRunConsole/FirstRunWindow.h"
#include "Components/Configurator/FirstRunConsole/PhoneWizard.h"
#include "Components/Configurator/FirstRunConsole/RouteWizard.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/msc/sip_phone.h"
#include "Components/MediaServer/utils/digest.h"
#include "Components/Mmc/Tally/FilterSettings.h"
#include "Components/Mmc/Tally/ItemLists.h"
#include "Components/Mmc/Tally/TallySnapin.h"
#include "Components/Mmc/Tally/TallyStrings.h"
#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/Acceptance/tests/RecordingConsoleSteps.h"
#include "Testing/ChildProcess.h"
#include "Testing/RunProgram.h"
#include "Testing/SippRunner.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

Testing::TestNetwork network;
const bool g_app = Testing::UseOffscreenApplication();

namespace fs = std::filesystem;
using namespace KELvo::FirstRun;
using Platform::S_OK;

const fs::path kBin = KELVO_PROGRAM_FOLDER;
const fs::path kSippDir = MEDIA_SIPP_DIR;

// The phones' MACs, as their files' names carry them.
const std::map<std::string, std::string> kMacOf{{"7101", "0004f2000101"}, {"7102", "0004f2000102"}};
// The channels of the media service's trunk into the PBX: a call between two phones takes two
// (the caller's call in, the PBX's call out to the called phone).
constexpr int kTrunkChannels = 6;
// The provider's account at the registrar (register_registrar_server.xml checks it).
constexpr char kProviderUser[] = "kelvo", kProviderRealm[] = "sipp.test", kProviderPassword[] = "kelvo-secret";

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// PhoneFeeder in the foreground on the server's end of the test network, a port of the
// system's choosing, stopped by its process id.
class TftpService {
public:
    explicit TftpService(const fs::path& output) : output_(output)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (output.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> args{(kBin / "PhoneFeeder").string(), "--listen",
                                      Testing::TestNetwork::Text(Testing::TestNetwork::First()) + ":0"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        const std::regex serving(R"(serving TFTP on [0-9.]+:([0-9]+))");
        Testing::Eventually([&] {
            std::smatch m;
            const std::string said = ReadText(output_);
            if (std::regex_search(said, m, serving)) port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
            return port_ != 0 || pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        });
    }
    ~TftpService() { Stop(); }
    TftpService(const TftpService&) = delete;
    TftpService& operator=(const TftpService&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string Output() const { return ReadText(output_) + ReadText(output_.string() + ".err"); }
    // 0 when it ended in order on SIGTERM.
    int Stop()
    {
        if (pid_ <= 0) return status_;
        ::kill(pid_, SIGTERM);
        int status = 0;
        if (!Testing::Eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

    // A phone's request with tftp-hpa's client: the file's text, or nothing when it was not
    // served.
    std::optional<std::string> Fetch(const std::string& name, const fs::path& into) const
    {
        fs::remove(into);
        const Testing::ProgramRun run =
            Testing::RunProgram("tftp", {"-m", "binary", Testing::TestNetwork::Text(Testing::TestNetwork::First()),
                                         std::to_string(port_), "-c", "get", name, into.string()});
        // tftp-hpa leaves an empty file behind an error and says so on its output.
        if (run.exitCode != 0 || run.out.find("Error") != std::string::npos || run.err.find("Error") != std::string::npos)
            return std::nullopt;
        return ReadText(into);
    }

private:
    fs::path output_;
    pid_t pid_ = -1;
    int status_ = -1;
    std::uint16_t port_ = 0;
};

// A value of the generated file: "key=value" on a line of its own.
std::string FileValue(const std::string& text, const std::string& key)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex("(^|\n)" + key + "=([^\n]*)")) ? m[2].str() : std::string();
}

std::string LastMessage(const Testing::ScriptedPrompter& prompter)
{
    return prompter.messages.empty() ? std::string() : prompter.messages.back().text.toStdString();
}

// The user creation wizard's account and number pages for one user.
void FillUser(CCreateUserWizard& wizard, const Testing::PhoneUser& user)
{
    ASSERT_EQ(wizard.currentId(), kAccountTemplate);
    wizard.Field(201)->setText(QString::fromStdString(user.name));
    wizard.Field(202)->setText(QString::fromStdString(user.name) + " Example");
    wizard.Field(203)->setText("Sales");
    wizard.Field(204)->setText("pw-" + QString::fromStdString(user.number));
    wizard.Field(205)->setText("pw-" + QString::fromStdString(user.number));
    wizard.next();
    ASSERT_EQ(wizard.currentId(), kRolesTemplate);
    wizard.Field(207)->setText(QString::fromStdString(user.number));
    wizard.next();
    ASSERT_EQ(wizard.currentId(), kCompletionTemplate);
}

// The page's text shows the label followed by the count.
bool ShowsCount(const std::string& page, const std::string& label, int count)
{
    return std::regex_search(page, std::regex(label + "\\s+" + std::to_string(count) + "\\b"));
}

// The Digest answer of the REGISTER sipp took after its challenge, checked with H(A1):
// MD5(HA1:nonce:MD5("REGISTER:" uri)), the challenge offering no qop.
::testing::AssertionResult AnswerVerifies(const std::string& messages, const std::string& ha1)
{
    std::smatch m;
    if (!std::regex_search(messages, m, std::regex(R"(Authorization: *Digest ([^\r\n]*))")))
        return ::testing::AssertionFailure() << "no REGISTER with credentials";
    const std::string header = m[1];
    const auto field = [&](const char* name) {
        std::smatch f;
        return std::regex_search(header, f, std::regex(std::string("(^|[ ,])") + name + "=\"?([^\",]*)\"?"))
                   ? f[2].str()
                   : std::string();
    };
    const std::string ha2(digest::view(digest::md5_hex("REGISTER:" + field("uri"))));
    const std::string expected(digest::view(digest::md5_hex(ha1 + ":" + field("nonce") + ":" + ha2)));
    if (field("username") != kProviderUser || field("realm") != kProviderRealm)
        return ::testing::AssertionFailure() << "credentials of another account: " << header;
    if (field("response") != expected)
        return ::testing::AssertionFailure() << "response " << field("response") << ", H(A1) gives " << expected;
    return ::testing::AssertionSuccess();
}

// The registered phones of a number among the media service's phones.
std::vector<msc::sip_phone> PhonesOf(const std::string& number)
{
    std::vector<msc::sip_phone> found;
    for (const auto& [label, phone] :
         msc::load_directory<msc::schema::sip_phones_tag>(msc::sip_phones_directory(msc::open_configuration_root())))
        if (phone.dpattern == number) found.push_back(phone);
    return found;
}

// The number of the terminal at which the running locator has the user of the extension
// working; empty when it has none.
std::string TerminalOf(const std::string& extension)
{
    Platform::ComPtr<KELvo::ILocationManager> locator;
    Platform::ComPtr<KELvo::ILmUserInfo> owner;
    Platform::ComPtr<KELvo::ILmTerminalInfo> terminal;
    Platform::Bstr number;
    if (Platform::CoCreateInstance(KELvo::CLSID_LocationManager, nullptr, Platform::CLSCTX_ALL,
                                   KELvo::IID_ILocationManager, locator.PutVoid()) != S_OK ||
        locator->get_OwnerInfoByNumber(Platform::Bstr::FromUtf8(extension), owner.Put()) != S_OK || !owner ||
        owner->get_Terminal(terminal.Put()) != S_OK || !terminal || terminal->get_DialableNumber(&number) != S_OK)
        return {};
    return number.Utf8();
}

class FirstRunPhoneAcceptanceTest : public Testing::TempStateRootTest {
protected:
    void Run(bool postgres);
};

void FirstRunPhoneAcceptanceTest::Run(bool postgres)
{
    std::unique_ptr<Testing::TestPostgresDatabase> database;
    if (postgres) database = std::make_unique<Testing::TestPostgresDatabase>();
    Testing::AcceptanceServer server(kBin, database ? std::optional(database->ConnectionString()) : std::nullopt);
    // No phones and no lines: the wizards make the users and their phones, the toolkit their
    // lines.
    server.SetUserSetUp([] {});
    // The phone models of the installation (KELVODIR, for the console and the server alike),
    // in the language folder of the default language.
    KELvo::Tests::ProvisioningInstallation installation;
    server.AddInProcessAdministration([&] {
        ASSERT_NO_FATAL_FAILURE(installation.Install(Root()));
        KELvo::Tests::WriteFile(installation.XmlPath(), KELvo::Tests::ReadFile(KELvo::Tests::DataDir() / "provisioning.xml"));
    });
    server.AddAdministration([] {
        const Testing::ProgramRun run = Testing::RunProgram((kBin / "kelvo-directory-mode").string(), {"standalone"});
        if (run.exitCode != 0) std::fprintf(stderr, "%s%s", run.out.c_str(), run.err.c_str());
        return run.exitCode == 0 ? 0 : 30;
    });
    server.AddAdministration([] { return Testing::StoreSipTrunk(kTrunkChannels); });
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::ScopedEnv config("XDG_CONFIG_HOME", (Root() / "config").string());
    TftpService tftp(Root() / "phonefeeder.out");
    ASSERT_NE(tftp.Port(), 0) << tftp.Output();

    Testing::ScriptedPrompter prompter;
    auto window = std::make_unique<CFirstRunWindow>(std::make_shared<CServerHomePageSources>(), LinkFolders{kBin, kBin.parent_path()});
    window->show();
    ASSERT_TRUE(Testing::Eventually([&] {
        QCoreApplication::processEvents();
        return !window->View().loading;
    }));
    EXPECT_TRUE(window->View().phoneError.empty()) << window->View().phoneError;

    // alice, then bob with "Create additional user".
    prompter.dialogs.push_back([&](QDialog& dialog) {
        auto& wizard = dynamic_cast<CCreateUserWizard&>(dialog);
        wizard.next();
        ASSERT_NO_FATAL_FAILURE(FillUser(wizard, Testing::kAlice));
        wizard.Role(323)->click();
        wizard.next();
        // alice is made, then the account page of the next user shows.
        ASSERT_TRUE(Testing::Eventually([&] {
            QCoreApplication::processEvents();
            return wizard.currentId() == kAccountTemplate;
        })) << LastMessage(prompter);
        ASSERT_NO_FATAL_FAILURE(FillUser(wizard, Testing::kBob)) << LastMessage(prompter);
        // bob is the last.
        if (wizard.Role(323)->isChecked()) wizard.Role(323)->click();
        ASSERT_TRUE(wizard.button(QWizard::FinishButton)->isVisible());
        wizard.button(QWizard::FinishButton)->click();
        EXPECT_EQ(wizard.result(), QDialog::Accepted) << LastMessage(prompter);
    });
    window->FollowPageLink(QUrl("create_user.htm"));
    ASSERT_TRUE(prompter.dialogs.empty());
    ASSERT_TRUE(prompter.messages.empty()) << LastMessage(prompter) << server.Diagnostics();

    // The provider's registrar on the phones' end of the network; it sees the registration
    // once the media service reads its configuration again (the phone wizard has it do so).
    const std::string phonesEnd = Testing::TestNetwork::Text(Testing::TestNetwork::Second());
    const std::uint16_t registrarPort = Testing::FreeLoopbackPort();
    Testing::SippScenario registrarScenario{.scenario = kSippDir / "register_registrar_server.xml", .localPort = registrarPort};
    registrarScenario.localHost = phonesEnd;
    registrarScenario.timeout = std::chrono::seconds(240);
    Testing::SippRun registrar(registrarScenario);
    ASSERT_TRUE(Testing::Eventually([&] { return Testing::TestNetwork::UdpBound(Testing::TestNetwork::Second(), registrarPort); }))
        << registrar.Report();

    std::string routeKey;
    prompter.dialogs.push_back([&](QDialog& dialog) {
        auto& wizard = dynamic_cast<CRouteWizard&>(dialog);
        wizard.next();
        wizard.TypeButton(kRouteProvider)->setChecked(true);
        wizard.next();
        ASSERT_EQ(wizard.currentId(), kRouteProviderAddress);
        wizard.ProviderField(0)->setText(kProviderUser);
        wizard.ProviderField(1)->setText(kProviderRealm);
        wizard.SpecifyProxy()->setChecked(true);
        wizard.ProviderField(2)->setText(QString::fromStdString("sip:" + phonesEnd + ":" + std::to_string(registrarPort)));
        wizard.next();
        ASSERT_EQ(wizard.currentId(), kRouteDestPattern);
        wizard.Prefix()->setText("9");
        wizard.next();
        ASSERT_EQ(wizard.currentId(), kRouteProviderAccount);
        wizard.AccountField(0)->setText(kProviderUser);
        wizard.AccountField(1)->setText(kProviderRealm);
        wizard.AccountField(2)->setText(kProviderPassword);
        wizard.next();
        ASSERT_EQ(wizard.currentId(), kRouteCodecs);
        wizard.next();
        ASSERT_EQ(wizard.currentId(), kRouteFinish);
        wizard.button(QWizard::FinishButton)->click();
    });
    window->FollowPageLink(QUrl("create_route.htm"));
    ASSERT_TRUE(prompter.dialogs.empty());
    ASSERT_TRUE(prompter.messages.empty()) << LastMessage(prompter);
    const auto registrations = msc::load_directory<msc::schema::remote_registrations_tag>(
        msc::node<msc::schema::remote_registrations_tag>(msc::node<msc::schema::dialplan_tag>(msc::open_configuration_root())));
    ASSERT_EQ(registrations.size(), 1u);
    const std::string ha1 = registrations.begin()->second.account.hash;
    EXPECT_EQ(ha1, std::string(digest::view(digest::user_ha1(kProviderUser, kProviderRealm, kProviderPassword))));

    // Each phone asks for its file as a new phone does, is made in the wizard, and fetches
    // its file again.
    std::map<std::string, std::string> passwords;
    for (const Testing::PhoneUser* user : {&Testing::kAlice, &Testing::kBob}) {
        SCOPED_TRACE(user->name);
        const std::string mac = kMacOf.at(user->number);
        const fs::path got = Root() / (mac + ".cfg");
        EXPECT_FALSE(tftp.Fetch(mac + ".cfg", got).has_value()) << ReadText(got);
        QStringList offered;
        prompter.dialogs.push_back([&](QDialog& dialog) {
            auto& wizard = dynamic_cast<CWizardCreatePhone&>(dialog);
            wizard.next();
            ASSERT_EQ(wizard.currentId(), kPhoneType);
            wizard.next();
            ASSERT_EQ(wizard.currentId(), kPhoneUsers);
            // The user of the extension, whom the users page offers with her number.
            const auto found = wizard.Users()->findItems(QString::fromStdString(user->number), Qt::MatchExactly, 1);
            ASSERT_EQ(found.size(), 1);
            wizard.Users()->setCurrentItem(found[0]);
            wizard.next();
            ASSERT_EQ(wizard.currentId(), kPhoneParams);
            wizard.Model()->setCurrentIndex(wizard.Model()->findText("Base phone"));
            for (int i = 0; i < wizard.Mac()->count(); ++i) offered << wizard.Mac()->itemText(i);
            wizard.Mac()->setCurrentIndex(wizard.Mac()->findText(QString::fromStdString(mac)));
            wizard.next();
            ASSERT_EQ(wizard.currentId(), kPhoneFinish) << LastMessage(prompter);
            wizard.button(QWizard::FinishButton)->click();
        });
        window->FollowPageLink(QUrl("create_phone.htm"));
        ASSERT_TRUE(prompter.dialogs.empty());
        ASSERT_TRUE(prompter.messages.empty()) << LastMessage(prompter);
        // The user works at the terminal of her extension, as the running locator has it (a
        // new user's own, her extension's number): her phone set calls it over the trunk, and
        // the media service hands that call to the phone registered for the number.
        ASSERT_TRUE(Testing::Eventually([&] { return TerminalOf(user->number) == user->number; }))
            << TerminalOf(user->number) << server.Diagnostics();
        EXPECT_EQ(offered, QStringList{QString::fromStdString(mac)});
        const std::optional<std::string> file = tftp.Fetch(mac + ".cfg", got);
        ASSERT_TRUE(file.has_value()) << tftp.Output();
        EXPECT_EQ(FileValue(*file, "mac"), mac) << *file;
        EXPECT_EQ(FileValue(*file, "ext1"), user->number) << *file;
        EXPECT_EQ(FileValue(*file, "auth1"), user->number) << *file;
        passwords[user->number] = FileValue(*file, "pass1");
        ASSERT_EQ(passwords[user->number].size(), 6u) << *file;
        // The wizard's phone account of the number, beside the toolkit's own phone of the
        // extension, which has no secret.
        const std::vector<msc::sip_phone> phones = PhonesOf(user->number);
        ASSERT_EQ(phones.size(), 2u);
        const auto own = std::find_if(phones.begin(), phones.end(), [&](const msc::sip_phone& phone) {
            return phone.label == msc::number_phone_label(user->number);
        });
        ASSERT_NE(own, phones.end());
        EXPECT_TRUE(own->account.hash.empty());
    }

    // The registration went through the registrar's challenge with the wizard's account.
    EXPECT_EQ(registrar.Wait(), 0) << registrar.Report() << server.Diagnostics();
    EXPECT_TRUE(AnswerVerifies(registrar.Messages(), ha1)) << registrar.Messages();

    // The phones with the accounts of their files.
    Testing::PhoneUser aliceUser = Testing::kAlice, bobUser = Testing::kBob;
    aliceUser.password = passwords[aliceUser.number];
    bobUser.password = passwords[bobUser.number];
    Testing::LoggedConversation logged;
    {
        Testing::SoftPhone alice(aliceUser, server.SipAddress());
        Testing::SoftPhone bob(bobUser, server.SipAddress());
        ASSERT_TRUE(alice.Ready() && bob.Ready());
        ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
        ASSERT_TRUE(bob.Registered()) << bob.Output() << server.Diagnostics();
        alice.Dial(bobUser.number);
        ASSERT_TRUE(bob.Saw("Incoming call")) << bob.Output() << alice.Output() << server.Diagnostics();
        bob.Answer();
        ASSERT_TRUE(bob.Saw("Call established")) << bob.Output();
        ASSERT_TRUE(alice.Saw("Call established")) << alice.Output();
        ASSERT_TRUE(Testing::Eventually([&] { return alice.HeardMs() >= 2000 && bob.HeardMs() >= 2000; },
                                        std::chrono::seconds(30)))
            << alice.Output() << bob.Output();
        alice.HangUp();
        ASSERT_TRUE(alice.Saw(" terminated (duration")) << alice.Output();
        ASSERT_TRUE(bob.Saw(" terminated (duration")) << bob.Output();
        ASSERT_NO_FATAL_FAILURE(Testing::ExpectHeardEachOther(alice, bob));
        ASSERT_NO_FATAL_FAILURE(Testing::KeepRecording(bob));
        EXPECT_EQ(alice.Stop(), 0) << alice.Output();
        EXPECT_EQ(bob.Stop(), 0) << bob.Output();
    }
    ASSERT_TRUE(Testing::Eventually([&] { return !server.Conversations().empty(); }, std::chrono::seconds(20)))
        << server.Diagnostics();
    {
        const std::vector<Testing::LoggedConversation> conversations = server.Conversations();
        ASSERT_EQ(conversations.size(), 1u);
        logged = conversations[0];
    }
    EXPECT_NE(logged.party1.find("<" + aliceUser.number + ">"), std::string::npos) << logged.party1;
    EXPECT_NE(logged.party2.find("<" + bobUser.number + ">"), std::string::npos) << logged.party2;

    // The call log viewer, installed as kelvo-console registers the console modules, lists
    // the call: its start, both parties' numbers and lines.
    {
        const Testing::ProgramRun registration = Testing::RunProgram((kBin / "kelvo-console").string(), {"--register"});
        ASSERT_EQ(registration.exitCode, 0) << registration.err;
        Platform::Ui::CConsoleHost host;
        host.NewView();
        Testing::ConsoleDriver console(host);
        ASSERT_GE(console.AddSnapin(KELvo::Tally::CLSID_TallySnapIn), 0);
        const QStringList top = console.Children({});
        ASSERT_EQ(top.size(), 1);
        const std::u16string root = top[0].toStdU16String();
        ASSERT_EQ(console.Select({root, u"Today Calls"}), S_OK) << console.Children({root}).join(", ").toStdString();
        EXPECT_TRUE(Testing::Eventually([&] {
            QCoreApplication::processEvents();
            return console.ShowsMessageView() || console.Status().contains('|');
        })) << console.Status().toStdString();
        ASSERT_FALSE(console.ShowsMessageView()) << console.MessageBody().toStdString();
        const std::vector<QStringList> rows = console.IndexRows(0, console.ItemCount());
        ASSERT_EQ(rows.size(), 1u);
        const QStringList& row = rows[0];
        ASSERT_GT(row.size(), 13);
        // The start as the store's date reads as text.
        Platform::Variant start, startText;
        start.SetDate(logged.start);
        ASSERT_EQ(Platform::ChangeType(startText, start, Platform::VT_BSTR), S_OK);
        EXPECT_EQ(row[0] + " " + row[1], QString::fromStdU16String(std::u16string(startText.Str().View())));
        EXPECT_EQ(row[7], QString::fromStdString(aliceUser.number)) << row.join("|").toStdString();
        EXPECT_EQ(row[9], QString::fromStdString(logged.line1)) << row.join("|").toStdString();
        EXPECT_EQ(row[11], QString::fromStdString(bobUser.number)) << row.join("|").toStdString();
        EXPECT_EQ(row[13], QString::fromStdString(logged.line2)) << row.join("|").toStdString();
        host.Close();
    }

    // The recording console over the call filed as recorded.
    ASSERT_NO_FATAL_FAILURE(Testing::FileRecording(logged));
    ASSERT_NO_FATAL_FAILURE(Testing::RightsDecideTheSelection(logged, prompter));

    // The home page's phone table.
    window->Refresh();
    ASSERT_TRUE(Testing::Eventually([&] {
        QCoreApplication::processEvents();
        return !window->View().loading;
    }));
    EXPECT_EQ(window->View().phoneModels, (std::map<std::string, std::int32_t>{{"Base phone", 2}}));
    const std::string page = window->Browser()->toPlainText().toStdString();
    EXPECT_TRUE(ShowsCount(page, "Base phone:", 2)) << page;
    window->close();
    window.reset();

    EXPECT_EQ(tftp.Stop(), 0) << tftp.Output();
    Testing::CloseServerChannels();
    server.ExpectOrderedStop();
}

TEST_F(FirstRunPhoneAcceptanceTest, ANewAdministratorsWizardsMakeTheRouteAndThePhonesThatCallOnSqlite) { Run(false); }

TEST_F(FirstRunPhoneAcceptanceTest, ANewAdministratorsWizardsMakeTheRouteAndThePhonesThatCallOnPostgresql) { Run(true); }

} // namespace
