#include "Testing/SambaDomain/SambaDomain.h"
#include "Testing/RunProgram.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRealm = "KELVO.TEST";
constexpr const char* kDnsDomain = "kelvo.test";
constexpr const char* kNetbiosDomain = "KELVO";
constexpr const char* kBaseDn = "DC=kelvo,DC=test";
constexpr const char* kHostName = "dc1";
// A SID of a domain that never existed, as the history of the pre-made user.
constexpr const char* kSidHistory = "S-1-5-21-1111111111-2222222222-3333333333-4321";
// Generous bounds for a loaded machine; provisioning takes about 15 s, the listeners are up
// within a second of the start.
constexpr int kProvisionTimeoutMs = 240000;
constexpr int kStepTimeoutMs = 120000;
constexpr int kStartTimeoutMs = 60000;
constexpr int kStopTimeoutMs = 30000;
constexpr const char* kPackageMissing =
    "samba-ad-dc is not installed (no samba or samba-tool in /usr/sbin, /usr/bin): install the packages "
    "\"samba-ad-dc\", \"samba-ad-provision\", \"krb5-user\" and \"libsasl2-modules-gssapi-mit\"";

// Run offline on the provisioned database, before the server starts. Arguments: the
// configuration file and the SID history value; standard input: the password of the
// administrator and of the pre-made user. Prints the domain SID.
constexpr const char* kPrepareScript = R"py(
import sys, ldb
from samba.samdb import SamDB
from samba.auth import system_session
from samba.param import LoadParm
from samba.dcerpc import security
from samba.ndr import ndr_pack

conf, history = sys.argv[1], sys.argv[2]
password = sys.stdin.readline().rstrip("\n")
lp = LoadParm()
lp.load(conf)
db = SamDB(url=lp.private_path("sam.ldb"), session_info=system_session(), lp=lp)
domain = db.domain_dn()

m = ldb.Message()
m.dn = ldb.Dn(db, domain)
for name, value in (("pwdProperties", "0"), ("minPwdLength", "0"), ("pwdHistoryLength", "0"),
                    ("minPwdAge", "0"), ("maxPwdAge", "-9223372036854775808")):
    m[name] = ldb.MessageElement(value, ldb.FLAG_MOD_REPLACE, name)
db.modify(m)

db.setpassword("(sAMAccountName=Administrator)", password, force_change_at_next_login=False)
db.newuser("historic", password)
db.newgroup("Night Shift")
db.newgroup("Phone Operators")
db.add_remove_group_members("Night Shift", ["historic"], add_members_operation=True)
db.add_remove_group_members("Phone Operators", ["Night Shift"], add_members_operation=True)

user = db.search(base=domain, expression="(sAMAccountName=historic)", attrs=["dn"])[0].dn
m = ldb.Message()
m.dn = user
m["sIDHistory"] = ldb.MessageElement(ndr_pack(security.dom_sid(history)), ldb.FLAG_MOD_ADD, "sIDHistory")
db.modify(m, controls=["relax:0"])

dc = db.search(base=domain, expression="(&(objectClass=computer)(sAMAccountName=%s$))" % lp.get("netbios name"),
               attrs=["dn"])[0].dn
m = ldb.Message()
m.dn = dc
m["servicePrincipalName"] = ldb.MessageElement("ldap/" + sys.argv[3], ldb.FLAG_MOD_ADD, "servicePrincipalName")
db.modify(m)

print(db.get_domain_sid())
)py";

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what);
}

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& file, const std::string& text, mode_t mode = 0644)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        Fail("cannot write " + file.string() + ": " + std::strerror(errno));
    ::fchmod(fd, mode);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            Fail("cannot write " + file.string());
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

bool Installed()
{
    return ::access("/usr/sbin/samba", X_OK) == 0 && ::access("/usr/bin/samba-tool", X_OK) == 0 &&
           ::access("/usr/share/samba/setup/ad-schema", R_OK) == 0;
}

// Runs a step; its failure ends the start with its output.
std::string Step(const std::string& what, const std::string& program, const std::vector<std::string>& args,
                 std::optional<std::string> input = std::nullopt, int timeoutMs = kStepTimeoutMs)
{
    ProgramOptions options;
    options.input = std::move(input);
    options.timeoutMs = timeoutMs;
    ProgramRun run = RunProgram(program, args, options);
    if (run.exitCode != 0)
        Fail(what + " failed (" + std::to_string(run.exitCode) + "):\n" + run.out + run.err);
    return run.out;
}

// A loopback address of the run's own (all of 127/8 reaches this machine), so domains of
// several build trees started at once do not compete for the directory's fixed ports.
std::string RandomLoopbackAddress()
{
    std::random_device random;
    return "127." + std::to_string(1 + random() % 254) + "." + std::to_string(1 + random() % 254) + "." +
           std::to_string(2 + random() % 253);
}

// A password the directory takes under any rules: upper and lower case, digits, a sign.
std::string RandomPassword()
{
    std::random_device random;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string password = "Kv7!";
    for (int i = 0; i < 20; ++i)
        password += kHex[random() % 16];
    return password;
}

// The settings added to what provisioning wrote: only the services the tests need, TLS
// with the test CA's certificate, and every run-time file inside the domain's directory.
std::string ExtraSettings(const fs::path& base, const std::string& address)
{
    const fs::path dc = base / "dc";
    std::ostringstream s;
    s << "\tserver services = ldap, kdc\n"
      // With the loopback network's mask: the machine has no interface of that address.
      << "\tinterfaces = " << address << "/8\n"
      << "\tbind interfaces only = yes\n"
      << "\ttls enabled = yes\n"
      << "\ttls keyfile = " << (base / "tls" / "server.key").string() << "\n"
      << "\ttls certfile = " << (base / "tls" / "server.pem").string() << "\n"
      << "\ttls cafile = " << (base / "tls" / "ca.pem").string() << "\n"
      << "\tpid directory = " << (dc / "run").string() << "\n"
      << "\tncalrpc dir = " << (dc / "ncalrpc").string() << "\n"
      << "\twinbindd socket directory = " << (dc / "winbindd").string() << "\n"
      << "\tlog file = " << (base / "samba.log").string() << "\n";
    return s.str();
}

void MakeCertificates(const fs::path& tls, const std::string& address)
{
    fs::create_directories(tls);
    const std::string ca = (tls / "ca.pem").string(), caKey = (tls / "ca.key").string();
    const std::string key = (tls / "server.key").string(), csr = (tls / "server.csr").string();
    const std::string cert = (tls / "server.pem").string(), ext = (tls / "server.ext").string();
    Step("making the test CA", "openssl",
         {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", ca, "-days", "2", "-subj",
          "/CN=Kelvo Test CA"});
    Step("making the server's key", "openssl",
         {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + address});
    WriteFile(ext, "subjectAltName=IP:" + address + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    Step("signing the server's certificate", "openssl",
         {"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out", cert, "-days", "2",
          "-extfile", ext});
    // The server refuses a key file others can read.
    ::chmod(key.c_str(), 0600);
}

std::string Krb5Conf(const std::string& address)
{
    std::ostringstream s;
    s << "[libdefaults]\n"
      << "\tdefault_realm = " << kRealm << "\n"
      << "\tdns_lookup_realm = false\n\tdns_lookup_kdc = false\n"
      << "\trdns = false\n\tdns_canonicalize_hostname = false\n"
      << "[realms]\n\t" << kRealm << " = {\n\t\tkdc = " << address << "\n\t}\n"
      << "[domain_realm]\n\t" << address << " = " << kRealm << "\n";
    return s.str();
}

int PidFd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// The server is up when both services have forked their workers, which share the
// listening sockets made before: the log says so, and the process ending means it never
// will be.
bool ServerReady(const fs::path& log)
{
    const std::string text = ReadFile(log);
    return text.find("ldap worker processes") != std::string::npos &&
           text.find("kdc worker processes") != std::string::npos;
}

bool EndGroup(pid_t group);

void WaitReady(const fs::path& log, pid_t pid)
{
    int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    int pidfd = PidFd(pid);
    if (notify < 0 || pidfd < 0)
        Fail("cannot watch the starting server");
    ::inotify_add_watch(notify, log.c_str(), IN_MODIFY);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    bool ready = false, died = false;
    while (!(ready = ServerReady(log))) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd fds[2] = {{notify, POLLIN, 0}, {pidfd, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            died = true;
            break;
        }
        char buffer[4096];
        while (::read(notify, buffer, sizeof buffer) > 0) {
        }
    }
    if (!ready)
        ready = !died && ServerReady(log);
    ::close(notify);
    ::close(pidfd);
    if (!ready) {
        EndGroup(pid);
        Fail(std::string(died ? "the samba test server ended while starting" : "the samba test server did not start in time") +
             ":\n" + ReadFile(log));
    }
}

fs::path RecordFile(const fs::path& stateDir)
{
    return stateDir / "domain";
}

using Record = std::map<std::string, std::string>;

Record ReadRecord(const fs::path& stateDir)
{
    Record r;
    std::istringstream lines(ReadFile(RecordFile(stateDir)));
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            r[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return r;
}

void WriteRecord(const fs::path& stateDir, const Record& r)
{
    fs::create_directories(stateDir);
    std::ostringstream s;
    for (const auto& [k, v] : r)
        s << k << "=" << v << "\n";
    WriteFile(RecordFile(stateDir), s.str());
}

// The processes of the server's process group (the server leads it: it started in a session
// of its own), which may outlive the server for a moment while they close their sockets.
std::vector<pid_t> GroupMembers(pid_t group)
{
    std::vector<pid_t> members;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        if (::getpgid(pid) == group)
            members.push_back(pid);
    }
    return members;
}

// Ends the group and waits until none of its processes is left, so its ports are free.
bool EndGroup(pid_t group)
{
    ::kill(-group, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
    while (true) {
        std::vector<pollfd> fds;
        for (pid_t member : GroupMembers(group)) {
            int fd = PidFd(member);
            if (fd >= 0)
                fds.push_back({fd, POLLIN, 0});
        }
        if (fds.empty())
            return true;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Each pass waits until one of the members has ended.
        int ready = left > 0 ? ::poll(fds.data(), fds.size(), static_cast<int>(left)) : 0;
        for (const pollfd& p : fds)
            ::close(p.fd);
        // Our own child when start and stop run in one process.
        ::waitpid(group, nullptr, WNOHANG);
        if (ready == 0) {
            ::kill(-group, SIGKILL);
            return false;
        }
    }
}

bool OurDirectory(const fs::path& base)
{
    return base.parent_path() == fs::temp_directory_path() && base.filename().string().starts_with("kelvo-ad-");
}

} // namespace

bool RunningInCi()
{
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

bool StartSambaDomain(const fs::path& stateDir)
{
    StopSambaDomain(stateDir);
    if (!Installed()) {
        if (RunningInCi())
            Fail(kPackageMissing);
        WriteRecord(stateDir, {{"skipped", kPackageMissing}});
        return false;
    }

    std::string tmpl = (fs::temp_directory_path() / "kelvo-ad-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        Fail(std::string("cannot create the domain's directory: ") + std::strerror(errno));
    const fs::path base = tmpl;
    // Recorded before anything runs, so that a stop after a failed start still cleans up.
    Record record{{"base", base.string()}, {"pid", "0"}};
    WriteRecord(stateDir, record);

    const fs::path dc = base / "dc";
    const fs::path conf = dc / "etc" / "smb.conf";
    const std::string address = RandomLoopbackAddress();
    Step("provisioning the domain", "samba-tool",
         {"domain", "provision", std::string("--realm=") + kRealm, std::string("--domain=") + kNetbiosDomain,
          "--server-role=dc", "--dns-backend=NONE", std::string("--host-name=") + kHostName,
          "--targetdir=" + dc.string(), "--option=interfaces=" + address + "/8",
          "--option=bind interfaces only=yes"},
         std::nullopt, kProvisionTimeoutMs);
    for (const char* sub : {"run", "ncalrpc", "winbindd"})
        fs::create_directories(dc / sub);
    MakeCertificates(base / "tls", address);
    {
        std::string text = ReadFile(conf);
        // At the end of the global section: a later line wins over what provisioning wrote.
        auto global = text.find("[global]\n");
        if (global == std::string::npos)
            Fail("the provisioned " + conf.string() + " has no [global] section");
        auto end = text.find("\n[", global);
        text.insert(end == std::string::npos ? text.size() : end + 1, ExtraSettings(base, address));
        WriteFile(conf, text);
    }

    const std::string password = RandomPassword();
    const fs::path passwordFile = base / "admin-password";
    WriteFile(passwordFile, password, 0600);
    const fs::path script = base / "prepare.py";
    WriteFile(script, kPrepareScript);
    // Debian's own interpreter: the samba bindings are installed for it, not for another
    // python3 that may come first in PATH.
    std::string sid = Step("preparing the domain's accounts", "/usr/bin/python3",
                           {script.string(), conf.string(), kSidHistory, address}, password + "\n");
    while (!sid.empty() && (sid.back() == '\n' || sid.back() == '\r'))
        sid.pop_back();

    const fs::path krb5 = base / "krb5.conf";
    WriteFile(krb5, Krb5Conf(address));
    const fs::path log = base / "samba.out";
    WriteFile(log, "");

    pid_t pid = ::fork();
    if (pid < 0)
        Fail("cannot start the server");
    if (pid == 0) {
        // Its own session, so that the end of the setup step leaves it running.
        ::setsid();
        int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, STDIN_FILENO);
        ::execl("/usr/sbin/samba", "samba", "-i", "-d3", "--debug-stdout", "-s", conf.c_str(), nullptr);
        std::perror("samba");
        ::_exit(127);
    }
    record["pid"] = std::to_string(pid);
    WriteRecord(stateDir, record);
    WaitReady(log, pid);

    const fs::path credentials = base / "krb5cc";
    Step("getting the administrator's ticket", "env",
         {"KRB5_CONFIG=" + krb5.string(), "KRB5CCNAME=FILE:" + credentials.string(), "kinit",
          std::string("administrator@") + kRealm},
         password + "\n");

    record["address"] = address;
    record["realm"] = kRealm;
    record["dnsDomain"] = kDnsDomain;
    record["netbiosDomain"] = kNetbiosDomain;
    record["baseDn"] = kBaseDn;
    record["domainSid"] = sid;
    record["adminUser"] = std::string("administrator@") + kDnsDomain;
    record["adminPasswordFile"] = passwordFile.string();
    record["caFile"] = (base / "tls" / "ca.pem").string();
    record["krb5Conf"] = krb5.string();
    record["credentials"] = credentials.string();
    record["historicSidHistory"] = kSidHistory;
    WriteRecord(stateDir, record);
    return true;
}

void StopSambaDomain(const fs::path& stateDir)
{
    Record r = ReadRecord(stateDir);
    std::error_code ec;
    const fs::path base = r["base"];
    const pid_t pid = static_cast<pid_t>(std::atol(r["pid"].c_str()));
    if (pid > 0 && !base.empty()) {
        // Only a server of ours: still the samba program, leading the session it was
        // started in (it rewrites its command line, so that cannot tell).
        std::error_code exeError;
        const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", exeError);
        if (!exeError && exe == "/usr/sbin/samba" && ::getsid(pid) == pid && !EndGroup(pid))
            Fail("the samba test server (process group " + std::to_string(pid) + ") did not stop in time");
    }
    // The record lies in the build tree: remove nothing but a domain directory of ours.
    if (!base.empty() && OurDirectory(base))
        fs::remove_all(base, ec);
    fs::remove(RecordFile(stateDir), ec);
}

std::optional<SambaDomain> FixtureSambaDomain(std::string* whyNot)
{
    const char* state = std::getenv("KELVO_TEST_SAMBA");
    if (!state || !*state) {
        *whyNot = "no test domain: run this case through ctest, whose KelvoSamba fixture starts one";
        return std::nullopt;
    }
    Record r = ReadRecord(state);
    if (r.count("skipped")) {
        *whyNot = r["skipped"];
        return std::nullopt;
    }
    if (r["domainSid"].empty()) {
        *whyNot = "the test domain recorded in " + std::string(state) + " did not start";
        return std::nullopt;
    }
    SambaDomain d;
    d.base = r["base"];
    d.address = r["address"];
    d.realm = r["realm"];
    d.dnsDomain = r["dnsDomain"];
    d.netbiosDomain = r["netbiosDomain"];
    d.baseDn = r["baseDn"];
    d.domainSid = r["domainSid"];
    d.adminUser = r["adminUser"];
    d.adminPassword = ReadFile(r["adminPasswordFile"]);
    d.caFile = r["caFile"];
    d.krb5Conf = r["krb5Conf"];
    d.credentials = r["credentials"];
    d.historicSidHistory = r["historicSidHistory"];
    return d;
}

} // namespace Testing
