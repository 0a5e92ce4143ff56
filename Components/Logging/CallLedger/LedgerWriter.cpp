#include "Components/Logging/CallLedger/LedgerWriter.h"

#include "Components/Logging/CallLedger/LedgerSettings.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Registry/Key.h"

#include <cctype>
#include <cstdio>

namespace KELvo::CallLedger {

namespace Db = Platform::Db;
namespace Reg = Platform::Registry;
using Platform::ComError;
using Platform::ERROR_SUCCESS;
using Platform::Registry::KEY_READ;
using Platform::Registry::KEY_WRITE;

namespace {

bool IsWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

void Blank(std::string& s, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to && i < s.size(); ++i) s[i] = '*';
}

std::string HresultText(Platform::HRESULT hr)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08x", static_cast<unsigned>(hr));
    return buffer;
}

ComError AsComError(const Db::Error& e)
{
    return ComError(Platform::E_FAIL, std::string_view(e.what()));
}

} // namespace

std::string MaskConnectString(std::string_view connectString)
{
    std::string out(connectString);
    // The password of a URI's user part: scheme://user:password@host...
    const std::size_t scheme = out.find("://");
    if (scheme != std::string::npos) {
        const std::size_t start = scheme + 3;
        std::size_t end = out.find_first_of("/?#", start);
        if (end == std::string::npos) end = out.size();
        const std::size_t at = out.rfind('@', end);
        if (at != std::string::npos && at >= start) {
            const std::size_t colon = out.find(':', start);
            if (colon != std::string::npos && colon < at) Blank(out, colon + 1, at);
        }
    }
    // "password" and "pwd" settings: key=value, the value to the next separator, or a
    // quoted value to its closing quote.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0 && IsWordChar(out[i - 1])) continue;
        std::size_t keyLength = 0;
        if (EqualsNoCase(std::string_view(out).substr(i, 8), "password"))
            keyLength = 8;
        else if (EqualsNoCase(std::string_view(out).substr(i, 3), "pwd"))
            keyLength = 3;
        if (keyLength == 0) continue;
        std::size_t j = i + keyLength;
        if (j < out.size() && IsWordChar(out[j])) continue;
        while (j < out.size() && out[j] == ' ') ++j;
        if (j >= out.size() || out[j] != '=') continue;
        ++j;
        while (j < out.size() && out[j] == ' ') ++j;
        std::size_t end = j;
        if (j < out.size() && (out[j] == '\'' || out[j] == '"' || out[j] == '{')) {
            const char close = out[j] == '{' ? '}' : out[j];
            end = j + 1;
            while (end < out.size() && out[end] != close) end += out[end] == '\\' && close == '\'' ? 2 : 1;
            end = std::min(end + 1, out.size());
        } else {
            while (end < out.size() && out[end] != ';' && out[end] != '&' && out[end] != ' ' && out[end] != '\t')
                ++end;
        }
        Blank(out, j, end);
        i = end;
    }
    return out;
}

CLedgerWriter::CLedgerWriter(std::string connectString) : connectString_(std::move(connectString)) {}

CLedgerWriter::~CLedgerWriter() = default;

void CLedgerWriter::ReportFailure(std::uint32_t id, const ComError& e, const std::string& connectString)
{
    const Platform::Bstr description = e.Description();
    const std::uint16_t category = id == kEventOpenFailed ? Platform::EventLog::CategoryStartup
                                                          : Platform::EventLog::CategoryGeneral;
    Platform::EventLog::ReportEvent(kLedgerEventSource, category, id,
                                    {HresultText(e.Error()), description.Utf8(), MaskConnectString(connectString)});
}

void CLedgerWriter::ReportDbFailure(std::uint32_t id, const std::exception& e, const std::string& connectString)
{
    if (const auto* db = dynamic_cast<const Db::Error*>(&e)) return ReportFailure(id, AsComError(*db), connectString);
    if (const auto* com = dynamic_cast<const ComError*>(&e)) return ReportFailure(id, *com, connectString);
    ReportFailure(id, ComError(Platform::E_FAIL, std::string_view(e.what())), connectString);
}

void CLedgerWriter::OpenDatabase()
{
    database_.reset();
    Reg::Key settings;
    const Reg::Key root = Reg::Key::Root(Reg::RootKey::LocalMachine);
    if (root.Create(kCallLedgerKeyPath, settings, KEY_READ | KEY_WRITE) == ERROR_SUCCESS ||
        root.Open(kCallLedgerKeyPath, settings, KEY_READ) == ERROR_SUCCESS) {
        std::string text;
        if (settings.QueryString("ConnectString", text) == ERROR_SUCCESS) connectString_ = text;
    }
    try {
        auto database = std::make_shared<Database>(connectString_);
        InstallCallLedgerSchema(database->db);
        if (!HasCurrentFormat(database->db)) throw ComError(Platform::E_FAIL, std::string_view(kOldFormatText));
        for (const UserRow& u : database->procedures.GetUserTable())
            userCache_[{u.userId, u.displayName, u.dialAddress}] = u.key;
        for (const LineRow& l : database->procedures.GetLineList())
            lineCache_[{l.lineId, l.dialAddress, l.lineType}] = l.key;
        database_ = std::move(database);
    } catch (const Db::Error& e) {
        throw AsComError(e);
    }
}

void CLedgerWriter::Load()
{
    try {
        OpenDatabase();
    } catch (const ComError& e) {
        lost_ = true;
        ReportFailure(kEventOpenFailed, e, connectString_);
    }
}

void CLedgerWriter::Reopen()
{
    OpenDatabase();
    lost_ = false;
    Platform::EventLog::ReportEvent(kLedgerEventSource, Platform::EventLog::CategoryGeneral, kEventConnectionRestored,
                                    {MaskConnectString(connectString_)});
}

std::int32_t CLedgerWriter::LineIdentity(const std::string& lineId, const std::string& dialAddress, std::int32_t kind)
{
    const auto key = std::make_tuple(lineId, dialAddress, kind);
    if (kind != kLineExternal) {
        const auto it = lineCache_.find(key);
        if (it != lineCache_.end()) return it->second;
    }
    std::int32_t identity = 0;
    try {
        if (!database_) throw ComError(Platform::E_FAIL, std::string_view("The call log is not open"));
        ++identityQueries_;
        std::lock_guard db(database_->lock);
        identity = database_->procedures.InsertLine(lineId, dialAddress, kind);
    } catch (const std::exception& e) {
        lost_ = true;
        ReportDbFailure(kEventConnectionLost, e, connectString_);
        return 0;
    }
    if (identity != 0 && kind != kLineExternal) lineCache_[key] = identity;
    return identity;
}

std::int32_t CLedgerWriter::UserIdentity(const std::string& userId, const std::string& userName,
                                         const std::string& dialAddress, std::int32_t kind)
{
    const auto key = std::make_tuple(userId, userName, dialAddress);
    if (kind != kLineExternal) {
        const auto it = userCache_.find(key);
        if (it != userCache_.end()) return it->second;
    }
    std::int32_t identity = 0;
    try {
        if (!database_) throw ComError(Platform::E_FAIL, std::string_view("The call log is not open"));
        ++identityQueries_;
        std::lock_guard db(database_->lock);
        identity = database_->procedures.InsertUser(userId, userName, dialAddress);
    } catch (const std::exception& e) {
        lost_ = true;
        ReportDbFailure(kEventConnectionLost, e, connectString_);
        return 0;
    }
    if (identity != 0 && kind != kLineExternal) userCache_[key] = identity;
    return identity;
}

template <class F>
void CLedgerWriter::Write(F&& f)
{
    std::shared_ptr<Database> database;
    std::string connectString; // for the event: a reopen may change the member meanwhile
    {
        std::lock_guard lock(lock_);
        if (lost_ || !database_) return;
        database = database_;
        connectString = connectString_;
    }
    try {
        std::lock_guard db(database->lock);
        f(database->procedures);
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(lock_);
            lost_ = true;
        }
        ReportDbFailure(kEventConnectionLost, e, connectString);
    }
}

void CLedgerWriter::WriteSystemConversation(const SystemConversation& r)
{
    SystemConversationRow row;
    row.callHubId = r.callId;
    row.lineKey1 = r.lineIdentity1;
    row.userKey1 = r.userIdentity1;
    if (!r.calledNumber1.empty()) row.calledNumber1 = r.calledNumber1;
    row.lineKey2 = r.lineIdentity2;
    row.userKey2 = r.userIdentity2;
    if (!r.calledNumber2.empty()) row.calledNumber2 = r.calledNumber2;
    row.convType = r.type;
    row.disconnectionCode = r.endState;
    row.startTime = r.startTime;
    if (r.bothConnectedTime != 0.0) row.bothConnectedTime = r.bothConnectedTime;
    row.endTime = r.endTime;
    Write([&](CLedgerProcedures& p) { p.InsertConversation(row); });
}

void CLedgerWriter::WriteUserConversation(const UserConversation& r)
{
    UserConversationRow row;
    row.flags1 = r.flags1;
    row.lineKey1 = r.lineIdentity1;
    row.userKey1 = r.userIdentity1;
    row.flags2 = r.flags2;
    row.lineKey2 = r.lineIdentity2;
    row.userKey2 = r.userIdentity2;
    row.convType = r.type;
    row.startTime = r.startTime;
    row.endTime = r.endTime;
    if (r.bothConnectedTime != 0.0) row.bothConnectedTime = r.bothConnectedTime;
    Write([&](CLedgerProcedures& p) { p.InsertConversation2(row); });
}

} // namespace KELvo::CallLedger
