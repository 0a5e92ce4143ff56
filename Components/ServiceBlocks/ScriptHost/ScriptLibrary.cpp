/*
 * Loads scripts from files, text or packages, runs them in order and turns an engine's error into
 * an exception with file and line. Loading ends in AddScript, which clones each item, makes the
 * library its owner and enters it in both items_ (by name) and order_ (by run position); the two
 * must hold the same names. Execute has PrepareEngines reset the engines and give them their
 * names, then connects them one by one. While they run, they resolve names through GetItemObject
 * and report through OnScriptError. interruptLock_ covers what Interrupt touches, namesLock_ what
 * event sinks read.
 */
#include "Components/ServiceBlocks/ScriptHost/ScriptLibrary.h"

#include "Components/ServiceBlocks/ScriptHost/HostObjects.h"
#include "Components/ServiceBlocks/ScriptHost/PackageReader.h"

#include "Platform/Com/ErrorInfo.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace KELvo::ScriptHost {

using namespace Platform;

namespace {

using Platform::ComError;
using Platform::ComPtr;
using namespace Platform::Script;

constexpr HRESULT MK_E_SYNTAX = static_cast<HRESULT>(0x800401E4);

void Check(HRESULT hr)
{
    if (FAILED(hr)) throw ComError(hr);
}

// Ignores case for A to Z only; other characters must match exactly. "A.JS" ends with ".js", being
// longer than it and having the tail ".JS".
bool EndsWithNoCase(std::u16string_view text, std::u16string_view end)
{
    if (text.size() <= end.size()) return false; // the extension alone is no script's name
    const std::u16string_view tail = text.substr(text.size() - end.size());
    return std::equal(tail.begin(), tail.end(), end.begin(), [](char16_t a, char16_t b) {
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c; };
        return lower(a) == lower(b);
    });
}

// The language a script file's extension names; null for a package.
Bstr LanguageOfFile(std::u16string_view path)
{
    // The order of the entries does not matter, since the dot is compared too: the last three
    // characters of "x.jse" are "jse", which is not ".js".
    static constexpr std::pair<std::u16string_view, std::u16string_view> kExtensions[] = {
        {u".js", u"JScript"}, {u".vbs", u"VBScript"}, {u".jse", u"JScript.Encode"}, {u".vbe", u"VBScript.Encode"}};
    for (const auto& [extension, language] : kExtensions)
        if (EndsWithNoCase(path, extension)) return Bstr(language);
    return Bstr();
}

std::filesystem::path PathOf(std::u16string_view path)
{
    return std::filesystem::path(Platform::Utf16ToUtf8(path));
}

} // namespace

CScriptLibrary::~CScriptLibrary()
{
    Interrupt();
    Reset();
}

void CScriptLibrary::AddLoaded(CScriptItem& item, const ScriptItemInfo& info, const std::exception_ptr& failure)
{
    // Has to come first: AddScript clones the item without its error, and the caller's item is
    // gone once the exception leaves the loader. The clone keeps the cookie, so FailedItemInfo
    // finds the script. For a file that could not be read, both the cookie and the error's
    // sourceContext are 0, so they match as well.
    if (failure) error_ = item.Error();
    AddScript(item, info);
    if (failure) std::rethrow_exception(failure);
}

void CScriptLibrary::LoadFile(const std::u16string& path)
{
    Reset();
    const Bstr language = LanguageOfFile(path);
    if (!language.IsNull()) {
        CScriptItem item;
        std::exception_ptr failure;
        try {
            item.LoadFromFile(language, PathOf(path));
        } catch (const ComError&) {
            failure = std::current_exception();
        }
        AddLoaded(item, {Bstr(path), 1, u""}, failure);
        return;
    }
    std::u16string text;
    Check(ReadScriptFile(PathOf(path), &text));
    LoadText(text, Bstr());
    // LoadText may already have named scripts after the job; the path goes only to those still
    // without a source.
    for (ScriptItemInfo& info : order_)
        if (info.sourceName.Empty()) info.sourceName = Bstr(path);
}

void CScriptLibrary::LoadText(std::u16string_view text, const Bstr& language)
{
    Reset();
    if (!language.IsNull()) {
        CScriptItem item;
        std::exception_ptr failure;
        try {
            item.Parse(language, text);
        } catch (const ComError&) {
            failure = std::current_exception();
        }
        AddLoaded(item, {Bstr(), 1, u""}, failure);
        return;
    }
    // Must outlive ProcessJob, because JobOf returns a reference and the job may lie inside
    // package.root.
    const PackageText package = ReadPackage(text);
    if (package.strict) Reset();
    ProcessJob(JobOf(package.root));
    // Inline scripts of a job read leniently are reported under the job's id; the document
    // reader leaves them unnamed.
    if (!package.strict && !sourceName_.Empty())
        for (ScriptItemInfo& info : order_)
            if (info.sourceName.Empty()) info.sourceName = sourceName_;
}

void CScriptLibrary::AddScript(const CScriptItem& item, const ScriptItemInfo& info, bool replaceInPlace)
{
    ScriptItemInfo copy = info;
    // Default names are given out afresh, so a script numbered 0 in another library becomes number
    // 3 in one that already holds three. The number is the count of items, which replacing a
    // script leaves unchanged, so numbers given here do not collide.
    if (copy.itemName.starts_with(kDefaultItemName)) copy.itemName.clear();
    if (copy.itemName.empty()) copy.itemName = std::u16string(kDefaultItemName) + Platform::Utf8ToUtf16(std::to_string(items_.size()));
    auto made = std::make_unique<CScriptItem>();
    // Cloning comes before any change to the library: if it throws, items_ and order_ are as they
    // were.
    made->Assign(item);
    made->SetOwner(this);
    // Declared outside the locked block so that the replaced engine is closed after interruptLock_
    // is released.
    std::unique_ptr<CScriptItem> replaced;
    bool kept = false;
    {
        std::lock_guard lock(interruptLock_);
        if (auto it = items_.find(copy.itemName); it != items_.end()) {
            replaced = std::move(it->second);
            replaced->SetOwner(nullptr);
            if (replaceInPlace) {
                // The whole record is overwritten, so source name and line offset are those of the
                // new script while its place in the run stays.
                for (ScriptItemInfo& i : order_)
                    if (i.itemName == copy.itemName) i = copy;
                kept = true;
            } else {
                std::erase_if(order_, [&](const ScriptItemInfo& i) { return i.itemName == copy.itemName; });
            }
        }
        items_[copy.itemName] = std::move(made);
    }
    if (!kept) order_.push_back(std::move(copy));
}

void CScriptLibrary::AppendFrom(const CScriptLibrary& other)
{
    // Scripts of the same name are replaced and move to the end, as AddScript does by default.
    // Event connections are not carried over.
    for (const ScriptItemInfo& info : other.order_) AddScript(*other.items_.at(info.itemName), info);
    for (const auto& [name, entry] : other.named_)
        if (!entry.localOnly) SetNamed(name, entry);
    for (const auto& [key, def] : other.typeLibs_) typeLibs_[key] = def;
    for (const auto& [id, text] : other.resources_) resources_[id] = text;
}

void CScriptLibrary::CopyFrom(const CScriptLibrary& other)
{
    // Type-library references and resources survive Reset, so the other library's are merged into
    // them and win where the key is the same.
    Reset();
    AppendFrom(other);
}

void CScriptLibrary::AddNamedItem(const Bstr& name, ComPtr<Platform::IUnknown> object, bool globalMembers,
                                  bool connectEvents, bool localOnly)
{
    if (!object) throw ComError(E_FAIL, "Assertion failed - _pUnk!=NULL");
    if (name.IsNull()) throw ComError(E_FAIL, "Assertion failed - _szName");
    SetNamed(std::u16string(name.View()), {object, globalMembers, localOnly});
    // The underscore makes the prefix: events of an object named "app" call functions such as
    // "app_Done".
    if (connectEvents) ConnectObject(object, Bstr(std::u16string(name.View()) + u"_"));
}

void CScriptLibrary::SetNamed(const std::u16string& name, NamedItemEntry entry)
{
    std::lock_guard lock(namesLock_);
    named_[name] = std::move(entry);
}

void CScriptLibrary::AddTypeLibRef(const TypeLibDef& def)
{
    // The GUID alone is the key, so adding version 2.0 after 1.0 of one library leaves only 2.0.
    typeLibs_[Platform::GuidToString16(def.clsid)] = def;
}

void CScriptLibrary::AddResource(const Bstr& id, const Bstr& text)
{
    if (id.IsNull()) throw ComError(E_FAIL, "Assertion failed - _szId!=NULL");
    resources_[std::u16string(id.View())] = std::u16string(text.View());
}

Bstr CScriptLibrary::GetResource(const Bstr& id) const
{
    if (id.IsNull()) throw ComError(E_INVALIDARG, "Assertion failed - _szId!=NULL");
    const auto it = resources_.find(std::u16string(id.View()));
    if (it == resources_.end()) throw ComError(E_INVALIDARG, "Assertion failed - it!=m_Resources.end()");
    return Bstr(it->second);
}

void CScriptLibrary::Reset()
{
    sourceName_ = Bstr();
    std::map<std::u16string, std::unique_ptr<CScriptItem>> items;
    {
        std::lock_guard lock(interruptLock_);
        // Taken out under the lock so that Interrupt can no longer reach these items; closing
        // their engines then happens without holding it.
        items.swap(items_);
        running_ = false;
    }
    // All items are detached before the first engine closes, so nothing an engine reports while
    // closing reaches the library.
    for (auto& [name, item] : items) item->SetOwner(nullptr);
    items.clear();
    std::vector<EventConnection> connections;
    connections.swap(connections_);
    for (EventConnection& connection : connections) Disconnect(connection);
    {
        std::lock_guard lock(namesLock_);
        scriptDispatches_.clear();
        named_.clear();
    }
    order_.clear();
    error_.Clear();
    exitCode_ = -1;
}

void CScriptLibrary::PrepareEngines()
{
    // Takes every engine back from an earlier run before names are added, which is what lets a
    // library run repeatedly.
    for (const auto& [name, item] : items_)
        if (item->Engine()) Check(item->Engine()->SetScriptState(ScriptState::Initialized));
    exitCode_ = -1;
    // Fresh host objects for every run, never copied to another library.
    if (wscriptEnabled_) SetNamed(u"WScript", {ComPtr<Platform::IUnknown>(MakeWScriptObject(*this).Get()), false, true});
    SetNamed(u"Kelvo_SH_Runtime", {ComPtr<Platform::IUnknown>(MakeScriptHostRuntime(*this).Get()), true, true});
    // Each script's global object, taken before any runs, so what an event sink or a later
    // script reads never needs an engine call under the library's lock.
    std::map<std::u16string, ComPtr<Platform::IDispatch>> dispatches;
    for (const ScriptItemInfo& info : order_) {
        ScriptEngine* engine = items_.at(info.itemName)->Engine();
        if (!engine) continue;
        ComPtr<Platform::IDispatch> global;
        Check(engine->GetScriptDispatch(&global));
        dispatches[info.itemName] = global;
    }
    {
        std::lock_guard lock(namesLock_);
        // Swapping leaves the previous run's globals in the local map, so they are released after
        // the lock is given up.
        scriptDispatches_.swap(dispatches);
    }
    // Each engine gets its names before any engine runs. An engine that asks GetItemObject during
    // these calls makes it take namesLock_, which is not recursive, so the lock must not be held
    // here.
    for (std::size_t i = 0; i < order_.size(); ++i) {
        ScriptEngine* engine = items_.at(order_[i].itemName)->Engine();
        if (!engine) continue;
        for (const auto& [name, entry] : named_)
            Check(engine->AddNamedItem(name, entry.globalMembers ? SCRIPTITEM_ISVISIBLE | SCRIPTITEM_GLOBALMEMBERS
                                                                 : SCRIPTITEM_ISVISIBLE));
        // Code runs with the globals of the scripts before it in scope, never of those after.
        for (std::size_t j = 0; j < i; ++j)
            Check(engine->AddNamedItem(order_[j].itemName, SCRIPTITEM_ISVISIBLE | SCRIPTITEM_GLOBALMEMBERS));
        for (const auto& [key, def] : typeLibs_)
            Check(engine->AddTypeLib(def.clsid, static_cast<WORD>(def.major), static_cast<WORD>(def.minor)));
    }
    // Sinks look functions up in scriptDispatches_, so connecting waits until that map is filled;
    // without scripts there is nothing to call.
    if (!items_.empty())
        for (EventConnection& connection : connections_) Connect(connection);
}

void CScriptLibrary::Execute()
{
    // Runs while stopped_ is still true from the last run or from construction, so OnScriptError
    // records nothing; a failure here comes out as the HRESULT alone.
    PrepareEngines();
    error_.Clear();
    stopped_ = false;
    const auto finish = [this] {
        std::lock_guard lock(interruptLock_);
        running_ = false;
        stopped_ = true;
    };
    for (std::size_t i = 0; i < order_.size(); ++i) {
        {
            std::lock_guard lock(interruptLock_);
            // Set before stopped_ is tested, while Interrupt sets stopped_ before it takes the
            // lock. Whichever gets the lock first, either Interrupt sees running_ and stops the
            // engines, or the test below sees stopped_.
            running_ = true;
        }
        if (stopped_) break; // interrupted: the rest is skipped, and that is no failure
        ScriptEngine* engine = items_.at(order_[i].itemName)->Engine();
        if (!engine) continue;
        if (HRESULT hr = engine->SetScriptState(ScriptState::Connected); FAILED(hr)) {
            finish();
            throw ComError(hr);
        }
        // The engine's success is not enough, since an error may have come through OnScriptError.
        // A report without any code counts as none, and the run goes on.
        if (error_.Result() == S_OK) continue;
        // Not necessarily script i: a script can call a function of an earlier one, and the error
        // then carries that one's cookie.
        const ScriptItemInfo* failed = FailedItemInfo();
        std::u16string text(error_.description.View());
        if (!order_[i].sourceName.Empty() && failed)
            text += u"\nFile: " + (failed->sourceName.Empty() ? failed->itemName : std::u16string(failed->sourceName.View()));
        text += u"\nLine: " + Platform::Utf8ToUtf16(std::to_string(error_.line + (failed ? failed->lineOffset : 0)));
        finish();
        throw ComError(error_.Result(), std::u16string_view(text));
    }
    finish();
}

void CScriptLibrary::Interrupt()
{
    stopped_ = true;
    // Held across the calls below so that Reset and AddScript cannot take an engine away while it
    // is being interrupted.
    std::lock_guard lock(interruptLock_);
    if (!running_) return;
    for (const auto& [name, item] : items_)
        if (item->Engine()) item->Engine()->InterruptScriptThread(Interruption{}); // one engine failing stops no other
}

void CScriptLibrary::Sleep(std::int32_t milliseconds)
{
    if (milliseconds <= 0) return;
    std::mutex mutex;
    std::condition_variable wake;
    // The clock is given the mutex and condition to wake this wait by. Both are locals, so they
    // must be detached before the function returns. The loop tests the time again because a wait
    // can end early.
    clock_->attach(mutex, wake);
    {
        std::unique_lock lock(mutex);
        const auto deadline = clock_->now() + std::chrono::milliseconds(milliseconds);
        while (clock_->now() < deadline) clock_->waitUntil(lock, wake, deadline);
    }
    clock_->detach(mutex, wake);
}

ComPtr<Platform::IUnknown> CScriptLibrary::BindObject(std::u16string_view name)
{
    ComPtr<Platform::IUnknown> object;
    const HRESULT hr = binder_ ? binder_(name, &object) : MK_E_SYNTAX;
    if (FAILED(hr)) throw ComError(hr);
    return object;
}

// Clones share their cookie, so if one script was added under two names, the first in run order is
// returned. The pointer goes into order_ and is good only until the scripts change.
const ScriptItemInfo* CScriptLibrary::FailedItemInfo() const
{
    for (const ScriptItemInfo& info : order_)
        if (items_.at(info.itemName)->Cookie() == error_.sourceContext) return &info;
    return nullptr;
}

ComPtr<Platform::IDispatch> CScriptLibrary::ScriptDispatch(const std::u16string& itemName)
{
    std::lock_guard lock(namesLock_);
    const auto it = scriptDispatches_.find(itemName);
    return it == scriptDispatches_.end() ? nullptr : it->second;
}

HRESULT CScriptLibrary::GetItemObject(std::u16string_view name, ComPtr<Platform::IUnknown>* object)
{
    const std::u16string key(name);
    // A script's item name wins over a named object of the same name. ScriptDispatch releases
    // namesLock_ before it is taken again below.
    if (ComPtr<Platform::IDispatch> global = ScriptDispatch(key)) {
        *object = ComPtr<Platform::IUnknown>(global.Get());
        return S_OK;
    }
    std::lock_guard lock(namesLock_);
    if (auto it = named_.find(key); it != named_.end()) {
        *object = it->second.object;
        return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

void CScriptLibrary::OnScriptError(const ScriptError& error)
{
    // A later report replaces an earlier one. Once stopped_ is set, reports are dropped, so an
    // interruption leaves no error behind.
    if (!stopped_) error_ = ScriptErrorInfo::From(error);
}

ComPtr<Platform::IDispatch> CScriptLibrary::FindGlobalName(std::u16string_view name, Platform::LCID lcid, Platform::DISPID* id)
{
    // The copy supplies the terminating null that GetIDsOfNames needs and a string_view does not
    // promise.
    const std::u16string text(name);
    const char16_t* names[] = {text.c_str()};
    // Copies taken under the lock and asked without it: an event sink calls this from its own
    // thread while a script may be running.
    std::vector<ComPtr<Platform::IDispatch>> scripts;
    std::vector<ComPtr<Platform::IUnknown>> members;
    {
        std::lock_guard lock(namesLock_);
        // The map is sorted by item name, so when two scripts define the same global, the first by
        // name answers, not the first to run.
        for (const auto& [itemName, global] : scriptDispatches_) scripts.push_back(global);
        for (const auto& [itemName, entry] : named_)
            if (entry.globalMembers) members.push_back(entry.object);
    }
    for (const ComPtr<Platform::IDispatch>& global : scripts)
        if (global && SUCCEEDED(global->GetIDsOfNames(Platform::GUID_NULL, names, 1, lcid, id))) return global;
    for (const ComPtr<Platform::IUnknown>& object : members) {
        ComPtr<Platform::IDispatch> dispatch;
        // A named object without IDispatch cannot be asked for names and is passed over.
        if (FAILED(object->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid())) || !dispatch) continue;
        if (SUCCEEDED(dispatch->GetIDsOfNames(Platform::GUID_NULL, names, 1, lcid, id))) return dispatch;
    }
    return nullptr;
}

} // namespace KELvo::ScriptHost
