// The machine's services as a caller sees them: units through systemctl (a stand-in here),
// their install and removal, and the unit file itself.
#include "FakeSystemctl.h"
#include "HostedChild.h"

#include "Platform/Service/ServiceManager.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace Platform::Service;
using Platform::DWORD;

namespace {

class ServiceManagerTest : public Testing::TempStateRootTest {
protected:
    ServiceTests::FakeSystemctl systemctl_{Root() / "fake"};
    // A system manager runs (the mark is there), so systemctl is asked.
    SystemServiceManager services_{systemctl_.Program(), Root()};

    DWORD ErrorOf(const std::function<void()>& call)
    {
        try {
            call();
            return 0;
        } catch (const ServiceError& e) {
            return e.Code();
        }
    }
};

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(ServiceManagerTest, UnitsAreQueriedThroughSystemctl)
{
    struct Case {
        std::string show;
        DWORD error;
        ServiceStatus status;
    };
    const Case cases[] = {
        {"LoadState=loaded\nActiveState=active\nMainPID=812\nExecMainStatus=0\n", 0,
         {SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0, 812}},
        {"LoadState=loaded\nActiveState=activating\nMainPID=0\nTimeoutStartUSec=1min 30s\n", 0,
         {SERVICE_START_PENDING, 0, 0, 0, 0, 90000, 0}},
        {"LoadState=loaded\nActiveState=deactivating\nMainPID=9\nTimeoutStopUSec=500ms\n", 0,
         {SERVICE_STOP_PENDING, 0, 0, 0, 0, 500, 9}},
        {"LoadState=loaded\nActiveState=inactive\nMainPID=0\nExecMainStatus=0\n", 0, {SERVICE_STOPPED}},
        {"LoadState=loaded\nActiveState=failed\nMainPID=0\nExecMainStatus=3\n", 0,
         {SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 3}},
        {"LoadState=loaded\nActiveState=failed\nMainPID=0\nExecMainStatus=3\nResult=exit-code\n", 0,
         {SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 3}},
        // A program killed or crashed never reported its stop.
        {"LoadState=loaded\nActiveState=failed\nMainPID=0\nExecMainStatus=9\nResult=signal\n", 0,
         {SERVICE_STOPPED, 0, ERROR_PROCESS_ABORTED, 0}},
        {"LoadState=loaded\nActiveState=failed\nMainPID=0\nExecMainStatus=6\nResult=core-dump\n", 0,
         {SERVICE_STOPPED, 0, ERROR_PROCESS_ABORTED, 0}},
        {"LoadState=not-found\nActiveState=inactive\n", ERROR_SERVICE_DOES_NOT_EXIST, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.show);
        systemctl_.Show(c.show);
        ServiceStatus status;
        EXPECT_EQ(ErrorOf([&] { status = services_.Query("TFTP Server"); }), c.error);
        if (!c.error) {
            EXPECT_EQ(status, c.status);
        }
        EXPECT_EQ(systemctl_.TakeCalls(),
                  "show --property=LoadState,ActiveState,MainPID,ExecMainStatus,TimeoutStartUSec,TimeoutStopUSec,Result "
                  "TFTP\\x20Server.service\n");
    }

    // systemctl that cannot answer (no system manager running) is a failure with its words.
    systemctl_.Fail(1, "System has not been booted with systemd as init system (PID 1). Can't operate.\n");
    try {
        services_.Query("postgresql");
        ADD_FAILURE() << "answered";
    } catch (const ServiceError& e) {
        EXPECT_EQ(e.Code(), static_cast<DWORD>(Platform::ERROR_GEN_FAILURE));
        EXPECT_EQ(std::string(e.what()), "Cannot query the service \"postgresql\": System has not been booted with "
                                         "systemd as init system (PID 1). Can't operate.");
    }
}

TEST_F(ServiceManagerTest, WithoutASystemManagerAServiceThatDoesNotAnswerIsStoppedOrAbsent)
{
    SystemServiceManager services{systemctl_.Program(), Root() / "no-system-manager"};
    const std::filesystem::path units = Root() / "etc/systemd/system";
    std::filesystem::create_directories(units);
    std::ofstream(units / "KelvoBrennet.service") << "[Service]\n";

    const ServiceStatus installed = services.Query("KelvoBrennet");
    EXPECT_EQ(installed.currentState, SERVICE_STOPPED);
    EXPECT_EQ(installed.processId, 0u);
    EXPECT_EQ(ErrorOf([&] { services.Query("Kelvo Nowhere"); }), ERROR_SERVICE_DOES_NOT_EXIST);
    // systemctl is never asked: it could only say that it cannot operate.
    EXPECT_EQ(systemctl_.TakeCalls(), "");

    // A hosted service that runs still answers through its control socket.
    ServiceTests::HostedOptions options;
    options.name = "KelvoBrennet";
    auto child = ServiceTests::StartHosted(options);
    ASSERT_TRUE(child);
    EXPECT_EQ(services.Query(options.name).currentState, SERVICE_RUNNING);
    services.Control(options.name, SERVICE_CONTROL_STOP);
    EXPECT_EQ(child->Join(), 0);
    EXPECT_EQ(services.Query(options.name).currentState, SERVICE_STOPPED);
    EXPECT_EQ(systemctl_.TakeCalls(), "");
}

TEST_F(ServiceManagerTest, StartAndStopGoToSystemctlOnlyForAUnitInTheRightState)
{
    struct Case {
        const char* active;
        bool start; // else stop
        DWORD error;
        const char* call; // the call after the query; "" for none
    };
    const Case cases[] = {
        {"inactive", true, 0, "start --no-block postgresql.service\n"},
        {"failed", true, 0, "start --no-block postgresql.service\n"},
        {"active", true, ERROR_SERVICE_ALREADY_RUNNING, ""},
        {"activating", true, ERROR_SERVICE_ALREADY_RUNNING, ""},
        {"active", false, 0, "stop --no-block postgresql.service\n"},
        {"inactive", false, ERROR_SERVICE_NOT_ACTIVE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.active) + (c.start ? " start" : " stop"));
        systemctl_.Show(std::string("LoadState=loaded\nActiveState=") + c.active + "\n");
        EXPECT_EQ(ErrorOf([&] {
                      if (c.start)
                          services_.Start("postgresql");
                      else
                          services_.Control("postgresql", SERVICE_CONTROL_STOP);
                  }),
                  c.error);
        std::string calls = systemctl_.TakeCalls();
        const std::string query = "show --property=LoadState,ActiveState,MainPID,ExecMainStatus,TimeoutStartUSec,"
                                  "TimeoutStopUSec,Result postgresql.service\n";
        ASSERT_EQ(calls.rfind(query, 0), 0u) << calls;
        calls.erase(0, query.size());
        if (!c.start && !c.error)
            calls.erase(calls.find(query), query.size()); // the status after the stop
        EXPECT_EQ(calls, c.call);
    }
    // A unit that is not ours takes no other control.
    systemctl_.Show("LoadState=loaded\nActiveState=active\n");
    EXPECT_EQ(ErrorOf([&] { services_.Control("postgresql", 128); }), ERROR_INVALID_SERVICE_CONTROL);
}

TEST_F(ServiceManagerTest, AHostedServiceAnswersForItselfWithoutSystemctl)
{
    ServiceTests::HostedOptions options;
    options.holdStop = true; // stop pending until the test has read the answer to the stop
    auto child = ServiceTests::StartHosted(options);
    ASSERT_TRUE(child);
    EXPECT_EQ(services_.Query(options.name).currentState, SERVICE_RUNNING);
    EXPECT_EQ(ErrorOf([&] { services_.Start(options.name); }), ERROR_SERVICE_ALREADY_RUNNING);
    EXPECT_EQ(services_.Control(options.name, 158).currentState, SERVICE_RUNNING);
    EXPECT_EQ(child->Receive(), 158);
    EXPECT_EQ(services_.Control(options.name, SERVICE_CONTROL_STOP).currentState, SERVICE_STOP_PENDING);
    EXPECT_EQ(child->Receive(), static_cast<int>(SERVICE_CONTROL_STOP));
    ASSERT_TRUE(child->Send('G'));
    EXPECT_EQ(child->Join(), 0);
    EXPECT_EQ(systemctl_.TakeCalls(), "");
}

UnitDefinition Starter()
{
    UnitDefinition unit;
    unit.name = "KelvoBrennet";
    unit.displayName = "Kelvo Call Center Server";
    unit.description = "New generation office telephony system";
    unit.command = {"/usr/lib/kelvo/ORBStarterService"};
    return unit;
}

TEST(UnitFile, TheStartersUnitIsTheOneInstalledWithTheServer)
{
    EXPECT_EQ(UnitText(Starter()), ReadFile(std::filesystem::path(KELVO_DEPLOY_DIR) / "systemd/KelvoBrennet.service"));
}

TEST(UnitFile, CommandsAndDependenciesReachSystemdAsGiven)
{
    UnitDefinition unit = Starter();
    unit.displayName = "100% up";
    unit.description = "";
    unit.command = {"/opt/my prog", "a\"b", "$HOME", "50%", "back\\slash"};
    unit.dependencies = {"postgresql", "TFTP Server"};
    EXPECT_EQ(UnitText(unit), "[Unit]\n"
                              "Description=100%% up\n"
                              "Requires=postgresql.service TFTP\\x20Server.service\n"
                              "After=postgresql.service TFTP\\x20Server.service\n"
                              "\n[Service]\n"
                              "Type=notify\n"
                              "ExecStart=\"/opt/my prog\" \"a\\\"b\" \"$$HOME\" \"50%%\" \"back\\\\slash\"\n"
                              "Restart=on-abnormal\n"
                              "RestartForceExitStatus=1\n"
                              "\n[Install]\n"
                              "WantedBy=multi-user.target\n");

    struct Case {
        const char* what;
        std::function<void(UnitDefinition&)> change;
        DWORD error;
    };
    const Case cases[] = {
        {"relative program", [](UnitDefinition& u) { u.command = {"ORBStarterService"}; }, Platform::ERROR_INVALID_PARAMETER},
        {"no program", [](UnitDefinition& u) { u.command.clear(); }, Platform::ERROR_INVALID_PARAMETER},
        {"line break", [](UnitDefinition& u) { u.command.push_back("a\nExecStartPre=/bin/evil"); }, Platform::ERROR_INVALID_PARAMETER},
        {"display line break", [](UnitDefinition& u) { u.displayName = "x\n[Service]"; }, Platform::ERROR_INVALID_PARAMETER},
        {"bad name", [](UnitDefinition& u) { u.name = "a/b"; }, Platform::ERROR_INVALID_NAME},
        {"bad dependency", [](UnitDefinition& u) { u.dependencies = {"a/b"}; }, Platform::ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        UnitDefinition bad = Starter();
        c.change(bad);
        try {
            UnitText(bad);
            ADD_FAILURE() << c.what;
        } catch (const ServiceError& e) {
            EXPECT_EQ(e.Code(), c.error) << c.what;
        }
    }
}

TEST_F(ServiceManagerTest, StartTypeIsWhetherTheUnitIsEnabled)
{
    const std::string root = "--root=" + Root().string();
    struct Case {
        const char* answer;
        int rc;
        DWORD error;
        ServiceStartType type;
    } cases[] = {
        {"enabled\n", 0, 0, ServiceStartType::Automatic},
        {"enabled-runtime\n", 0, 0, ServiceStartType::Automatic},
        {"disabled\n", 1, 0, ServiceStartType::Demand},
        {"static\n", 0, 0, ServiceStartType::Demand},
        {"not-found\n", 1, ERROR_SERVICE_DOES_NOT_EXIST, {}},
        {"", 1, static_cast<DWORD>(Platform::ERROR_GEN_FAILURE), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        systemctl_.Answer("is-enabled", c.answer);
        systemctl_.Fail(c.rc, "");
        ServiceStartType type{};
        EXPECT_EQ(ErrorOf([&] { type = services_.StartType("KelvoBrennet"); }), c.error);
        if (!c.error) EXPECT_EQ(type, c.type);
        EXPECT_EQ(systemctl_.TakeCalls(), root + " is-enabled KelvoBrennet.service\n");
    }

    systemctl_.Fail(0, "");
    services_.SetStartType("KelvoBrennet", ServiceStartType::Automatic);
    services_.SetStartType("KelvoBrennet", ServiceStartType::Demand);
    EXPECT_EQ(systemctl_.TakeCalls(),
              root + " enable KelvoBrennet.service\n" + root + " disable KelvoBrennet.service\n");
    systemctl_.Fail(1, "Failed to enable unit\n");
    EXPECT_EQ(ErrorOf([&] { services_.SetStartType("KelvoBrennet", ServiceStartType::Automatic); }),
              static_cast<DWORD>(Platform::ERROR_GEN_FAILURE));
}

TEST_F(ServiceManagerTest, InstallAndRemoveWorkOnTheStateRootsUnits)
{
    const std::filesystem::path file = Root() / "etc/systemd/system/KelvoBrennet.service";
    const std::string root = "--root=" + Root().string();
    struct Case {
        bool autoStart;
        const char* installCalls;
    };
    for (const Case& c : {Case{true, "enable"}, Case{false, ""}}) {
        SCOPED_TRACE(c.autoStart ? "automatic" : "on demand");
        UnitDefinition unit = Starter();
        unit.autoStart = c.autoStart;
        services_.Install(unit);
        EXPECT_EQ(ReadFile(file), UnitText(unit));
        EXPECT_EQ(systemctl_.TakeCalls(), c.autoStart ? root + " enable KelvoBrennet.service\n" : "");
        EXPECT_EQ(ErrorOf([&] { services_.Install(unit); }), ERROR_SERVICE_EXISTS);

        services_.Remove("KelvoBrennet");
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(systemctl_.TakeCalls(), root + " disable KelvoBrennet.service\n");
        EXPECT_EQ(ErrorOf([&] { services_.Remove("KelvoBrennet"); }), ERROR_SERVICE_DOES_NOT_EXIST);
    }

    // systemctl refusing to enable leaves nothing half-installed.
    systemctl_.Fail(1, "Failed to enable unit\n");
    EXPECT_EQ(ErrorOf([&] { services_.Install(Starter()); }), static_cast<DWORD>(Platform::ERROR_GEN_FAILURE));
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
