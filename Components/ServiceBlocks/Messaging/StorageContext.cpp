// The storage context: the "MessageStorage" items of the user's prompt store, each message
// reading its values from the item's description.
#include "Components/ServiceBlocks/Messaging/MailBlocks.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"

#include <algorithm>

namespace KELvo::Mail {

namespace {

// Values read back from a description are kept at most this long.
constexpr std::size_t kValueLimit = 255;

// One repository item, shared by the context and every message made for it.
struct StoredItem {
    ComPtr<IMRItem> item;
    ComPtr<IMRConnection> connection; // the context's, which keeps the changes

    std::map<std::u16string, std::u16string> properties;
    bool parsed = false;

    void Parse()
    {
        if (parsed) return;
        Bstr description;
        Check(item->get_Description(&description));
        properties = ParseDescription(description.View());
        for (auto& [key, value] : properties)
            if (value.size() > kValueLimit) value.resize(kValueLimit);
        parsed = true;
    }
    const std::u16string* Find(const char16_t* key)
    {
        Parse();
        auto found = properties.find(key);
        return found == properties.end() ? nullptr : &found->second;
    }
};

// The decimal value at the text's start, as far as it goes (0 for none).
std::int32_t LeadingNumber(const std::u16string& text)
{
    std::int64_t value = 0;
    std::size_t at = 0;
    bool negative = false;
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
        value = value * 10 + (text[at] - u'0');
        if (value > 0x7FFFFFFF) break;
    }
    value = std::min<std::int64_t>(value, 0x7FFFFFFF);
    return static_cast<std::int32_t>(negative ? -value : value);
}

// A stored date text as a date; its conversion's failure raised.
Platform::DATE DateOf(const std::u16string& text)
{
    Variant date;
    Check(Platform::ChangeType(date, Variant(Bstr(text)), Platform::VT_DATE));
    return date.Dt();
}

class CStorageMessage final
    : public Platform::ComObject<CStorageMessage, Platform::DispatchImpl<IMCMessage>,
                                 Platform::Via<Platform::IDispatch, IMCMessage>, Platform::ISupportErrorInfo> {
public:
    explicit CStorageMessage(std::shared_ptr<StoredItem> item) : lock_(BlockModule()), item_(std::move(item)) {}

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_IMCMessage ? Platform::S_OK : Platform::S_FALSE;
    }
    HRESULT get_type(std::int32_t* out) override { return Number(u"Type", out); }
    HRESULT get_Importance(std::int32_t* out) override { return Number(u"Importance", out); }
    HRESULT get_Date(Platform::DATE* out) override
    {
        return Platform::ComBoundary([&] {
            const std::u16string* text = item_->Find(u"Date");
            *out = text ? DateOf(*text) : Platform::CurrentLocalDate();
        });
    }
    HRESULT get_IsUnread(Platform::VARIANT_BOOL* out) override
    {
        return Platform::ComBoundary([&] {
            const std::u16string* text = item_->Find(u"IsUnread");
            if (!text) {
                *out = Platform::VARIANT_TRUE;
                return;
            }
            Variant flag;
            Check(Platform::ChangeType(flag, Variant(Bstr(*text)), Platform::VT_BOOL));
            *out = flag.Bool();
        });
    }
    HRESULT put_IsUnread(Platform::VARIANT_BOOL unread) override
    {
        return Platform::ComBoundary([&] {
            item_->Parse();
            item_->properties[u"IsUnread"] = unread ? u"True" : u"False";
            // An enumerated item is opened for its properties, changed, and the change kept.
            Check(item_->item->ReOpen(2));
            Check(item_->item->put_Description(Bstr(WriteDescription(item_->properties))));
            Check(item_->connection->Commit(Platform::VARIANT_TRUE));
        });
    }
    // The stored recording itself: nothing is copied.
    HRESULT SaveAttachment(Platform::Bstr* file) override { return item_->item->get_FileName(file); }
    HRESULT get_SenderID(Platform::Bstr* out) override { return Text(u"SenderID", out); }
    HRESULT get_SenderPhone(Platform::Bstr* out) override { return Text(u"SenderPhone", out); }

private:
    HRESULT Number(const char16_t* key, std::int32_t* out)
    {
        return Platform::ComBoundary([&] {
            const std::u16string* text = item_->Find(key);
            *out = text ? LeadingNumber(*text) : 1;
        });
    }
    HRESULT Text(const char16_t* key, Platform::Bstr* out)
    {
        return Platform::ComBoundary([&] {
            const std::u16string* text = item_->Find(key);
            *out = Bstr(text ? *text : std::u16string());
        });
    }

    Platform::ServerLock lock_;
    std::shared_ptr<StoredItem> item_;
};

class CStorageContext final
    : public Platform::ComObject<CStorageContext, Platform::DispatchImpl<IMessagingContext>,
                                 Platform::Via<Platform::IDispatch, IMessagingContext>> {
public:
    CStorageContext() : lock_(BlockModule()) {}

    HRESULT Logon(const Bstr& userName, const Bstr&) override
    {
        return Platform::ComBoundary([&] {
            ComPtr<IPromptVault> vault;
            Check(Platform::CoCreateInstance(CLSID_PromptVault, nullptr, Platform::CLSCTX_ALL, IID_IPromptVault,
                                             vault.PutVoid()));
            ComPtr<IMRConnection> connection;
            Check(vault->Connect(userName, connection.Put()));
            connection_ = connection;
        });
    }
    HRESULT Refresh() override
    {
        return Platform::ComBoundary([&] {
            items_.clear();
            if (!connection_) ThrowComError(Platform::E_UNEXPECTED);
            ComPtr<IEnumMRItem> items;
            Check(connection_->EnumerateItems(Bstr(kMessageStorage), Bstr(), 0, items.Put()));
            for (;;) {
                IMRItem* next = nullptr;
                Platform::ULONG fetched = 0;
                const HRESULT hr = items->Next(1, &next, &fetched);
                Check(hr);
                if (hr != Platform::S_OK || fetched == 0) break;
                auto record = std::make_shared<StoredItem>();
                record->item = ComPtr<IMRItem>::Attach(next);
                record->connection = connection_;
                items_.push_back(std::move(record));
            }
        });
    }
    HRESULT get_FilterProperty(const Bstr&, Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT putref_FilterProperty(const Bstr&, const Variant&) override { return Platform::E_NOTIMPL; }
    // Newest first, whatever was asked: the order the stored messages are played in.
    HRESULT Sort(MSGCTX_SORTORDER, MSGCTX_SORTTYPE) override
    {
        return Platform::ComBoundary([&] {
            std::vector<std::pair<Platform::DATE, std::shared_ptr<StoredItem>>> dated;
            for (const auto& record : items_) {
                const std::u16string* text = record->Find(u"Date");
                dated.emplace_back(text ? DateOf(*text) : Platform::CurrentLocalDate(), record);
            }
            std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            for (std::size_t i = 0; i < dated.size(); ++i) items_[i] = dated[i].second;
        });
    }
    HRESULT get_MessageCount(std::int32_t* out) override
    {
        *out = static_cast<std::int32_t>(items_.size());
        return Platform::S_OK;
    }
    HRESULT DeleteMessage(std::int32_t index) override
    {
        return Platform::ComBoundary([&] {
            const std::size_t at = Entry(index);
            Check(items_[at]->item->Delete());
            Check(connection_->Commit(Platform::VARIANT_TRUE));
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(at));
        });
    }
    HRESULT get_Message(std::int32_t index, IMCMessage** out) override
    {
        return Platform::ComBoundary([&] {
            *out = ComPtr<IMCMessage>(CStorageMessage::Make(items_[Entry(index)]).Get()).Detach();
        });
    }

private:
    // The list is 1-based for callers; anything outside it is refused.
    std::size_t Entry(std::int32_t index) const
    {
        if (index < 1 || static_cast<std::size_t>(index) > items_.size())
            ThrowComErrorDescription(Platform::E_INVALIDARG, "The message index is outside the list");
        return static_cast<std::size_t>(index - 1);
    }

    Platform::ServerLock lock_;
    ComPtr<IMRConnection> connection_;
    std::vector<std::shared_ptr<StoredItem>> items_;
};

} // namespace

std::map<std::u16string, std::u16string> ParseDescription(std::u16string_view text)
{
    std::map<std::u16string, std::u16string> out;
    if (text.empty()) return out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(text.find(u'&', start), text.size());
        const std::u16string_view pair = text.substr(start, end - start);
        const std::size_t equals = pair.find(u'=');
        if (equals == std::u16string_view::npos) out[std::u16string(pair)] = u"";
        else out[std::u16string(pair.substr(0, equals))] = std::u16string(pair.substr(equals + 1));
        if (end >= text.size()) break;
        start = end + 1;
    }
    return out;
}

std::u16string WriteDescription(const std::map<std::u16string, std::u16string>& properties)
{
    std::u16string out;
    for (const auto& [key, value] : properties) {
        if (!out.empty()) out += u'&';
        out += key + u'=' + value;
    }
    return out;
}

ComPtr<IMessagingContext> MakeStorageContext()
{
    return ComPtr<IMessagingContext>(CStorageContext::Make().Get());
}

} // namespace KELvo::Mail
