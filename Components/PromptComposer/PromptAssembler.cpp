#include "Components/PromptComposer/PromptAssembler.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/PromptComposer/Downloaders.h"
#include "Components/PromptComposer/PlayList.h"
#include "Platform/Com/ErrorInfo.h"

namespace KELvo::PromptComposer {

using namespace Platform;
using Platform::Xml::IXMLDOMElement;
using Platform::Xml::IXMLDOMNode;
using Platform::Xml::IXMLDOMParseError;

namespace {

constexpr char16_t kBeginScript[] = u"begin_script";
constexpr char16_t kEndScript[] = u"end_script";

[[noreturn]] void Fail(std::u16string_view text) { throw ComError(E_FAIL, text); }

// A failed call of another object: its result with the error information it left.
void CheckCall(HRESULT hr)
{
    if (FAILED(hr)) ThrowComErrorInfo(hr);
}

std::u16string Decimal(std::int32_t n) { return Utf8ToUtf16(std::to_string(n)); }

Bstr TextOf(const Variant& value)
{
    Variant text;
    if (HRESULT hr = ChangeType(text, value, VT_BSTR); FAILED(hr)) ThrowComError(hr);
    return text.Str();
}

} // namespace

CPromptAssembler::CPromptAssembler() : settings_(ReadComposerSettings())
{
    // Definitions may come from a server: their scripts reach Prompt, Params and each other,
    // never other objects of the machine.
    host_.SetObjectCreationAllowed(false);
}

CPromptAssembler::~CPromptAssembler()
{
    // The scripts and the objects they were given go on the thread that made them.
    worker_.Run([this] {
        index_.clear();
        host_.Reset();
        reloaded_.clear();
    });
    current_ = nullptr;
    definition_ = nullptr;
    styleSheet_ = nullptr;
    std::lock_guard guard(downloadersLock_);
    downloaders_.clear();
}

ComPtr<IDownloader> CPromptAssembler::Downloader()
{
    std::lock_guard guard(downloadersLock_);
    ComPtr<IDownloader>& downloader = downloaders_[kUrlDownloaderProgId];
    // The class is this server's own: made here, not looked up through the registration.
    if (!downloader) CheckCall(CURLDownloader::CreateInstance(nullptr, IID_IDownloader, downloader.PutVoid()));
    return downloader;
}

void CPromptAssembler::FirstUse()
{
    try {
        std::vector<ComPtr<IDownloader>> downloaders;
        {
            std::lock_guard guard(downloadersLock_);
            for (const auto& [progId, downloader] : downloaders_) downloaders.push_back(downloader);
        }
        for (const ComPtr<IDownloader>& downloader : downloaders) CheckCall(downloader->Reset());
        definition_ = Xml::CreateDocument();
        styleSheet_ = Xml::CreateDocument();
        if (!definition_ || !styleSheet_) throw ComError(E_FAIL);
        std::string path;
        if (!ReadServerPath(&path)) throw ComError(E_FAIL);
        path += kStyleSheetPath;
        CheckCall(styleSheet_->put_async(VARIANT_FALSE));
        VARIANT_BOOL loaded = VARIANT_FALSE;
        CheckCall(styleSheet_->load(Variant::FromUtf8(path), &loaded));
        if (loaded != VARIANT_TRUE) throw ComError(E_FAIL);
    } catch (const std::exception&) {
        throw ComError(E_FAIL, "Error loading XSL file ");
    }
}

void CPromptAssembler::LoadDefinition(const Bstr& text, std::u16string_view source)
{
    VARIANT_BOOL loaded = VARIANT_FALSE;
    CheckCall(definition_->loadXML(text, &loaded));
    if (loaded == VARIANT_TRUE) return;
    Bstr reason;
    ComPtr<IXMLDOMParseError> error;
    if (SUCCEEDED(definition_->get_parseError(error.Put())) && error) error->get_reason(&reason);
    Fail(u"Error loading prompt definition XML file, ID:  " + std::u16string(source) + std::u16string(reason.View()));
}

Bstr CPromptAssembler::TransformDefinition()
{
    ComPtr<IXMLDOMNode> sheet;
    CheckCall(styleSheet_->QueryInterface(Xml::IID_IXMLDOMNode, sheet.PutVoid()));
    Bstr script;
    CheckCall(definition_->transformNode(sheet.Get(), &script));
    return script;
}

void CPromptAssembler::Register(const std::u16string& name, const Bstr& language, const Bstr& text)
{
    const HRESULT hr = worker_.Run([&] {
        ScriptHost::CScriptItem item;
        item.Parse(language, text.View());
        host_.AddScript(item, {Bstr(), 0, name});
    });
    if (FAILED(hr)) ThrowComError(hr);
}

HRESULT CPromptAssembler::Config(const Variant* pvSource)
{
    if (!pvSource) return E_POINTER;
    return ComBoundary([&] {
        if (!styleSheet_) FirstUse();
        const std::u16string source(TextOf(*pvSource).View());
        const ComPtr<IDownloader> downloader = Downloader();
        Variant sourceArg{Bstr(source)}, data;
        CheckCall(downloader->Get(&sourceArg, &data));
        LoadDefinition(TextOf(data), source);

        // The prompt element is the document element; a document of another kind has no id.
        const std::u16string idMissing = u"id attribute is missed in prompt definition, ID: " + source;
        ComPtr<IXMLDOMElement> prompt;
        Bstr tag;
        if (FAILED(definition_->get_documentElement(prompt.Put())) || !prompt || FAILED(prompt->get_nodeName(&tag)) ||
            tag.View() != u"prompt")
            Fail(idMissing);
        Variant idValue, localeValue, languageValue, converted;
        if (FAILED(prompt->getAttribute(Bstr(u"id"), &idValue)) || idValue.Type() != VT_BSTR) Fail(idMissing);
        const std::u16string id(idValue.Str().View());
        if (FAILED(prompt->getAttribute(Bstr(u"locale"), &localeValue)) || localeValue.Type() != VT_BSTR ||
            FAILED(ChangeType(converted, localeValue, VT_I4)))
            Fail(u"locale attribute is missed in prompt definition, ID: " + source);
        const std::int32_t locale = converted.I4();
        Bstr language(u"VBScript");
        if (SUCCEEDED(prompt->getAttribute(Bstr(u"language"), &languageValue)) && languageValue.Type() == VT_BSTR)
            language = languageValue.Str();

        const IndexKey key{id, locale};
        if (index_.contains(key)) return; // the first definition of a pair stays in force

        IndexEntry entry{source, language, 0};
        Variant time, date;
        CheckCall(downloader->GetModificationTime(&sourceArg, &time));
        if (HRESULT hr = ChangeType(date, time, VT_DATE); FAILED(hr)) ThrowComError(hr);
        entry.time = date.Dt();
        const Bstr script = TransformDefinition();
        if (beginScript_) {
            LoadDefinition(Bstr(u"<begin_script></begin_script>"), u"");
            Register(kBeginScript, Bstr(u"JScript"), TransformDefinition());
            beginScript_ = false;
        }
        Register(id + Decimal(locale), language, script);
        LoadDefinition(Bstr(u"<end_script></end_script>"), u"");
        // Registered again after every prompt script, so it always runs last.
        Register(kEndScript, Bstr(u"JScript"), TransformDefinition());
        // Indexed once its script is in: a definition that failed can be given again.
        index_[key] = std::move(entry);
    });
}

void CPromptAssembler::RunAssembly(const Bstr& id, std::int32_t language, const ComPtr<IUnknown>& params,
                                   Variant* result)
{
    // The limit covers the restarts: a definition that loops, or a source that changes at
    // every look, cannot hold the worker.
    timedOut_ = false;
    Sync::TimerQueue& timers = ModuleTimerQueue();
    Sync::TimerQueue::TimerId timer = 0;
    const auto onTime = [this] {
        timedOut_ = true;
        host_.Interrupt();
    };
    if (FAILED(timers.CreateTimer(onTime, settings_.assembleTimeLimitMs, 0, timer))) throw ComError(E_FAIL);
    struct Disarm {
        Sync::TimerQueue& timers;
        Sync::TimerQueue::TimerId timer;
        ~Disarm() { timers.DeleteTimer(timer, true); }
    } disarm{timers, timer};

    for (;;) {
        if (timedOut_) throw ComError(E_FAIL);
        restart_ = false;
        current_ = nullptr;
        ComPtr<CPlayList> list = CPlayList::Make();
        list->SetOwner(this);
        CheckCall(list->InitItems(result));
        current_ = ComPtr<IPlayListInternal>(static_cast<IPlayListInternal*>(list.Get()));
        CheckCall(current_->SetPromptDefinition(id, language));
        host_.AddNamedItem(Bstr(u"Prompt"), ComPtr<IUnknown>(static_cast<IPlayList*>(list.Get())), false, false, false);
        host_.AddNamedItem(Bstr(u"Params"), params, false, false, false);
        try {
            host_.Execute();
        } catch (...) {
            reloaded_.clear();
            throw;
        }
        for (auto& [name, item] : reloaded_) host_.AddScript(*item, {Bstr(), 0, name}, true);
        reloaded_.clear();
        if (timedOut_) throw ComError(E_FAIL);
        if (restart_) continue;
        CheckCall(current_->GetPlayList(result));
        return;
    }
}

HRESULT CPromptAssembler::Assemble(const Bstr& bstrPromptID, std::int32_t lLanguage, const Variant* pvParams,
                                   Variant* pPlayListSA)
{
    if (!pPlayListSA) return E_POINTER;
    return ComBoundary([&] {
        Variant params;
        if (HRESULT hr = ChangeType(params, pvParams ? *pvParams : Variant(), VT_UNKNOWN); FAILED(hr))
            ThrowComError(hr);
        const ComPtr<IUnknown> object(params.Unknown());
        if (FAILED(worker_.Run([&] { RunAssembly(bstrPromptID, lLanguage, object, pPlayListSA); })))
            ThrowComError(E_FAIL);
    });
}

HRESULT CPromptAssembler::AssembleEx(const Bstr& bstrPromptID, std::int32_t lLanguage, const Variant* pvParams,
                                     Variant* pPlayListIn, Variant* pPlayListOut)
{
    if (!pPlayListIn || !pPlayListOut) return E_POINTER;
    const HRESULT hr = Assemble(bstrPromptID, lLanguage, pvParams, pPlayListIn);
    *pPlayListOut = std::move(*pPlayListIn);
    pPlayListIn->Clear();
    return hr;
}

HRESULT CPromptAssembler::Stop()
{
    return ComBoundary([&] {
        std::vector<ComPtr<IDownloader>> downloaders;
        {
            std::lock_guard guard(downloadersLock_);
            for (const auto& [progId, downloader] : downloaders_) downloaders.push_back(downloader);
        }
        for (const ComPtr<IDownloader>& downloader : downloaders) downloader->Stop();
        if (FAILED(worker_.Run([this] { host_.Interrupt(); }))) ThrowComError(E_FAIL);
    });
}

void CPromptAssembler::Reload(IndexEntry& entry, const IndexKey& key, DATE time)
{
    const ComPtr<IDownloader> downloader = Downloader();
    Variant sourceArg(Bstr(entry.source)), data;
    CheckCall(downloader->Get(&sourceArg, &data));
    LoadDefinition(TextOf(data), entry.source);
    const Bstr script = TransformDefinition();
    auto item = std::make_unique<ScriptHost::CScriptItem>();
    item->Parse(entry.language, script.View());
    reloaded_.emplace_back(key.first + Decimal(key.second), std::move(item));
    entry.time = time;
    restart_ = true;
}

HRESULT CPromptAssembler::CheckPrompt(const Bstr& bstrID, std::int32_t lLanguage, VARIANT_BOOL* pvbResult)
{
    if (!pvbResult) return E_POINTER;
    return ComBoundary([&] {
        const std::u16string id(bstrID.View());
        const auto failed = [&] { Fail(u"No such prompt in index file, ID: " + id); };
        const auto it = index_.find({id, lLanguage});
        if (it == index_.end()) failed();
        try {
            Variant sourceArg(Bstr(it->second.source)), time, date;
            CheckCall(Downloader()->GetModificationTime(&sourceArg, &time));
            if (HRESULT hr = ChangeType(date, time, VT_DATE); FAILED(hr)) throw ComError(hr);
            if (it->second.time >= date.Dt()) {
                *pvbResult = VARIANT_TRUE;
                return;
            }
            Reload(it->second, it->first, date.Dt());
            *pvbResult = VARIANT_FALSE;
        } catch (const std::exception&) {
            failed();
        }
    });
}

HRESULT CPromptAssembler::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == IID_IPromptAssembler || riid == IID_IPromptAssemblerInternal ? S_OK : S_FALSE;
}

std::vector<std::u16string> CPromptAssembler::ScriptOrder()
{
    std::vector<std::u16string> names;
    worker_.Run([&] {
        for (const ScriptHost::ScriptItemInfo& info : host_.Items()) names.push_back(info.itemName);
    });
    return names;
}

} // namespace KELvo::PromptComposer
