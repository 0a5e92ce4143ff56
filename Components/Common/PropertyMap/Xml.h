// A small pull-style XML reader over UTF-16 text in memory and a writer that appends to
// a string. The reader builds no tree: it moves a cursor and hands out spans of its input,
// which the caller keeps alive. Errors are ComError exceptions (E_FAIL with a text that
// quotes at most 35 characters of the input); after one the reader must not be used again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo {

// A counted span of the input; not NUL-terminated.
struct CXmlString {
    const char16_t* ptr = nullptr;
    std::size_t length = 0;

    std::u16string_view View() const { return std::u16string_view(ptr, length); }
    bool operator==(std::u16string_view s) const { return View() == s; }
};

// Appends text with the five markup characters and control characters (other than line
// feed and carriage return) replaced by references.
void XmlEscapeAppend(const char16_t* text, std::size_t count, std::u16string& out);
// Appends text with the references &lt; &gt; &amp; &apos; &quot; &#x..; &#..; replaced;
// anything else that looks like a reference is copied unchanged.
void XmlUnescapeAppend(const char16_t* text, std::size_t count, std::u16string& out);

bool IsXmlNameStartChar(char16_t c);
bool IsXmlNameChar(char16_t c);

// The parsed start tag of one element.
class CXmlAttributes {
public:
    struct Attribute {
        const char16_t* name;
        std::size_t nameLength;
        const char16_t* value; // raw, still escaped
        std::size_t valueLength;
    };

    CXmlString Name() const { return m_name; }
    // Set when the start tag ended with ">" rather than "/>".
    bool HasContent() const { return m_hasContent; }
    std::size_t GetCount() const { return m_items.size(); }
    const Attribute& operator[](std::size_t i) const { return m_items[i]; }

    bool Find(std::u16string_view name, CXmlString& value) const;
    // As Find; a missing attribute is "XML: attribute not found: '%1'".
    void Get(std::u16string_view name, CXmlString& value) const;
    // Unescaped value of a required attribute.
    void GetString(std::u16string_view name, std::u16string& value) const;
    bool FindString(std::u16string_view name, std::u16string& value) const;
    // Decimal value of a required attribute, read as the C library's atol does.
    void GetLong(std::u16string_view name, std::int32_t& value) const;
    std::int32_t GetLong(std::u16string_view name) const;

    void Add(CXmlString name, CXmlString value);
    void Reset(CXmlString name);
    void SetHasContent(bool hasContent) { m_hasContent = hasContent; }

private:
    CXmlString m_name;
    bool m_hasContent = false;
    std::vector<Attribute> m_items;
};

class CXmlReader {
public:
    enum NodeType {
        NODE_END = 0,
        NODE_SPACE = 1,
        NODE_TEXT = 2,
        NODE_START_TAG = 3,
        NODE_END_TAG = 4,
        NODE_COMMENT = 5,
        NODE_CDATA = 6,
        NODE_PI = 7,
        NODE_OTHER = 8,
    };
    enum StartTagFlags {
        TAG_REQUIRED = 1,     // no element is an error
        TAG_SKIP_CONTENT = 2, // also skip the content and read the end tag
        TAG_NO_ATTRIBUTES = 4,
        TAG_EXPECT_NAME = 8,  // the name must equal the expected name
    };
    // Elements nest at most this deep; deeper input is refused instead of recursing.
    static constexpr int kMaxDepth = 256;

    CXmlReader() = default;
    CXmlReader(const char16_t* text, std::size_t length) : m_pos(text), m_end(text + length) {}
    explicit CXmlReader(std::u16string_view text) : CXmlReader(text.data(), text.size()) {}

    const char16_t* Position() const { return m_pos; }
    const char16_t* End() const { return m_end; }
    void SetPosition(const char16_t* pos) { m_pos = pos; }
    std::size_t Remaining() const { return static_cast<std::size_t>(m_end - m_pos); }

    int PeekNodeType() const;
    char16_t ReadChar();
    void SkipSpaces();
    bool LookingAt(const char16_t* text, std::size_t n) const;
    void SkipPast(const char16_t* text, std::size_t n);
    CXmlString ReadName();
    CXmlString ReadQuoted();
    bool ReadAttribute(CXmlString& name, CXmlString& value);
    bool ReadStartTag(CXmlAttributes& attributes, int flags = 0, std::u16string_view expectedName = {});
    std::size_t SkipContent(const CXmlAttributes& attributes);
    CXmlString ReadEndTagName();
    void ReadEndTag(const CXmlAttributes& attributes);
    void GetContent(const CXmlAttributes& attributes, CXmlString& content);
    void ReadSection(int kind, CXmlString& text);
    void SkipNode(int kind);

    // Counts one level of element nesting for the reader's callers that recurse (the
    // property map reads nested maps this way); raises when the limit is passed.
    class DepthGuard {
    public:
        explicit DepthGuard(CXmlReader& reader);
        ~DepthGuard() { --m_reader.m_depth; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;

    private:
        CXmlReader& m_reader;
    };

private:
    const char16_t* m_pos = nullptr;
    const char16_t* m_end = nullptr;
    int m_depth = 0;
};

class CXmlWriter {
public:
    explicit CXmlWriter(std::u16string& out) : m_out(out) {}

    std::u16string& Output() { return m_out; }
    // <?xml version="..." encoding="..."?>; no encoding part when encoding is null.
    void WriteDeclaration(const char16_t* version, const char16_t* encoding = nullptr);
    void OpenTag(std::u16string_view name);
    // A space, name="escaped value"; length -1 means up to the NUL.
    void WriteAttribute(std::u16string_view name, const char16_t* value, std::ptrdiff_t length = -1);
    void WriteAttribute(std::u16string_view name, std::u16string_view value)
    {
        WriteAttribute(name, value.data(), static_cast<std::ptrdiff_t>(value.size()));
    }
    void WriteAttribute(std::u16string_view name, std::int32_t value);
    void EndStartTag();
    void EndEmptyTag();
    void WriteEscaped(const char16_t* text, std::ptrdiff_t length = -1);
    void WriteEscaped(std::u16string_view text) { XmlEscapeAppend(text.data(), text.size(), m_out); }
    void WriteText(const char16_t* text, std::ptrdiff_t length = -1);
    void WriteText(std::u16string_view text) { m_out += text; }
    void CloseTag(std::u16string_view name);

private:
    std::u16string& m_out;
};

} // namespace KELvo
