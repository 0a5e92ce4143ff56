/*
 * Lets a desktop read, write and delete its own user prompts in the prompt vault. Every request
 * names an owner and an item, and goes no further unless OwnerIsCaller accepts the owner. Opening
 * returns a media item object holding a vault connection and a stream, through which the desktop
 * then reads or writes in pieces. A written prompt is committed when that object is destroyed, so
 * the desktop has to release it to finish the recording; a deletion is committed at once.
 */
#include "Components/DeskGate/WrapperPromptVault.h"

#include "Components/ClientServer/RemoteLink/CallerAccount.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ipc/CallContext.h"

#include <cctype>
#include <string>

namespace KELvo::DeskGate {

namespace {

constexpr ArrayCheckTexts kOwnerItemTexts{"vtInValue->vt & VT_ARRAY",
                                          "vtInValue->parray->rgsabound[0].cElements != 0", "sa.GetSize() == 2"};
constexpr std::int32_t kOpenForReading = 64;  // any suitable language
constexpr std::int32_t kOpenForWriting = 27;  // may modify all, create and open
constexpr std::int32_t kStreamRead = 0;
constexpr std::int32_t kStreamCreateWrite = 0x1001;

bool SameNoCase(std::string_view a, std::string_view b)
{
    // Compares byte by byte, so texts of different length can never match. The casts below keep
    // bytes above 127 from reaching tolower as negative values.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Owner and item name, after the owner was found to be the caller.
std::vector<Bstr> OwnerAndItem(const Variant* in)
{
    const SafeArray args = CheckArgumentArray(in, 2, kOwnerItemTexts);
    auto texts = StringElements(args, 2);
    if (!OwnerIsCaller(texts[0])) ThrowServerError(Platform::E_ACCESSDENIED);
    return texts;
}

} // namespace

// Accepts the owner in three spellings, ignoring case: the caller's user identifier, the full
// account name, or the part after its backslash. For the account OFFICE\anna both "office\ANNA"
// and "Anna" match, while "SALES\anna" does not.
bool OwnerIsCaller(const Bstr& owner)
{
    const std::string text = owner.Utf8();
    if (text.empty()) return false;
    // The thread's impersonation token comes first, then the token of the current call, and last
    // the process's own. The process token is a local object because caller may point to it until
    // the comparison is done.
    const Platform::Security::Token* caller = Security::ThreadImpersonationToken();
    if (!caller) caller = Platform::Ipc::CallerToken();
    const Platform::Security::Token process = Platform::Security::Token::OfProcess();
    if (!caller) caller = &process;
    if (SameNoCase(text, caller->User().ToString())) return true;
    const std::string account = RemoteLink::CallingAccountName();
    if (SameNoCase(text, account)) return true;
    const auto slash = account.find('\\');
    return slash != std::string::npos && SameNoCase(text, std::string_view(account).substr(slash + 1));
}

CWrapperMediaItem::~CWrapperMediaItem()
{
    // The stream goes first, closing the file; a written prompt is committed only now.
    stream_ = nullptr;
    if (write_ && connection_) connection_->Commit(Platform::VARIANT_FALSE);
    connection_ = nullptr;
}

// Goes from connection to item to stream, each step needing the one before. Only the connection
// and the stream are kept: the stream for Read and Write, the connection for the commit at the
// end.
void CWrapperMediaItem::Init(IPromptVault* vault, const Bstr& owner, const Bstr& item, bool write)
{
    write_ = write;
    CheckServerResult(vault->Connect(owner, connection_.Put()));
    if (!connection_) ThrowAssertion("m_spMRConnection");
    ComPtr<IMRItem> opened;
    CheckServerResult(connection_->OpenItem(write ? kOpenForWriting : kOpenForReading, Bstr(kUserPromptsService),
                                            item, 0, Bstr(kUserPromptsExtension), opened.Put()));
    if (!opened) ThrowAssertion("spMRItem");
    CheckServerResult(opened->GetStream(write ? kStreamCreateWrite : kStreamRead, stream_.Put()));
    if (!stream_) ThrowAssertion("m_spStream");
}

HRESULT CWrapperMediaItem::InvokeMethod(const Bstr& name, const Variant* in, Variant* out)
{
    const int which = SelectMethod(name, {u"Read", u"Write"});
    if (which < 0) return NoSuchMethod();
    // No stream means Init has not completed. The error information is cleared so that no older
    // description accompanies this answer.
    if (!stream_) {
        Platform::SetErrorInfo(0, nullptr);
        return Platform::E_INVALIDARG;
    }
    return Platform::ComBoundary([&] {
        if (which == 0) {
            if (!in || in->Type() != Platform::VT_I4) ThrowAssertion("vtInValue->vt == VT_I4");
            const std::int32_t wanted = in->I4();
            // Refused before the cast to an unsigned size, where -1 would become an enormous
            // buffer length.
            if (wanted < 0) ThrowServerError(Platform::E_INVALIDARG);
            // A larger request is shortened to the limit, not refused, so a desktop has to go by
            // the length it receives and read again for the rest.
            const std::int32_t count = wanted > kMaxPromptChunk ? kMaxPromptChunk : wanted;
            std::string buffer(static_cast<std::size_t>(count), '\0');
            Platform::ULONG read = 0;
            CheckServerResult(stream_->Read(buffer.data(), static_cast<Platform::ULONG>(count), &read));
            // Cuts the buffer to what was really read; a count above the buffer's size is ignored,
            // so the result never grows past the request.
            buffer.resize(read < buffer.size() ? read : buffer.size());
            *out = Variant(Bstr::FromBytes(buffer));
        } else {
            if (!in || in->Type() != Platform::VT_BSTR) ThrowAssertion("vtInValue->vt == VT_BSTR");
            const std::string bytes = in->Str().Bytes();
            // Stays 0 for an empty string, which is answered without touching the stream.
            Platform::ULONG written = 0;
            if (!bytes.empty())
                CheckServerResult(stream_->Write(bytes.data(), static_cast<Platform::ULONG>(bytes.size()), &written));
            *out = Variant(static_cast<std::int32_t>(written));
        }
    });
}

void CWrapperPromptVault::Init()
{
    CheckServerResult(Platform::CoCreateInstance(CLSID_PromptVault, nullptr, kServerContext,
                                                 Platform::IidOf<IPromptVault>(), vault_.PutVoid()));
}

HRESULT CWrapperPromptVault::InvokeMethod(const Bstr& name, const Variant* in, Variant* out)
{
    const int which = SelectMethod(name, {u"OpenForReading", u"OpenForWriting", u"Delete"});
    if (which < 0) return NoSuchMethod();
    if (!vault_) {
        Platform::SetErrorInfo(0, nullptr);
        return Platform::E_FAIL;
    }
    return Platform::ComBoundary([&] {
        // The owner check comes before the methods part, so deleting is held to it just as opening
        // is.
        const auto args = OwnerAndItem(in);
        if (which == 2) {
            ComPtr<IMRConnection> connection;
            CheckServerResult(vault_->Connect(args[0], connection.Put()));
            if (!connection) ThrowAssertion("spMRConnection");
            CheckServerResult(connection->DeleteItem(Bstr(kUserPromptsService), args[1], 0, Platform::VARIANT_TRUE));
            // No media item exists on this path to commit later, so the deletion has to be
            // committed here, on the connection that made it.
            CheckServerResult(connection->Commit(Platform::VARIANT_FALSE));
            return;
        }
        auto item = CWrapperMediaItem::Make();
        // A failure here is raised before the object is handed out, so a desktop never receives an
        // item without a stream.
        item->Init(vault_.Get(), args[0], args[1], which == 1);
        ComPtr<Platform::IDispatch> dispatch;
        item->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid());
        if (!dispatch) ThrowAssertion("spMediaItem");
        *out = Variant(dispatch.Get());
    });
}

} // namespace KELvo::DeskGate
