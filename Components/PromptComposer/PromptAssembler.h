// The prompt assembler: Config indexes prompt definitions by (id, locale) and turns each,
// through the installation's style sheet, into a script; Assemble runs every script with a
// fresh play list as "Prompt" and the caller's object as "Params" and returns what the
// scripts added. Scripts run on the assembler's own worker thread; a script may ask
// (CheckPrompt) whether a definition changed at its source, which reloads it and runs the
// assembly again.
//
// Bounds: one Assemble, its restarts included, runs at most the AssembleTimeLimit setting on
// the module's clock and is then interrupted and fails; every transfer has the downloader's
// time-out and size limit.
//
// Concurrency: Config, Assemble and AssembleEx are not called at once on one object (the
// index, the documents and the downloader cache are the caller's then, and CheckPrompt's on
// the worker during a run); Stop may come from any thread at any time.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/PromptComposer/AssemblerWorker.h"
#include "Components/PromptComposer/ComposerSettings.h"
#include "Components/PromptComposer/KELvoPromptAssembler.h"
#include "Components/ServiceBlocks/ScriptHost/ScriptLibrary.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Xml/Dom.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace KELvo::PromptComposer {

using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;

inline constexpr char16_t kUrlDownloaderProgId[] = u"KELvo.PromptComposer.URLDownloader";
// Where the style sheet lies below ServerPath.
inline constexpr char kStyleSheetPath[] = "/Setup/Configuration/Services/VoiceXML/PromptComposer.xsl";

class CPromptAssembler final
    : public Platform::ComObject<CPromptAssembler, Platform::DispatchImpl<IPromptAssembler>, IPromptAssemblerInternal,
                                 Platform::Via<Platform::IDispatch, IPromptAssembler>, Platform::ISupportErrorInfo> {
public:
    CPromptAssembler();
    ~CPromptAssembler() override;

    // IPromptAssembler
    HRESULT Config(const Variant* pvSource) override;
    HRESULT Assemble(const Bstr& bstrPromptID, std::int32_t lLanguage, const Variant* pvParams,
                     Variant* pPlayListSA) override;
    HRESULT AssembleEx(const Bstr& bstrPromptID, std::int32_t lLanguage, const Variant* pvParams, Variant* pPlayListIn,
                       Variant* pPlayListOut) override;
    HRESULT Stop() override;

    // IPromptAssemblerInternal
    HRESULT CheckPrompt(const Bstr& bstrID, std::int32_t lLanguage, Platform::VARIANT_BOOL* pvbResult) override;

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    // The script names in the order they run (for the tests of registration).
    std::vector<std::u16string> ScriptOrder();

private:
    struct IndexEntry {
        std::u16string source;
        Bstr language;
        Platform::DATE time = 0;
    };
    using IndexKey = std::pair<std::u16string, std::int32_t>;

    void FirstUse();
    Platform::ComPtr<IDownloader> Downloader();
    // The definition document loaded from the text; a parse failure names the source.
    void LoadDefinition(const Bstr& text, std::u16string_view source);
    Bstr TransformDefinition();
    // Parses the script on the worker and adds it to the host.
    void Register(const std::u16string& name, const Bstr& language, const Bstr& text);
    void RunAssembly(const Bstr& id, std::int32_t language, const Platform::ComPtr<Platform::IUnknown>& params,
                     Variant* result);
    void Reload(IndexEntry& entry, const IndexKey& key, Platform::DATE time);

    CModuleLock lock_;
    const ComposerSettings settings_;
    std::map<IndexKey, IndexEntry> index_;
    std::mutex downloadersLock_; // Stop reads the cache from any thread
    std::map<std::u16string, Platform::ComPtr<IDownloader>> downloaders_;
    Platform::ComPtr<Platform::Xml::IXMLDOMDocument2> definition_;
    Platform::ComPtr<Platform::Xml::IXMLDOMDocument2> styleSheet_;
    Platform::ComPtr<IPlayListInternal> current_;
    bool beginScript_ = true;
    bool restart_ = false;
    // Scripts reloaded by CheckPrompt during a run: they take their places once it has
    // ended, as the engine being replaced may be the one running.
    std::vector<std::pair<std::u16string, std::unique_ptr<ScriptHost::CScriptItem>>> reloaded_;
    std::atomic<bool> timedOut_{false};
    ScriptHost::CScriptLibrary host_;
    // Last: it ends (after its last item) before the host it works on goes.
    CAssemblerWorker worker_;
};

} // namespace KELvo::PromptComposer
