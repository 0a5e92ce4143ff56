#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/ActivationPermissions.h"
#include "Platform/Ipc/CallContext.h"
#include "Platform/Ipc/Connection.h"
#include "Platform/Ipc/Frame.h"
#include "Platform/Ipc/Server.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/RegisteredClassObject.h"
#include "Platform/Com/RegistrationStore.h"
#include "Platform/Com/ServerProcessEnding.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Platform::Ipc {

namespace {

std::atomic<std::int64_t> g_startTimeoutMs{30000};
// How long a new connection waits for the server's greeting.
constexpr int kGreetingMs = 10000;

std::mutex g_mutex; // guards g_connections; held while a connection is made
std::map<std::string, std::shared_ptr<Connection>, std::less<>>& Connections()
{
    // Never destroyed: connections may still end while the process exits.
    static auto* connections = new std::map<std::string, std::shared_ptr<Connection>, std::less<>>;
    return *connections;
}

bool ReadFully(int fd, void* p, std::size_t n, int timeoutMs)
{
    auto* b = static_cast<std::uint8_t*>(p);
    std::size_t done = 0;
    while (done < n) {
        pollfd pfd{fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        ssize_t got = ::recv(fd, b + done, n - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

HRESULT Open(std::string_view name, std::shared_ptr<Connection>* out)
{
    std::string path = SocketPath(name).string();
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path)
        return RPC_S_SERVER_UNAVAILABLE;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return RPC_S_SERVER_UNAVAILABLE;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        ::close(fd);
        return e == EACCES || e == EPERM ? E_ACCESSDENIED : RPC_S_SERVER_UNAVAILABLE;
    }
    std::uint8_t head[kHeaderSize];
    FrameHeader h;
    const char* why = nullptr;
    if (!ReadFully(fd, head, kHeaderSize, kGreetingMs) || !DecodeHeader(head, &h, &why)) {
        ::close(fd);
        return RPC_S_SERVER_UNAVAILABLE;
    }
    if (h.kind == FrameKind::Refused) {
        HRESULT hr = E_ACCESSDENIED;
        if (h.length == sizeof hr && ReadFully(fd, &hr, sizeof hr, kGreetingMs) && SUCCEEDED(hr))
            hr = E_ACCESSDENIED;
        ::close(fd);
        return hr;
    }
    if (h.kind != FrameKind::Hello || h.length != 0) {
        ::close(fd);
        return RPC_S_SERVER_UNAVAILABLE;
    }
    try {
        auto peer = Security::Token::OfPeer(fd);
        *out = Connection::Start(fd, std::move(peer), "to \"" + std::string(name) + "\"");
    } catch (const std::exception&) {
        ::close(fd);
        return RPC_S_SERVER_UNAVAILABLE;
    }
    return S_OK;
}

// Starts the program and waits until it listens, ends, or the time-out passes. The name it
// listens as, when it told one; empty otherwise.
std::string StartProgram(const std::string& program)
{
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0)
        return {};
    // Everything the new process needs is made before fork: only exec-safe calls follow it.
    std::string ready = "KELVO_IPC_READY_FD=3";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "KELVO_IPC_READY_FD=", 19) != 0)
            env.push_back(*e);
    env.push_back(ready.data());
    env.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    pid_t child = ::fork();
    if (child == 0) {
        // The server lives in a session of its own and is not this process's child, so it
        // outlives the caller and leaves no zombie behind.
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        if (pipefd[1] == 3)
            ::fcntl(3, F_SETFD, 0);
        else if (::dup2(pipefd[1], 3) != 3)
            ::_exit(127);
        ::execve(argv[0], argv, env.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    std::string told;
    if (child > 0) {
        int status;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // A byte and its name when it listens; the end of the pipe when it ends (or fails to
        // start). What it writes comes at once, so the time-out runs from the start.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(g_startTimeoutMs.load());
        char buf[128];
        while (told.size() <= 65) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pfd{pipefd[0], POLLIN, 0};
            const int r = ::poll(&pfd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            const ssize_t got = ::read(pipefd[0], buf, sizeof buf);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            told.append(buf, static_cast<std::size_t>(got));
        }
    }
    ::close(pipefd[0]);
    if (told.size() < 2 || told[0] != '\1' || !IsServerName(std::string_view(told).substr(1)))
        return {};
    return told.substr(1);
}

// Waits, up to the start time-out, until the process has ended.
void WaitForEnd(pid_t pid)
{
    if (pid <= 0)
        return;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return; // gone already
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_startTimeoutMs.load());
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (r < 0 && errno == EINTR)
            continue;
        ::close(fd);
        return;
    }
}

// The class object that stands for a class of a local server in its clients.
class CLocalServerClass final : public ComObject<CLocalServerClass, IClassFactory> {
public:
    static constexpr bool aggregatable = false;
    CLocalServerClass(const CLSID& clsid, std::string program, std::string name)
        : clsid_(clsid), program_(std::move(program)), name_(std::move(name))
    {
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        HRESULT hr = CreateRemoteInstance(name_, clsid_, riid, ppv);
        if (hr != RPC_S_SERVER_UNAVAILABLE)
            return hr;
        // The class's launch list, when it has one, is asked before the program is started.
        const Security::Token* caller = CallerToken();
        hr = CheckClassPermission(clsid_, PermissionList::Launch, caller ? *caller : Security::Token::OfProcess());
        if (FAILED(hr))
            return hr;
        const std::string started = StartProgram(program_);
        return CreateRemoteInstance(started.empty() ? name_ : started, clsid_, riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    CLSID clsid_;
    std::string program_;
    std::string name_;
};

// Set while this process serves an activation: a peer reaches only the classes this
// process registered, never a server this process would start or call in its turn.
thread_local bool t_serving = false;

// The class registry's last resort: the class's local server.
HRESULT LocalServerClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (t_serving) {
        *ppv = nullptr;
        return REGDB_E_CLASSNOTREG;
    }
    return GetLocalServerClassObject(clsid, riid, ppv);
}

// Installed when the channel is loaded, so creation by the class registry reaches every
// class that is registered with a local server.
[[maybe_unused]] const bool g_hookInstalled = (SetLocalServerClassHook(&LocalServerClassObject), true);

} // namespace

ActivationScope::ActivationScope() : previous_(t_serving) { t_serving = true; }
ActivationScope::~ActivationScope() { t_serving = previous_; }

void SetServerStartTimeout(std::chrono::milliseconds timeout) { g_startTimeoutMs.store(timeout.count()); }

HRESULT Connect(std::string_view name, std::shared_ptr<Connection>* out)
{
    if (!IsServerName(name))
        return E_INVALIDARG;
    std::lock_guard lock(g_mutex);
    auto& all = Connections();
    auto it = all.find(name);
    if (it != all.end() && it->second->IsOpen()) {
        *out = it->second;
        return S_OK;
    }
    std::shared_ptr<Connection> c;
    HRESULT hr = Open(name, &c);
    if (FAILED(hr))
        return hr;
    std::weak_ptr<Connection> weak = c;
    c->OnClosed([key = std::string(name), weak] {
        std::lock_guard lock(g_mutex);
        auto found = Connections().find(key);
        if (found != Connections().end() && found->second == weak.lock())
            Connections().erase(found);
    });
    all[std::string(name)] = c;
    *out = std::move(c);
    return S_OK;
}

HRESULT CreateRemoteInstance(std::string_view name, REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    std::shared_ptr<Connection> c;
    HRESULT hr = Connect(name, &c);
    if (FAILED(hr))
        return hr;
    std::vector<std::uint8_t> reply;
    Writer w(c.get());
    w.Buffer().resize(kHeaderSize);
    Put(w, kActivatorObject);
    Put(w, IID_IUnknown);
    Put(w, kMethodCreateInstance);
    Put(w, clsid);
    Put(w, riid);
    hr = c->Call(w.Buffer(), &reply);
    if (FAILED(hr))
        // A server that went away between the connection and the call is not there.
        return hr == RPC_E_DISCONNECTED ? RPC_S_SERVER_UNAVAILABLE : hr;
    try {
        Reader r(reply, c.get());
        Get(r, hr);
        Bstr description;
        Get(r, description);
        if (SUCCEEDED(hr))
            GetObject(r, riid, ppv);
        else
            SetErrorInfo(0, description.IsNull() ? nullptr : MakeErrorInfo(description).Get());
        r.End();
        if (SUCCEEDED(hr) && !*ppv)
            hr = E_NOINTERFACE;
        if (hr == CO_E_SERVER_STOPPING) {
            // The server is ending, and nothing of it that this process could still use holds
            // it: the connection goes (the next one is to the server that follows), and once
            // the process has gone a new one may take its name.
            c->CloseGently();
            WaitForEnd(c->Peer().Pid());
            return RPC_S_SERVER_UNAVAILABLE;
        }
        return hr;
    } catch (const MalformedFrame& e) {
        c->Malformed(e.what());
        return RPC_S_SERVER_UNAVAILABLE;
    }
}

HRESULT GetLocalServerClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    auto program = LocalServerProgram(clsid);
    if (!program || program->empty())
        return REGDB_E_CLASSNOTREG;
    std::string name = std::filesystem::path(*program).stem().string();
    if (!IsServerName(name))
        return REGDB_E_CLASSNOTREG;
    auto factory = CLocalServerClass::Make(clsid, *program, name);
    return factory->QueryInterface(riid, ppv);
}

HRESULT CreateRunningInstance(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // The class served by this very process runs already.
    ComPtr<IClassFactory> here;
    if (SUCCEEDED(GetRegisteredClassObject(clsid, IID_IClassFactory, here.PutVoid())))
        return here->CreateInstance(nullptr, riid, ppv);
    auto program = LocalServerProgram(clsid);
    if (!program || program->empty())
        return REGDB_E_CLASSNOTREG;
    const std::string name = std::filesystem::path(*program).stem().string();
    if (!IsServerName(name))
        return REGDB_E_CLASSNOTREG;
    return CreateRemoteInstance(name, clsid, riid, ppv);
}

HRESULT RegisterLocalServerClass(REFCLSID clsid, DWORD* cookie)
{
    if (!cookie)
        return E_POINTER;
    ComPtr<IUnknown> factory;
    HRESULT hr = GetLocalServerClassObject(clsid, IID_IUnknown, factory.PutVoid());
    if (FAILED(hr))
        return hr;
    return CoRegisterClassObject(clsid, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, cookie);
}

} // namespace Platform::Ipc
