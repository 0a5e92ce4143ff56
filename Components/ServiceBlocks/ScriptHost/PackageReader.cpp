#include "Components/ServiceBlocks/ScriptHost/PackageReader.h"

#include "Platform/Com/ErrorInfo.h"
#include "Platform/Xml/Parser.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

namespace KELvo::ScriptHost {

using namespace Platform;

namespace {

using Platform::Bstr;
using Platform::ComError;

constexpr std::u16string_view kAnyTag = u"{Any not matched tag}";
constexpr const char* kUnexpectedTag = "Unexpected tag - only one 'job' or 'package' tag is allowed at the root";
constexpr std::size_t kNoPosition = std::u16string_view::npos;
// Elements without a rule nest freely; this bounds the reader's recursion on hostile text.
constexpr int kMaxNesting = 200;

// What the lenient reader expects where: an element whose rule has no child rules (a script,
// say) has its whole content taken as text.
struct TagRule {
    std::u16string_view name;
    int count; // 1 one, -1 any number; not enforced, every rule with children accepts any tag
    std::vector<TagRule> children;

    const TagRule* FindChild(std::u16string_view childName) const
    {
        for (const TagRule& child : children)
            if (child.name == childName) return &child;
        for (const TagRule& child : children)
            if (child.name == kAnyTag) return &child;
        return nullptr;
    }
};

const TagRule& RootRule()
{
    static const TagRule root = [] {
        const std::vector<TagRule> jobContent = {
            {u"script", -1, {}}, {u"reference", -1, {}}, {u"object", -1, {}}, {u"resource", -1, {}}, {kAnyTag, -1, {}},
        };
        return TagRule{u"", 0,
                       {{u"job", 1, jobContent},
                        {u"package", 1, {{kAnyTag, -1, {}}, {u"job", -1, jobContent}}},
                        {u"?XML", 1, {}}}};
    }();
    return root;
}

bool IsSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

std::u16string_view Trimmed(std::u16string_view s)
{
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

class LenientReader {
public:
    explicit LenientReader(std::u16string_view text) : text_(text)
    {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == u'\n') lineFeeds_.push_back(i);
    }

    // Reads the element that starts at the next "<" from pos; the position after it, the end
    // of the text when no "<" is left (the element's name stays empty), or kNoPosition when
    // its end tag never reaches a ">".
    std::size_t ReadElement(std::size_t pos, const TagRule* enclosing, XmlElement& element)
    {
        element = XmlElement();
        const std::size_t open = text_.find(u'<', pos);
        if (open == kNoPosition) return text_.size();
        if (open + 1 < text_.size() && text_[open + 1] == u'/') Fail("End tag was not expected.", open);
        const std::size_t close = text_.find(u'>', open + 1);
        if (close == kNoPosition) Fail("Element was not closed.", open);
        std::size_t bodyEnd = close;
        const bool selfClosing = close - 1 > open && (text_[close - 1] == u'/' || (text_[close - 1] == u'?' && text_[open + 1] == u'?'));
        if (selfClosing) bodyEnd = close - 1;

        std::size_t nameEnd = open + 1;
        while (nameEnd < bodyEnd && !IsSpace(text_[nameEnd])) ++nameEnd;
        if (nameEnd == open + 1) Fail("Name of tag is empty.", open);
        element.name = text_.substr(open + 1, nameEnd - open - 1);
        const TagRule* rule = enclosing ? enclosing->FindChild(element.name) : nullptr;
        ReadAttributes(text_.substr(nameEnd, bodyEnd - nameEnd), element);
        if (selfClosing) return close + 1;

        std::size_t content = close + 1;
        while (content < text_.size() && IsSpace(text_[content])) ++content;
        element.line = LineAt(content);
        return ReadContent(open, content, rule, element);
    }

    [[noreturn]] void Fail(std::string_view message, std::size_t at) const
    {
        throw ComError(E_FAIL, std::string(message) + "\nLine: " + std::to_string(LineAt(at)));
    }

private:
    std::int32_t LineAt(std::size_t pos) const
    {
        return static_cast<std::int32_t>(1 + (std::lower_bound(lineFeeds_.begin(), lineFeeds_.end(), pos) - lineFeeds_.begin()));
    }

    // Attributes: names end at "=" or white space, values are double-quoted or run to white
    // space; a name without a value and an unclosed quoted value are dropped. No entity is
    // decoded: script code in a value reaches the engine as written.
    static void ReadAttributes(std::u16string_view body, XmlElement& element)
    {
        enum class State { Between, Name, AfterName, AfterEquals, Quoted, Unquoted } state = State::Between;
        std::size_t nameStart = 0, nameEnd = 0, valueStart = 0;
        for (std::size_t i = 0; i < body.size(); ++i) {
            const char16_t c = body[i];
            switch (state) {
            case State::Between:
                if (!IsSpace(c)) {
                    nameStart = i;
                    state = State::Name;
                }
                break;
            case State::Name:
                if (c == u'=' || IsSpace(c)) {
                    nameEnd = i;
                    state = c == u'=' ? State::AfterEquals : State::AfterName;
                }
                break;
            case State::AfterName:
                if (c == u'=') state = State::AfterEquals;
                break;
            case State::AfterEquals:
                if (IsSpace(c)) break;
                valueStart = c == u'"' ? i + 1 : i;
                state = c == u'"' ? State::Quoted : State::Unquoted;
                break;
            case State::Quoted:
            case State::Unquoted:
                if ((state == State::Quoted && c == u'"') || (state == State::Unquoted && IsSpace(c))) {
                    element.AddAttribute(body.substr(nameStart, nameEnd - nameStart), body.substr(valueStart, i - valueStart));
                    state = State::Between;
                }
                break;
            }
        }
        if (state == State::Unquoted)
            element.AddAttribute(body.substr(nameStart, nameEnd - nameStart), body.substr(valueStart));
    }

    // The content from pos up to the element's end tag; a missing end tag is reported on the
    // line of the start tag at tagAt, which names the element left open.
    std::size_t ReadContent(std::size_t tagAt, std::size_t pos, const TagRule* rule, XmlElement& element)
    {
        const std::u16string marker = u"</" + element.name;
        for (;;) {
            const std::size_t end = text_.find(marker, pos);
            if (end == kNoPosition) Fail("The tag was not closed.", tagAt);
            const std::size_t next = text_.find(u'<', pos);
            if (next == end || (rule && rule->children.empty())) {
                element.text += Trimmed(text_.substr(pos, end - pos));
                const std::size_t close = text_.find(u'>', end + marker.size());
                if (close == kNoPosition) unclosedEndTag_ = end;
                return close == kNoPosition ? kNoPosition : close + 1;
            }
            element.text += Trimmed(text_.substr(pos, next - pos));
            if (nesting_ == kMaxNesting) Fail("Elements are nested too deeply.", next);
            ++nesting_;
            XmlElement& child = element.children.emplace_back();
            pos = ReadElement(next, rule, child);
            --nesting_;
            // Only the top level reads past an end tag without its ">"; inside an element
            // nothing sensible follows it.
            if (pos == kNoPosition) Fail("Element was not closed.", unclosedEndTag_);
        }
    }

    std::u16string_view text_;
    std::vector<std::size_t> lineFeeds_;
    int nesting_ = 0;
    std::size_t unclosedEndTag_ = 0;
};

XmlElement FromNode(xmlNodePtr node)
{
    XmlElement element;
    element.name = Platform::Xml::NodeName(node).View();
    if (node->type == XML_ELEMENT_NODE)
        for (xmlNodePtr attribute : Platform::Xml::Attributes(node))
            element.AddAttribute(Platform::Xml::NodeName(attribute).View(), Platform::Xml::NodeText(attribute).View());
    for (xmlNodePtr child : Platform::Xml::Children(node)) element.children.push_back(FromNode(child));
    element.text = Platform::Xml::NodeText(node).View();
    return element;
}

// The text after the declaration as a document: its first "job" element, wherever it is.
XmlElement ReadStrict(std::u16string_view rest)
{
    const Platform::Xml::ParseOutcome outcome =
        Platform::Xml::ParseText(Bstr(rest), std::make_shared<Platform::Xml::SelectionSettings>());
    if (!outcome.tree) throw ComError(E_FAIL, "Cannot load script from this XML file");
    std::lock_guard lock(outcome.tree->Mutex());
    const auto jobs = Platform::Xml::ElementsByTagName(reinterpret_cast<xmlNodePtr>(outcome.tree->Doc()), "job");
    if (jobs.empty()) throw ComError(E_FAIL, "Cannot load script from this XML file");
    return FromNode(jobs.front());
}

} // namespace

PackageText ReadPackage(std::u16string_view text)
{
    LenientReader reader(text);
    PackageText out;
    std::size_t pos = 0;
    int count = 0;
    do {
        XmlElement element;
        const std::size_t next = reader.ReadElement(pos, &RootRule(), element);
        if (next == kNoPosition) throw ComError(E_FAIL, "Assertion failed - szParsePos !=NULL");
        if (element.name == u"?XML") {
            out.root = ReadStrict(text.substr(next));
            out.strict = true;
            return out;
        }
        ++count;
        if (!element.name.empty() && count > 1) throw ComError(E_FAIL, kUnexpectedTag);
        if (count == 1) out.root = std::move(element);
        pos = next;
    } while (pos < text.size());
    return out;
}

const XmlElement& JobOf(const XmlElement& root)
{
    if (root.name == u"job") return root;
    const XmlElement* job = root.name == u"package" ? root.FindChild(u"job") : nullptr;
    if (!job) throw ComError(E_FAIL, kUnexpectedTag);
    return *job;
}

} // namespace KELvo::ScriptHost
