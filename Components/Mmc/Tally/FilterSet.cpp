/*
 * Turns a list of filter names and settings texts into one run of length-prefixed UTF-16 records
 * and back. Writing gathers the names into a single XML record and puts the settings records after
 * it in the same order, so position alone ties a settings text to its name. Reading moves a cursor
 * over the records, parses the first through the DOM and then fetches one record per name found
 * there. The settings texts pass through unparsed.
 */
#include "Components/Mmc/Tally/FilterSet.h"

#include "Components/Mmc/Tally/FilterSettings.h"

#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Xml/Dom.h"

namespace KELvo::Tally {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using namespace Platform::Xml;

namespace {

// Bytes ending inside a record.
constexpr HRESULT kTruncated = Platform::HRESULT_FROM_WIN32(38); // ERROR_HANDLE_EOF

// The count covers the closing zero unit: "AB" gives 6, so the bytes are 06 00 00 00 41 00 42 00
// 00 00. An empty text still writes a count of 2 and the zero.
void WriteRecord(std::vector<std::uint8_t>& out, std::u16string_view text)
{
    const std::uint32_t count = static_cast<std::uint32_t>((text.size() + 1) * 2);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

class RecordReader {
public:
    explicit RecordReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    HRESULT Next(std::u16string& text)
    {
        text.clear();
        // at_ stays at or below the size, so this subtraction cannot wrap. At the very end it
        // gives 0, which counts as truncated too.
        if (bytes_.size() - at_ < 4) return kTruncated;
        std::uint32_t count = 0;
        for (int i = 0; i < 4; ++i) count |= static_cast<std::uint32_t>(bytes_[at_ + static_cast<std::size_t>(i)]) << (8 * i);
        // The count comes from the input, so it is held against the bytes left before at_ moves. A
        // failed call therefore leaves the cursor at the start of the bad record, and Consumed()
        // reports just the complete ones.
        if (count > bytes_.size() - at_ - 4) return kTruncated;
        at_ += 4;
        // An odd count loses its last byte from the text, yet the cursor still passes it: 5 gives
        // two units and moves five bytes on.
        const std::size_t units = count / 2;
        for (std::size_t i = 0; i < units; ++i)
            text.push_back(static_cast<char16_t>(bytes_[at_ + 2 * i] | (bytes_[at_ + 2 * i + 1] << 8)));
        at_ += count;
        // The terminating zero is part of the record, not of the text.
        if (const auto end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
        return Platform::S_OK;
    }
    std::size_t Consumed() const { return at_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// The names of the `Filter` elements anywhere in the text, in document order; false when the
// text does not parse.
HRESULT ParseNames(std::u16string_view text, std::vector<std::u16string>& names, bool& parsed)
{
    parsed = false;
    ComPtr<IXMLDOMDocument2> document = CreateDocument();
    if (!document) return Platform::E_OUTOFMEMORY;
    if (HRESULT hr = document->put_async(Platform::VARIANT_FALSE); Platform::FAILED(hr)) return hr;
    Platform::VARIANT_BOOL loaded = Platform::VARIANT_FALSE;
    if (HRESULT hr = document->loadXML(Bstr(std::u16string(text)), &loaded); Platform::FAILED(hr)) return hr;
    // loadXML reports malformed text through loaded with a success code, so the FAILED test alone
    // would miss it.
    if (!loaded) return Platform::S_OK;
    parsed = true;
    ComPtr<IXMLDOMNodeList> list;
    if (HRESULT hr = document->getElementsByTagName(Bstr(u"Filter"), list.Put()); Platform::FAILED(hr)) return hr;
    std::int32_t length = 0;
    if (HRESULT hr = list->get_length(&length); Platform::FAILED(hr)) return hr;
    for (std::int32_t i = 0; i < length; ++i) {
        ComPtr<IXMLDOMNode> node;
        if (HRESULT hr = list->get_item(i, node.Put()); Platform::FAILED(hr)) return hr;
        Bstr name;
        if (HRESULT hr = node->get_text(&name); Platform::FAILED(hr)) return hr;
        names.emplace_back(name.View());
    }
    return Platform::S_OK;
}

} // namespace

// An empty list still yields a names record: 40 characters and the zero make 82 bytes, 86 with the
// count.
std::vector<std::uint8_t> WriteFilterSet(const std::vector<FilterTemplate>& filters)
{
    std::u16string names = u"<?xml version=\"1.0\"?><Filters>";
    for (const FilterTemplate& f : filters) {
        names += u"<Filter>";
        AppendXmlEscaped(names, f.name, false);
        names += u"</Filter>";
    }
    names += u"</Filters>";
    std::vector<std::uint8_t> out;
    WriteRecord(out, names);
    for (const FilterTemplate& f : filters) WriteRecord(out, f.settings);
    return out;
}

HRESULT ReadFilterSet(std::span<const std::uint8_t> bytes, std::vector<FilterTemplate>& templates, std::size_t* consumed)
{
    RecordReader reader(bytes);
    auto done = [&](HRESULT hr) {
        if (consumed) *consumed = reader.Consumed();
        return hr;
    };
    std::u16string text;
    if (HRESULT hr = reader.Next(text); Platform::FAILED(hr)) return done(hr);
    std::vector<std::u16string> names;
    bool parsed = false;
    if (HRESULT hr = ParseNames(text, names, parsed); Platform::FAILED(hr)) return done(hr);
    // Templates already in the vector are left alone; settings are filled in from this index on.
    const std::size_t first = templates.size();
    // The names all go in before any settings text is read. With three names and bytes that end
    // inside the second settings record, three templates are added and the last two have empty
    // settings.
    for (std::u16string& name : names) templates.push_back({std::move(name), {}});
    for (std::size_t i = first; i < templates.size(); ++i) {
        if (HRESULT hr = reader.Next(text); Platform::FAILED(hr)) return done(hr);
        templates[i].settings = text;
    }
    return done(Platform::S_OK);
}

bool IsFilterSet(std::span<const std::uint8_t> bytes)
{
    RecordReader reader(bytes);
    std::u16string text;
    if (Platform::FAILED(reader.Next(text))) return false;
    std::vector<std::u16string> names;
    bool parsed = false;
    // A well-formed document without a single Filter element passes too, and the settings records
    // are not looked at. ParseNames must run first, since it sets parsed.
    return Platform::SUCCEEDED(ParseNames(text, names, parsed)) && parsed;
}

} // namespace KELvo::Tally
