// The host process ORBHost as its clients meet it: a creation of _ORBHost starts the
// program, which creates active objects in its own process and ends when its last client
// lets go; its switches write and remove the class's keys, and anything after a switch
// makes the program serve.
#include "Components/Common/Module/Module.h"
#include "Components/Orb/OrbHost.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Ipc/RemoteObject.h"
#include "Platform/Registry/Key.h"
#include "Platform/Sync/KernelObjects.h"
#include "Testing/ChildProcess.h"
#include "Testing/RunProgram.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace KELvo::Orb::Tests {
namespace {

#if defined(KELVO_ORBHOST_PROGRAM) && defined(KELVO_CONST_VALUES_MODULE)
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
namespace Reg = Platform::Registry;

constexpr const char* kHostClsid = "{A4F1A464-645B-43E8-8ADE-46AD42BB300D}";
constexpr const char* kHostAppId = "{40E4E701-0222-11D3-9601-00000101371B}";

std::string DefaultValue(const std::string& path, const char* value = "")
{
    Reg::Key key;
    std::string text;
    if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) == 0) key.QueryString(value, text);
    return text;
}

std::string ErrorText()
{
    ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    Bstr text;
    if (info) info->GetDescription(&text);
    return text.Utf8();
}

// A started host seen through its process descriptor; one the test leaves running (a failed
// case) is killed, so it holds nothing of the test's run.
class HostProcess {
public:
    explicit HostProcess(std::int32_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~HostProcess()
    {
        if (fd_ < 0) return;
        if (Running()) ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0);
        ::close(fd_);
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool Valid() const { return fd_ >= 0; }
    bool Running() const { return !Ended(0); }
    // True once the process has ended, within `timeoutMs`.
    bool Ended(int timeoutMs = static_cast<int>(Testing::kPatience.count())) const
    {
        pollfd pfd{fd_, POLLIN, 0};
        return ::poll(&pfd, 1, timeoutMs) == 1;
    }

private:
    int fd_;
};

class HostProcessTest : public Testing::TempStateRootTest {
protected:
    static Testing::ProgramRun Run(const std::vector<std::string>& args)
    {
        return Testing::RunProgram(KELVO_ORBHOST_PROGRAM, args);
    }
};

TEST_F(HostProcessTest, SwitchesWriteAndRemoveTheClassKeys)
{
    struct Case {
        std::vector<std::string> args;
        bool registered; // afterwards
    };
    const Case cases[] = {
        {{"-RegServer"}, true},      {{"/UNREGSERVER"}, false},          {{"/regserver"}, true},
        {{"-x", "/UnregServer"}, false}, {{"ignored", "-REGserver"}, true}, {{"-unregserver"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        Testing::ProgramRun run = Run(c.args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string clsidKey = std::string("CLSID\\") + kHostClsid;
        EXPECT_EQ(DefaultValue(clsidKey + "\\LocalServer32"), c.registered ? KELVO_ORBHOST_PROGRAM : "");
        EXPECT_EQ(DefaultValue(clsidKey), c.registered ? "ORB Host" : "");
        EXPECT_EQ(DefaultValue(clsidKey, "AppID"), c.registered ? kHostAppId : "");
        EXPECT_EQ(DefaultValue(std::string("AppID\\") + kHostAppId), c.registered ? "KELvo ORB Host" : "");
        EXPECT_EQ(DefaultValue("AppID\\ORBHost", "AppID"), c.registered ? kHostAppId : "");
        Reg::Key category;
        EXPECT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot)
                          .Open(clsidKey + "\\Implemented Categories\\{EE3623B0-02CE-11d3-9602-00000101371B}", category,
                                Reg::KEY_READ) == 0,
                  c.registered);
    }
}

TEST_F(HostProcessTest, ASwitchFollowedByMoreServesUntilTheStopEventIsSet)
{
    // The program tells whoever started it that it listens through the descriptor the
    // channel names; here that is the child's end of the test's channel.
    Testing::ChildProcess host([](int channel) {
        if (channel == 3)
            ::fcntl(3, F_SETFD, 0);
        else if (::dup2(channel, 3) != 3)
            return 126;
        ::setenv("KELVO_IPC_READY_FD", "3", 1);
        char program[] = KELVO_ORBHOST_PROGRAM;
        char reg[] = "-RegServer", more[] = "-x";
        char* argv[] = {program, reg, more, nullptr};
        ::execv(program, argv);
        return 127;
    });
    ASSERT_EQ(host.Receive(), 1) << "the program does not serve";
    EXPECT_EQ(DefaultValue(std::string("CLSID\\") + kHostClsid + "\\LocalServer32"), "");
    Platform::Sync::Event stop;
    ASSERT_EQ(KELvo::OpenProcessStopEvent(static_cast<std::uint32_t>(host.Pid()), stop), Platform::S_OK);
    ASSERT_EQ(stop.Set(), Platform::S_OK);
    EXPECT_EQ(host.Join(), 0);
}

TEST_F(HostProcessTest, ACreationStartsAHostThatCreatesObjectsInItsOwnProcessAndEndsWithItsClient)
{
    ASSERT_EQ(Run({"-RegServer"}).exitCode, 0);
    // A class of a module of the suite, which ends the host when its object is the last to go.
    ASSERT_EQ(Platform::RegisterModule(KELVO_CONST_VALUES_MODULE), Platform::S_OK);

    ComPtr<_IORBHost> host;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID__ORBHost, nullptr, Platform::CLSCTX_LOCAL_SERVER, IID__IORBHost,
                                         host.PutVoid()),
              Platform::S_OK);
    EXPECT_TRUE(host.As<Platform::Ipc::RemoteObject>());
    std::int32_t pid = -1;
    ASSERT_EQ(host->Init(Bstr(u"host one"), &pid), Platform::S_OK);
    ASSERT_GT(pid, 0);
    EXPECT_NE(pid, ::getpid());
    const HostProcess process(pid);
    ASSERT_TRUE(process.Valid());
    EXPECT_EQ(host->Ping(), Platform::S_OK);
    {
        // The name is published for the tray monitor under the host's process id.
        Platform::Sync::SharedMemory block;
        ASSERT_EQ(Platform::Sync::SharedMemory::Open(HostNameBlockName(static_cast<std::uint32_t>(pid)), 260, false, block),
                  Platform::S_OK);
        EXPECT_EQ(std::u16string(static_cast<const char16_t*>(block.Data())), u"host one");
    }

    struct Case {
        const char* name;
        Platform::CLSID clsid;
        HRESULT expected;
        std::vector<std::string> inDescription; // of the error information
    };
    const Platform::CLSID stringValue = Platform::MakeGuid("{5EE98980-179E-4293-AD3E-B82294264FC3}");
    const Platform::CLSID unknown = Platform::MakeGuid("{5C0A3E51-8F3B-4B2A-9C61-0D7E2A4B9F10}");
    const Case cases[] = {
        {"a registered class", stringValue, Platform::S_OK, {}},
        {"a class that is not registered", unknown, static_cast<HRESULT>(ORB_E_CREATE_FAILED),
         {"{5C0A3E51-8F3B-4B2A-9C61-0D7E2A4B9F10}", "0x80040154"}},
    };
    std::vector<ComPtr<Platform::IUnknown>> made;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IActiveProxy> proxy;
        ComPtr<IActiveObject> object;
        ASSERT_EQ(host->CreateLocalInstance(c.clsid, nullptr, proxy.Put(), object.Put()), c.expected);
        const std::string description = ErrorText();
        for (const std::string& text : c.inDescription) EXPECT_NE(description.find(text), std::string::npos) << description;
        if (Platform::FAILED(c.expected)) {
            EXPECT_FALSE(proxy);
            EXPECT_FALSE(object);
            continue;
        }
        // Both live in the host: what the client holds are references into that process.
        ASSERT_TRUE(proxy && object);
        EXPECT_TRUE(proxy.As<Platform::Ipc::RemoteObject>());
        EXPECT_TRUE(object.As<Platform::Ipc::RemoteObject>());
        EXPECT_EQ(object->Ping(), Platform::S_OK);
        made.emplace_back(proxy.Get());
        made.emplace_back(object.Get());
    }

    // The objects it made keep the host alive after the host object itself has gone.
    host = nullptr;
    EXPECT_TRUE(process.Running());
    made.clear();
    EXPECT_TRUE(process.Ended()) << "the host outlived its last client";
}

TEST_F(HostProcessTest, EachCreationGetsAHostProcessOfItsOwn)
{
    ASSERT_EQ(Run({"-RegServer"}).exitCode, 0);
    // Two clients of the single-use class: each is served by a process of its own, and the
    // first one's end leaves the second serving.
    ComPtr<_IORBHost> first, second;
    for (ComPtr<_IORBHost>* host : {&first, &second})
        ASSERT_EQ(Platform::CoCreateInstance(CLSID__ORBHost, nullptr, Platform::CLSCTX_LOCAL_SERVER, IID__IORBHost,
                                             host->PutVoid()),
                  Platform::S_OK);
    std::int32_t firstPid = -1, secondPid = -1;
    ASSERT_EQ(first->Init(Bstr(u"first"), &firstPid), Platform::S_OK);
    ASSERT_EQ(second->Init(Bstr(u"second"), &secondPid), Platform::S_OK);
    EXPECT_NE(firstPid, secondPid);
    const HostProcess firstProcess(firstPid), secondProcess(secondPid);
    ASSERT_TRUE(firstProcess.Valid() && secondProcess.Valid());

    first = nullptr;
    EXPECT_TRUE(firstProcess.Ended()) << "the first host outlived its client";
    EXPECT_EQ(second->Ping(), Platform::S_OK);
    second = nullptr;
    EXPECT_TRUE(secondProcess.Ended()) << "the second host outlived its client";
}
#endif

} // namespace
} // namespace KELvo::Orb::Tests
