// What the elements of a package's job add to the library: scripts, type-library references,
// named objects and text resources.
#include "Components/ServiceBlocks/ScriptHost/ScriptLibrary.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"

#include <algorithm>
#include <cstdint>

namespace KELvo::ScriptHost {

using namespace Platform;

namespace {

using Platform::ComError;

const std::u16string* Attribute(const XmlElement& element, std::u16string_view name)
{
    const XmlElement* attribute = element.GetAttribute(name);
    return attribute ? &attribute->text : nullptr;
}

bool IsYes(const std::u16string* value)
{
    if (!value) return false;
    std::u16string lower(*value);
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
    return lower == u"yes" || lower == u"true" || lower == u"1";
}

// The leading decimal number of text (0 when there is none).
std::int32_t LeadingNumber(std::u16string_view text)
{
    std::int64_t n = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') break;
        n = std::min<std::int64_t>(n * 10 + (c - u'0'), INT32_MAX);
    }
    return static_cast<std::int32_t>(n);
}

void Check(HRESULT hr)
{
    if (FAILED(hr)) throw ComError(hr);
}

} // namespace

void CScriptLibrary::ProcessJob(const XmlElement& job)
{
    if (const std::u16string* id = Attribute(job, u"id")) sourceName_ = Bstr(*id);
    for (const XmlElement& child : job.children) {
        if (child.name == u"script") {
            AddScriptElement(child);
        } else if (child.name == u"reference") {
            TypeLibDef def;
            if (const std::u16string* object = Attribute(child, u"object"))
                Check(Platform::CLSIDFromProgID(*object, &def.clsid));
            else if (const std::u16string* guid = Attribute(child, u"guid"))
                Check(Platform::GuidFromString(std::u16string_view(*guid), &def.clsid));
            else
                continue;
            if (const std::u16string* version = Attribute(child, u"version")) {
                def.major = LeadingNumber(*version);
                const std::size_t dot = version->find(u'.');
                def.minor = dot == std::u16string::npos ? 0 : LeadingNumber(std::u16string_view(*version).substr(dot + 1));
            }
            AddTypeLibRef(def);
        } else if (child.name == u"object") {
            const std::u16string* id = Attribute(child, u"id");
            if (!id) continue;
            Platform::CLSID clsid;
            if (const std::u16string* progId = Attribute(child, u"progid"))
                Check(Platform::CLSIDFromProgID(*progId, &clsid));
            else if (const std::u16string* text = Attribute(child, u"clsid"))
                Check(Platform::GuidFromString(std::u16string_view(*text), &clsid));
            else
                continue;
            Platform::ComPtr<Platform::IUnknown> object;
            Check(Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, Platform::IID_IUnknown, object.PutVoid()));
            AddNamedItem(Bstr(*id), object, IsYes(Attribute(child, u"global")), IsYes(Attribute(child, u"events")), false);
        } else if (child.name == u"resource") {
            if (const std::u16string* id = Attribute(child, u"id")) AddResource(Bstr(*id), Bstr(child.text));
        }
    }
}

void CScriptLibrary::AddScriptElement(const XmlElement& script)
{
    const std::u16string* language = Attribute(script, u"language");
    const std::u16string* src = Attribute(script, u"src");
    ScriptItemInfo info;
    if (const std::u16string* id = Attribute(script, u"id")) info.itemName = *id;
    if (src && !language) {
        // The file's extension chooses its language, or it is a package of its own.
        CScriptLibrary other;
        try {
            other.LoadFile(*src);
        } catch (const ComError&) {
            error_ = other.error_;
            throw;
        }
        AppendFrom(other);
        return;
    }
    CScriptItem item;
    std::exception_ptr failure;
    try {
        if (src) {
            info.sourceName = Bstr(*src);
            info.lineOffset = 1;
            item.LoadFromFile(Bstr(*language), std::filesystem::path(Platform::Utf16ToUtf8(*src)));
        } else {
            info.lineOffset = script.line;
            item.Parse(language ? Bstr(*language) : Bstr(u"JScript"), script.text);
        }
    } catch (const ComError&) {
        failure = std::current_exception();
    }
    AddLoaded(item, info, failure);
}

} // namespace KELvo::ScriptHost
