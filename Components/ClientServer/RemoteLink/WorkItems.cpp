/*
 * Carries out a client's method call, object creation or dispatch invocation under that client's
 * token and sends the answer over the connection the request came on. QueueWork counts the item on
 * its connection before handing it over, and destroying the item gives the count back. Run fetches
 * the token, does the work inside RunAsClient and replies; for a dispatch invocation, Parse must
 * have filled the members first. A ComError becomes a bare MK_Result with the error code, while a
 * failing Invoke is answered with its exception details. Remote objects and dispatch objects go
 * through separate tables of the connection.
 */
#include "Components/ClientServer/RemoteLink/WorkItems.h"

#include "Components/ClientServer/RemoteLink/CallerAccount.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"

namespace KELvo::RemoteLink {

using namespace Platform;

namespace {
// 32768 flag words pass and 32769 are refused, however long the body is.
constexpr std::size_t kMaxArguments = 32u << 10;
}

CConnectionWork::CConnectionWork(CRemoteConnection* connection, const MessageHeader& request)
    : connection_(connection), request_(request)
{
}

// The derived item's members, its target and arguments among them, are already released here, so
// the count falls only after them. connection_ itself is released after this body, which keeps the
// connection alive for the call.
CConnectionWork::~CConnectionWork() noexcept(false) { connection_->WorkFinished(); }

Security::Token CConnectionWork::ClientToken(std::string* account)
{
    // Held until the returned token has been copied, so token and account belong to the same
    // sign-on.
    std::lock_guard g(connection_->tokenLock_);
    if (!connection_->authenticated_.load() || !connection_->token_)
        throw ComError(E_ACCESSDENIED, "the client cannot be impersonated");
    *account = connection_->account_;
    return *connection_->token_;
}

// Counting comes before queueing: the item may run and be destroyed on another thread before
// QueueJob returns, and its decrement must find the increment done.
void QueueWork(std::unique_ptr<CConnectionWork> work)
{
    // The count is given back when the work item is destroyed, whether it ran or not.
    work->Connection()->WorkStarted();
    QueueJob(work.release());
}

ComPtr<IUnknown> FindOrCreate(CRemoteServer* server, const std::u16string& name, bool dispatch)
{
    // A connection's server pointer may be null by the time its queued work runs.
    if (!server) throw ComError(E_FAIL, "the connection has closed");
    ComPtr<IUnknown> found = dispatch ? server->FindDispatchObject(name) : server->FindRemoteObject(name);
    if (found) return found;
    // Only classes whose registration allows desktop clients may be created by them: any
    // signed-on user could otherwise make any class of the machine.
    std::string progId = Utf16ToUtf8(name);
    Registry::Key key;
    // A backslash would let the name address a different key, and an empty name would leave the
    // path at Creatable itself. The existence of the key is the permission; no value in it is
    // read.
    if (progId.empty() || progId.find('\\') != std::string::npos ||
        OpenSuiteKey("RemoteLink\\Creatable\\" + progId, Registry::KEY_READ, key) != 0)
        throw ComError(E_ACCESSDENIED, "the class may not be created by clients");
    ComPtr<IUnknown> object;
    HRESULT hr = CreateInstanceByName(name, nullptr, IID_IUnknown, object.PutVoid());
    if (FAILED(hr)) {
        // Fetched straight after the failure, because the error object belongs to the thread and a
        // later COM call could replace it.
        ComPtr<IErrorInfo> info;
        GetErrorInfo(0, info.Put());
        throw ComError(hr, info);
    }
    return object;
}

void CCallWork::Run()
{
    try {
        std::string account;
        Security::Token token = ClientToken(&account);
        CCallerConnectionScope connection(connection_->Info());
        RunAsClient(token, account, [&] { Serve(); });
    } catch (const ComError& e) {
        // Also reached when ClientToken refuses, so a client that has not signed on gets
        // E_ACCESSDENIED as its answer.
        MessageHeader reply;
        reply.kind = MK_Result;
        reply.objectId = request_.objectId;
        reply.result = e.Error();
        connection_->Send(reply, {}, true);
    }
}

void CCallWork::Serve()
{
    BodyWriter out;
    MessageHeader reply;
    reply.objectId = request_.objectId;
    if (target) {
        Variant result;
        // The cast checks nothing: target must hold an IKelvoRemoteObject before the item is
        // queued.
        HRESULT hr = static_cast<IKelvoRemoteObject*>(target.Get())->InvokeMethod(Bstr(name), &value, &result);
        if (FAILED(hr)) throw ComError(hr, "the method failed");
        // Success codes other than S_OK reach the client too.
        reply.result = hr;
        if (!wantResult) {
            reply.kind = MK_Result;
            connection_->Send(reply, {}, true);
            return;
        }
        reply.kind = MK_Call;
        // Name units of two bytes, the 2-byte terminator, the value and the closing byte: for
        // "Echo" that is 8 + 2 + ValueSize + 1.
        out.Reserve(name.size() * 2 + 2 + ValueSize(result) + 1);
        out.TerminatedString(name);
        WriteValue(out, result, connection_->objects_);
        out.U8(0);
        connection_->Send(reply, out.Data(), true);
        return;
    }
    if (name != u"CreateInstance") throw ComError(E_INVALIDARG, "only CreateInstance is served");
    Variant text;
    HRESULT hr = ChangeType(text, value, VT_BSTR);
    if (FAILED(hr)) throw ComError(hr, "the name is not text");
    ComPtr<IUnknown> object = FindOrCreate(connection_->server_, std::u16string(text.Str().View()), false);
    reply.kind = MK_Call;
    out.TerminatedString(name);
    // Writing enters the object in the connection's table and sends its identifier; an object
    // without IKelvoRemoteObject fails here with E_NOINTERFACE.
    WriteValue(out, Variant(object.Get()), connection_->objects_);
    out.U8(0);
    connection_->Send(reply, out.Data(), true);
}

// The fixed part takes 11 bytes, then come n flag words and the values. A named invocation ends
// with the identifiers and, last of all, their count, so that part is read from the back.
void CInvokeWork::Parse(std::span<const std::uint8_t> body, bool named)
{
    BodyReader in(body);
    member_ = in.I32();
    flags_ = in.U16();
    std::uint32_t n = in.U32();
    wantResult_ = in.U8() != 0;
    // Dividing the bytes left avoids an overflow of n * 2, and the test precedes the allocation
    // sized by n.
    if (n > in.Left() / 2 || n > kMaxArguments) throw ComError(E_INVALIDARG, "more flag words than the body holds");
    std::vector<std::uint16_t> flags(n);
    for (auto& f : flags) f = in.U16();
    std::size_t valuesEnd = body.size();
    if (named) {
        if (in.Left() < 4) throw ComError(E_INVALIDARG, "no count of named arguments");
        BodyReader tail(body.subspan(body.size() - 4));
        std::uint32_t m = tail.U32();
        if (m > (in.Left() - 4) / 4) throw ComError(E_INVALIDARG, "more named arguments than the body holds");
        // With a 100-byte body and m = 2 the count is at 96, the identifiers at 88 to 95, and the
        // values end at 88. The check above keeps this from falling before the current position.
        valuesEnd = body.size() - 4 - 4 * std::size_t{m};
        BodyReader ids(body.subspan(valuesEnd, 4 * std::size_t{m}));
        named_.resize(m);
        for (auto& id : named_) id = ids.I32();
    }
    // The leading word with bit 8 has no value in the body. Words {8, 1, 2} become {1, 2}:
    // args_[0] is read below and args_[1] stays empty.
    if (!flags.empty() && (flags.front() & 8)) flags.erase(flags.begin());
    if (named_.size() > flags.size()) throw ComError(E_INVALIDARG, "more named arguments than arguments");
    argFlags_ = flags;
    args_.resize(flags.size());
    BodyReader values(body.subspan(in.Position(), valuesEnd - in.Position()));
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (flags[i] & 1) ReadValue(values, connection_->dispObjects_, &args_[i]);
}

void CInvokeWork::Run()
{
    try {
        std::string account;
        Security::Token token = ClientToken(&account);
        // Out-only arguments are passed as references to storage of their own.
        std::vector<Variant> store(args_.size());
        // References into store are kept here, so store has its full size beforehand and must
        // outlive both the call and the writing of the reply.
        std::vector<Variant> rgvarg(args_.size());
        for (std::size_t i = 0; i < args_.size(); ++i) {
            if (argFlags_[i] & 1) rgvarg[i] = args_[i];
            else if (argFlags_[i] & 2) rgvarg[i] = Variant::ByRef(VT_VARIANT, &store[i]);
        }
        DISPPARAMS params;
        params.rgvarg = rgvarg.empty() ? nullptr : rgvarg.data();
        params.cArgs = static_cast<UINT>(rgvarg.size());
        params.rgdispidNamedArgs = named_.empty() ? nullptr : named_.data();
        params.cNamedArgs = static_cast<UINT>(named_.size());
        Variant result;
        EXCEPINFO excep;
        UINT argErr = 0;
        HRESULT hr = S_OK;
        RunAsClient(token, account, [&] {
            hr = target->Invoke(member_, GUID_NULL, 1033, flags_, &params, wantResult_ ? &result : nullptr, &excep,
                                &argErr);
        });
        MessageHeader reply;
        reply.objectId = request_.objectId;
        reply.requestId = request_.requestId;
        BodyWriter out;
        if (FAILED(hr)) {
            // An object may postpone filling in the exception, so this must run before the strings
            // are read.
            if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
            reply.kind = MK_InvokeException;
            reply.result = hr;
            out.U32(static_cast<std::uint32_t>(excep.scode));
            out.U32(excep.dwHelpContext);
            out.U32(argErr);
            out.U16(excep.wCode);
            out.CountedString(excep.bstrSource.View());
            out.CountedString(excep.bstrDescription.View());
            out.CountedString(excep.bstrHelpFile.View());
            connection_->Send(reply, out.Data(), true);
            return;
        }
        // The count must match the values written below, which is why both loops test bit 2: flags
        // {1, 2, 3} give 2.
        std::uint32_t outs = 0;
        for (auto f : argFlags_)
            if (f & 2) ++outs;
        reply.kind = MK_InvokeResult;
        out.U32(outs);
        for (std::size_t i = 0; i < rgvarg.size(); ++i)
            if (argFlags_[i] & 2) WriteValue(out, rgvarg[i], connection_->dispObjects_);
        // Written even when no result was wanted; the variant is then empty.
        WriteValue(out, result, connection_->dispObjects_);
        connection_->Send(reply, out.Data(), true);
    } catch (const ComError& e) {
        MessageHeader reply;
        reply.kind = MK_Result;
        reply.objectId = request_.objectId;
        reply.requestId = request_.requestId;
        reply.result = e.Error();
        connection_->Send(reply, {}, true);
    }
}

} // namespace KELvo::RemoteLink
