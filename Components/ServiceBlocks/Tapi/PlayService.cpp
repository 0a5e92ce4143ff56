#include "Components/ServiceBlocks/Tapi/PlayService.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/VarCmp.h"

#include <map>

namespace KELvo::CallControl {

namespace {

// The order of the keys as the store's texts compare, in the user's locale.
struct KeyLess {
    bool operator()(const Bstr& a, const Bstr& b) const
    {
        return Platform::VarBstrCmp(a, b, 0x400, 0) == Platform::VARCMP_LT;
    }
};

} // namespace

std::u16string CShuffleKeys::Next()
{
    state_ = state_ * 214013u + 2531011u;
    std::uint32_t value = (state_ >> 16) & 0x7FFFu;
    std::u16string text;
    do {
        text.insert(text.begin(), u"0123456789abcdef"[value % 16]);
        value /= 16;
    } while (value != 0);
    return text;
}

std::vector<Bstr> ServicePlayList(IMRConnection* connection, const Bstr& service, std::int32_t sortBy)
{
    ComPtr<IEnumMRItem> items;
    Check(connection->EnumerateItems(service, Bstr(u"%"), -1, items.Put()));
    CShuffleKeys shuffle;
    // A multimap puts an item after the equal keys already there: the store's order stays.
    std::multimap<Bstr, Bstr, KeyLess> ordered;
    for (;;) {
        ComPtr<IMRItem> item;
        Platform::ULONG fetched = 0;
        const HRESULT next = items->Next(1, item.Put(), &fetched);
        Check(next);
        if (next != Platform::S_OK || fetched == 0 || !item) break;
        Bstr key;
        if (sortBy == 0) item->get_DisplayName(&key);
        else if (sortBy == 2) key = Bstr(shuffle.Next());
        else item->get_Name(&key);
        Bstr file;
        Check(item->get_FileName(&file));
        ordered.emplace(key, file);
    }
    std::vector<Bstr> files;
    for (auto& [key, file] : ordered) files.push_back(file);
    return files;
}

HRESULT CPlayService::Load(IConfigObjectReader*, std::int32_t*)
{
    return Platform::ComBoundary([&] {
        Check(Platform::CoCreateInstance(CLSID_PromptVault, nullptr, Platform::CLSCTX_ALL, IID_IPromptVault,
                                         vault.PutVoid()));
        return Platform::S_OK;
    });
}

std::int32_t CPlayServiceRun::Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    std::int32_t sortBy = 0;
    Check(ReadInt32Param(params, u"SortBy", sortBy));
    // The run's own start overrides the position the service's last session reached; a
    // value that is no number starts at the first file.
    Variant from;
    if (FetchParam(params, u"StartPlayFrom", from) == Platform::S_FALSE || from.IsEmpty())
        FetchParam(service, u"StartPlayFrom", from);
    std::int32_t next = 0;
    if (Variant number; !from.IsEmpty() && Platform::SUCCEEDED(Platform::ChangeType(number, from, Platform::VT_I4)))
        next = number.I4();
    Bstr name;
    Check(ReadWideParam(params, u"ServiceName", name));
    if (!TheBlock().vault) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<IMRConnection> connection;
    Check(TheBlock().vault->Connect(Bstr(), connection.Put()));
    const std::vector<Bstr> files = ServicePlayList(connection.Get(), name, sortBy);
    connection = nullptr;
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    for (;;) {
        Platform::VARIANT_BOOL fired = Platform::VARIANT_FALSE;
        Check(stop->get_IsFired(&fired));
        if (fired) break;
        std::int32_t index = next;
        if (index >= static_cast<std::int32_t>(files.size())) index = 0;
        next = index + 1;
        // An empty service or a negative start: the list has no such file.
        if (index < 0 || index >= static_cast<std::int32_t>(files.size())) ThrowComError(Platform::DISP_E_BADINDEX);
        const Variant file(files[static_cast<std::size_t>(index)]);
        if (Platform::FAILED(context->Play(&file, nullptr))) break;
    }
    try {
        PutByName(service, Bstr(u"StartPlayFrom"), Variant(next));
    } catch (const std::exception&) {
        // The position is a convenience for the next session; the playback itself succeeded.
    }
    return 0;
}

} // namespace KELvo::CallControl
