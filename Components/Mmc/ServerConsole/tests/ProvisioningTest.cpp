// A phone account made in the "SIP phones" node reaches the phone: after the account
// editor's OK, PhoneFeeder on a loopback port, over the same state root and installation,
// serves the generated file under the phone's MAC name to tftp-hpa's client, byte for byte
// as the console wrote it; once the phone is deleted in the node the file is no longer
// served. The account names no user, so no server is running.
#include "Components/Mmc/ServerConsole/Phones/EditValueDialog.h"
#include "Components/Mmc/ServerConsole/ServerConsole.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Testing/ChildProcess.h"
#include "Testing/RunProgram.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace KELvo::ServerConsole {
namespace {

[[maybe_unused]] static const bool g_app = ::Testing::UseOffscreenApplication();

using namespace Platform;
using namespace Platform::Ui;

constexpr const char* kMac = "0a1b2c3d4e5f";

// PhoneFeeder in the foreground on 127.0.0.1, a port of the system's choosing, its output in
// a file; stopped by its process id.
class Feeder {
public:
    explicit Feeder(const std::filesystem::path& output) : output_(output)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<std::string> args{PHONEFEEDER_PROGRAM, "--listen", "127.0.0.1:0"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        const std::regex serving(R"(serving TFTP on [0-9.]+:([0-9]+))");
        ::Testing::Eventually([&] {
            std::smatch m;
            const std::string said = Output();
            if (std::regex_search(said, m, serving)) port_ = std::stoi(m[1]);
            return port_ != 0 || pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        });
    }
    ~Feeder() { Stop(); }
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    int Port() const { return port_; }
    std::string Output() const { return Tests::ReadFile(output_); }
    // True when it ended in order on SIGTERM.
    bool Stop()
    {
        if (pid_ <= 0) return stopped_;
        stopped_ = ::Testing::StopProcess(pid_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return stopped_;
    }

    // The file tftp-hpa's client gets under that name, or nothing when it is not served.
    std::optional<std::string> Fetch(const std::string& name, const std::filesystem::path& into) const
    {
        std::filesystem::remove(into);
        const ::Testing::ProgramRun run = ::Testing::RunProgram(
            "tftp", {"-m", "binary", "127.0.0.1", std::to_string(port_), "-c", "get", name, into.string()});
        // tftp-hpa may leave an empty file behind an error, and says so on its output.
        if (run.exitCode != 0 || run.out.find("Error") != std::string::npos ||
            run.err.find("Error") != std::string::npos)
            return std::nullopt;
        return Tests::ReadFile(into);
    }

private:
    std::filesystem::path output_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool stopped_ = false;
};

class ServerConsoleProvisioningTest : public KELvo::Tests::ProvisioningTest {
protected:
    void SetUp() override
    {
        KELvo::Tests::ProvisioningTest::SetUp();
        KELvo::Tests::WriteFile(XmlPath(), KELvo::Tests::ReadFile(KELvo::Tests::DataDir() / "provisioning.xml"));
        CoRegisterClassObject(CLSID_ServerConsole, MakeClassFactory(CreateServerConsole, FactoryKind::Normal).Get(),
                              CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    }
    void TearDown() override
    {
        host.Close();
        CoRevokeClassObject(cookie_);
        KELvo::Tests::ProvisioningTest::TearDown();
    }

    static GridEntry* Row(CEditValueDialog& dialog, const std::u16string& name)
    {
        for (const GridEntry& entry : dialog.Grid()->Entries())
            if (entry.name == name) return const_cast<GridEntry*>(&entry);
        return nullptr;
    }

    ::Testing::ScriptedPrompter prompter;
    CConsoleHost host;
    ::Testing::ConsoleDriver console{host};
    DWORD cookie_ = 0;
};

TEST_F(ServerConsoleProvisioningTest, TheAppliedPhonesFileIsServedByItsMacUntilThePhoneIsDeleted)
{
    ASSERT_EQ(console.AddSnapin(CLSID_ServerConsole), 0);
    ASSERT_EQ(console.Expand({u"Resources"}), S_OK);
    ASSERT_EQ(console.Select({u"Resources", u"SIP phones"}), S_OK);
    ASSERT_TRUE(prompter.messages.empty()); // the configuration loaded

    bool answered = false;
    QTimer::singleShot(0, [&answered] {
        auto* dialog = qobject_cast<CEditValueDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // One line of the model's two: the second needs no number.
        if (GridEntry* lines = Row(*dialog, u"Lines")) lines->AsEnum()->Set(0);
        for (const auto& [name, value] :
             {std::pair{u"MAC", u"0A1B2C3D4E5F"}, {u"Extension 1", u"7101"}, {u"Name 1", u"7101"}}) {
            GridEntry* row = Row(*dialog, name);
            if (!row) {
                ADD_FAILURE() << "no row " << QString::fromStdU16String(name).toStdString();
                for (const GridEntry& entry : dialog->Grid()->Entries())
                    ADD_FAILURE() << QString::fromStdU16String(entry.name).toStdString();
                dialog->reject();
                return;
            }
            row->AsString()->Set(value);
        }
        answered = true;
        dialog->findChild<QPushButton*>("ok")->click();
        // An OK the editor refused leaves it open: the case fails rather than waits.
        if (dialog->isVisible()) dialog->reject();
    });
    ASSERT_EQ(console.RunMenu("Create Phone Account..."), S_OK);
    console.Settle();
    ASSERT_TRUE(answered);
    ASSERT_EQ(console.ItemCount(), 1) << (prompter.messages.empty() ? "" : prompter.messages[0].text.toStdString());

    // The console wrote the phone's file from its model's template, under the MAC it keeps in
    // lower case.
    const std::filesystem::path written = Devices() / (std::string(kMac) + ".cfg");
    ASSERT_TRUE(std::filesystem::exists(written));
    const std::string generated = KELvo::Tests::ReadFile(written);
    EXPECT_NE(generated.find("ext1=7101\n"), std::string::npos) << generated;

    Feeder feeder(Root() / "phonefeeder.out");
    ASSERT_NE(feeder.Port(), 0) << feeder.Output();
    const std::filesystem::path got = Root() / "got.cfg";
    const std::optional<std::string> served = feeder.Fetch(std::string(kMac) + ".cfg", got);
    ASSERT_TRUE(served.has_value()) << feeder.Output();
    EXPECT_EQ(*served, generated);

    ASSERT_EQ(console.SelectRows({0}), S_OK);
    prompter.answers.push_back(MessageAnswer::Yes);
    ASSERT_EQ(console.Verb(MMC_VERB_DELETE, 0), S_OK);
    EXPECT_EQ(console.ItemCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(written));
    EXPECT_FALSE(feeder.Fetch(std::string(kMac) + ".cfg", got).has_value());
    EXPECT_TRUE(feeder.Stop()) << feeder.Output();
}

} // namespace
} // namespace KELvo::ServerConsole
