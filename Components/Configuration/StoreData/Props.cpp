#include "Components/Configuration/StoreData/Props.h"

#include "Platform/Com/ErrorInfo.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <unordered_map>

namespace KELvo::ConfigStore {

namespace {

constexpr std::u16string_view kOpen = u"^<";
constexpr std::u16string_view kEquals = u"^=";
constexpr std::u16string_view kClose = u"^>";
constexpr auto npos = std::u16string_view::npos;

bool HoldsSeparator(std::u16string_view text)
{
    // One pass over the text, as every separator is a '^' and the character after it: a
    // value as long as a list of every line's name is checked on each write.
    for (std::size_t at = text.find(u'^'); at != npos && at + 1 < text.size(); at = text.find(u'^', at + 1)) {
        const char16_t next = text[at + 1];
        if (next == kOpen[1] || next == kEquals[1] || next == kClose[1])
            return true;
    }
    return false;
}

std::u16string Pattern(std::u16string_view name)
{
    std::u16string pattern;
    pattern.reserve(name.size() + 4);
    pattern.append(kOpen).append(name).append(kEquals);
    return pattern;
}

// One entry found by a scan from `from`: positions of its "^<", its "^=" and its "^>".
struct EntryBounds {
    std::size_t open;
    std::size_t equals;
    std::size_t close;
};

// The next complete entry at or after `from`; nothing when the text has no more, or the
// next one lacks its "^=" or its "^>" (a malformed rest counts as absent).
std::optional<EntryBounds> NextEntry(std::u16string_view props, std::size_t from)
{
    const std::size_t open = props.find(kOpen, from);
    if (open == npos)
        return std::nullopt;
    const std::size_t equals = props.find(kEquals, open + kOpen.size());
    if (equals == npos)
        return std::nullopt;
    // The value starts behind the type letter.
    const std::size_t close = props.find(kClose, std::min(props.size(), equals + kEquals.size() + 1));
    if (close == npos)
        return std::nullopt;
    return EntryBounds{open, equals, close};
}

char16_t FoldCase(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool IsCSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

} // namespace

bool IsReservedName(std::u16string_view name)
{
    return name == kObjectClassName || name == kSecurityDescriptorName;
}

std::u16string UpperCase(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

std::u16string LowerCase(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        c = FoldCase(c);
    return out;
}

std::optional<FoundProperty> FindProperty(std::u16string_view props, std::u16string_view name)
{
    const std::u16string pattern = LowerCase(Pattern(name));
    const std::size_t at = LowerCase(props).find(pattern);
    if (at == npos)
        return std::nullopt;
    const std::size_t p = at + pattern.size();
    // The type letter is at p and the value ends at the first "^>" from there; an entry
    // cut short ("^=^>") has the letter '^' and no value, which no reader accepts.
    const std::size_t close = props.find(kClose, p);
    if (close == npos)
        return std::nullopt;
    return FoundProperty{props[p], close > p ? std::u16string(props.substr(p + 1, close - p - 1)) : std::u16string()};
}

bool RemoveProperty(std::u16string& props, std::u16string_view name)
{
    if (HoldsSeparator(name))
        return false;
    const std::size_t at = props.find(Pattern(name));
    if (at == npos)
        return false;
    const std::size_t close = props.find(kClose, at + kOpen.size() + name.size() + kEquals.size());
    if (close == npos)
        return false;
    props.erase(at, close + kClose.size() - at);
    return true;
}

void CheckRepresentable(std::u16string_view name, std::u16string_view value)
{
    if (HoldsSeparator(name))
        throw Platform::ComError(Platform::E_INVALIDARG,
                                 u"The property name \"" + std::u16string(name) +
                                     u"\" holds one of the sequences ^<, ^= or ^>, which a configuration "
                                     u"object cannot store");
    if (HoldsSeparator(value))
        throw Platform::ComError(Platform::E_INVALIDARG,
                                 u"The value of the property \"" + std::u16string(name) +
                                     u"\" holds one of the sequences ^<, ^= or ^>, which a configuration "
                                     u"object cannot store");
}

void WriteProperty(std::u16string& props, std::u16string_view name, char16_t letter, std::u16string_view value)
{
    CheckRepresentable(name, value);
    RemoveProperty(props, name);
    props.append(kOpen).append(name).append(kEquals);
    props.push_back(letter);
    props.append(value).append(kClose);
}

void RemoveAllProperties(std::u16string& props)
{
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = props.find(kOpen, pos);
        if (open == npos)
            return;
        const std::size_t equals = props.find(kEquals, open + kOpen.size());
        if (equals == npos)
            return;
        const std::u16string_view name = std::u16string_view(props).substr(open + kOpen.size(), equals - open - kOpen.size());
        if (IsReservedName(name)) {
            pos = equals;
            continue;
        }
        const std::size_t close = props.find(kClose, equals + kEquals.size());
        if (close == npos)
            return;
        props.erase(open, close + kClose.size() - open);
        pos = open;
    }
}

std::vector<PropertyEntry> ListProperties(std::u16string_view props)
{
    std::vector<PropertyEntry> out;
    std::size_t pos = 0;
    while (auto entry = NextEntry(props, pos)) {
        pos = entry->close + kClose.size();
        const std::size_t nameStart = entry->open + kOpen.size();
        std::u16string_view name = props.substr(nameStart, entry->equals - nameStart);
        if (IsReservedName(name))
            continue;
        const std::size_t letterAt = entry->equals + kEquals.size();
        const char16_t letter = props[letterAt];
        if (letter != kLetterInteger && letter != kLetterString && letter != kLetterReference)
            throw Platform::ComError(Platform::E_NOTIMPL, u"The property \"" + std::u16string(name) +
                                                              u"\" has a value type this store cannot read");
        out.push_back({std::u16string(name), letter,
                       std::u16string(props.substr(letterAt + 1, entry->close - letterAt - 1))});
    }
    return out;
}

std::u16string IntegerText(std::int32_t value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

std::int32_t ParseInteger(std::u16string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    // Accumulated with the sign's limit so that the most negative value fits.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min(limit, value * 10 + (text[i] - u'0'));
    return static_cast<std::int32_t>(negative ? -value : value);
}

bool ContainsReference(std::u16string_view props, std::u16string_view identity)
{
    std::u16string pattern(1, kLetterReference);
    pattern.append(identity);
    return props.find(pattern) != npos;
}

bool LocaleLess(std::u16string_view a, std::u16string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t fa = FoldCase(a[i]);
        const char16_t fb = FoldCase(b[i]);
        if (fa != fb)
            return fa < fb;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    // Equal but for case: the first difference decides, lower-case first.
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return a[i] > b[i]; // 'a' (0x61) sorts before 'A' (0x41)
    return false;
}

namespace {

// The "^<" positions of one folded name, rising. Nearly every name has one entry, which is
// kept without an allocation of its own: an object of thousands of entries is indexed
// afresh in every session that reads it.
class Positions {
public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::size_t front() const { return *begin(); }
    std::size_t operator[](std::size_t k) const { return begin()[k]; }
    std::size_t* begin() { return count_ > 1 ? more_.data() : &one_; }
    std::size_t* end() { return begin() + count_; }
    const std::size_t* begin() const { return count_ > 1 ? more_.data() : &one_; }
    void push_back(std::size_t open)
    {
        if (count_ == 0)
            one_ = open;
        else if (count_ == 1)
            more_ = {one_, open};
        else
            more_.push_back(open);
        ++count_;
    }
    void erase(std::size_t k)
    {
        if (count_ == 2) {
            one_ = more_[1 - k];
            more_ = {};
        } else if (count_ > 2) {
            more_.erase(more_.begin() + static_cast<std::ptrdiff_t>(k));
        }
        --count_;
    }

private:
    std::size_t count_ = 0;
    std::size_t one_ = 0;            // the position while there is one
    std::vector<std::size_t> more_; // every position while there are more
};

} // namespace

// The entries of the text by folded name. An entry here is what FindProperty's search
// matches: each "^<" with the text up to the first "^=" behind it as its name, so names
// holding "^<" (of malformed texts) are entries too. A name holding "^=" is never a key;
// lookups of such names scan the text.
struct PropsText::Index {
    // Where the "^<" of each entry stands, by folded name, in text order.
    using Opens = std::unordered_map<std::u16string, Positions>;
    Opens opens;
    // Every entry in text order, while the text is well formed.
    struct Slot {
        std::size_t open;
        Opens::value_type* name;
    };
    std::vector<Slot> order;
    // Some "^<" has no "^=" behind it: an appended entry would give it a name, so appending
    // cannot keep the index.
    bool dangling = false;
    // The text is entries back to back and nothing else, each ending at the first "^>" behind
    // its letter: removing one leaves every other entry as it was, only moved.
    bool wellFormed = true;

    explicit Index(std::u16string_view text)
    {
        std::size_t equals = 0;
        bool haveEquals = false;
        std::size_t next = 0; // where the next entry begins when the text is well formed
        for (std::size_t open = text.find(kOpen); open != npos; open = text.find(kOpen, open + kOpen.size())) {
            // The first "^=" behind one "^<" is also the first behind every later "^<" before it.
            if (!haveEquals || equals < open + kOpen.size()) {
                equals = text.find(kEquals, open + kOpen.size());
                haveEquals = true;
            }
            if (equals == npos) {
                dangling = true;
                wellFormed = false;
                return;
            }
            auto& entry = *opens.try_emplace(LowerCase(text.substr(open + kOpen.size(), equals - open - kOpen.size())))
                               .first;
            entry.second.push_back(open);
            if (!wellFormed)
                continue;
            const std::size_t close = text.find(kClose, equals + kEquals.size());
            if (open != next || close == npos) {
                wellFormed = false;
                continue;
            }
            next = close + kClose.size();
            order.push_back({open, &entry});
        }
        if (next != text.size())
            wellFormed = false;
    }

    // Where the type letter of the entry with the name and "^<" stands.
    static std::size_t LetterAt(const std::u16string& foldedName, std::size_t open)
    {
        return open + kOpen.size() + foldedName.size() + kEquals.size();
    }
};

namespace {

// Below this many characters a scan of the text costs less than building its index: such a
// text is scanned until it grows past it.
constexpr std::size_t kIndexedFrom = 512;

} // namespace

PropsText::PropsText() = default;
PropsText::PropsText(std::u16string text) : text_(std::move(text)) {}
PropsText::PropsText(const PropsText& other) : text_(other.WholeText()) {}
PropsText::~PropsText() = default;
PropsText::PropsText(PropsText&&) noexcept = default;
PropsText& PropsText::operator=(PropsText&&) noexcept = default;

PropsText& PropsText::operator=(const PropsText& other)
{
    if (this != &other) {
        text_ = other.WholeText();
        index_.reset();
        growing_.reset();
    }
    return *this;
}

PropsText::Index& PropsText::Indexed() const
{
    if (!index_)
        index_ = std::make_unique<Index>(text_);
    return *index_;
}

std::u16string PropsText::Growing::Entry() const
{
    std::u16string entry;
    entry.reserve(name.size() + value.size() + 7);
    entry.append(kOpen).append(name).append(kEquals);
    entry.push_back(kLetterString);
    entry.append(value).append(kClose);
    return entry;
}

std::u16string PropsText::WholeText() const
{
    if (!growing_)
        return text_;
    std::u16string whole(text_);
    whole.insert(growing_->at, growing_->Entry());
    return whole;
}

void PropsText::Settle() const
{
    if (!growing_)
        return;
    const std::unique_ptr<Growing> growing = std::move(growing_);
    const std::u16string entry = growing->Entry();
    if (growing->at == text_.size() && index_ && !index_->dangling) {
        // Nothing was written behind it: it is appended as Write appends.
        const std::size_t open = text_.size();
        text_.append(entry);
        auto& named = *index_->opens.try_emplace(growing->folded).first;
        named.second.push_back(open);
        if (index_->wellFormed)
            index_->order.push_back({open, &named});
        return;
    }
    text_.insert(growing->at, entry);
    index_.reset();
}

void PropsText::SettleFor(std::u16string_view name) const
{
    if (growing_ && (name.find(kEquals) != npos || LowerCase(name) == growing_->folded))
        Settle();
}

std::uint32_t PropsText::WriteGrowing(std::u16string_view name, std::u16string_view value)
{
    CheckRepresentable(name, value);
    Settle();
    if (!IsReservedName(name)) {
        const Index& index = Indexed();
        std::u16string folded = LowerCase(name);
        // Kept apart only when no entry but the one it replaces has its name in any case: the
        // lookups of the name then have one answer.
        const auto same = index.opens.find(folded);
        const bool alone = same == index.opens.end() ||
                           (same->second.size() == 1 &&
                            text_.compare(same->second.front() + kOpen.size(), name.size(), name) == 0);
        if (index.wellFormed && !index.dangling && alone) {
            Remove(name);
            static std::atomic<std::uint32_t> lastToken{0};
            std::uint32_t token = ++lastToken;
            if (token == 0)
                token = ++lastToken;
            growing_ = std::make_unique<Growing>(
                Growing{std::u16string(name), std::move(folded), std::u16string(value), text_.size(), token});
            return token;
        }
    }
    Write(name, kLetterString, value);
    return 0;
}

bool PropsText::AppendString(std::u16string_view name, std::uint32_t token, std::u16string_view tail)
{
    if (!growing_ || token == 0 || growing_->token != token || growing_->name != name)
        return false;
    CheckRepresentable(name, tail);
    // A separator may also form where the tail meets the value.
    if (!growing_->value.empty() && !tail.empty()) {
        const char16_t joint[] = {growing_->value.back(), tail.front()};
        CheckRepresentable(name, std::u16string_view(joint, 2));
    }
    growing_->value.append(tail);
    // Written last: it now stands behind every other entry.
    growing_->at = text_.size();
    return true;
}

std::optional<FoundProperty> PropsText::Find(std::u16string_view name) const
{
    SettleFor(name);
    if (name.find(kEquals) != npos || (!index_ && text_.size() < kIndexedFrom))
        return FindProperty(text_, name);
    const Index& index = Indexed();
    const auto it = index.opens.find(LowerCase(name));
    if (it == index.opens.end())
        return std::nullopt;
    // As FindProperty: the first entry of the name; its value ends at the first "^>" from
    // the letter on.
    const std::size_t p = Index::LetterAt(it->first, it->second.front());
    const std::size_t close = text_.find(kClose, p);
    if (close == npos)
        return std::nullopt;
    return FoundProperty{text_[p], close > p ? text_.substr(p + 1, close - p - 1) : std::u16string()};
}

bool PropsText::Remove(std::u16string_view name)
{
    if (HoldsSeparator(name))
        return false;
    SettleFor(name);
    if (!index_ && !growing_ && text_.size() < kIndexedFrom)
        return RemoveProperty(text_, name);
    // An entry named exactly `name` is an entry of its folded name: without one there is
    // nothing to look for.
    Index& index = Indexed();
    const auto it = index.opens.find(LowerCase(name));
    if (it == index.opens.end())
        return false;
    if (!index.wellFormed) {
        if (!RemoveProperty(text_, name))
            return false;
        index_.reset();
        return true;
    }
    // RemoveProperty's first exact match is the first entry of the folded name whose name is
    // exactly `name`; the entries behind it move up by its length.
    Positions& opens = it->second;
    for (std::size_t k = 0; k < opens.size(); ++k) {
        const std::size_t open = opens[k];
        if (text_.compare(open + kOpen.size(), name.size(), name) != 0)
            continue;
        const std::size_t close = text_.find(kClose, Index::LetterAt(it->first, open));
        if (close == npos)
            return false;
        const std::size_t length = close + kClose.size() - open;
        text_.erase(open, length);
        if (growing_ && open < growing_->at)
            growing_->at -= length;
        auto slot = std::lower_bound(index.order.begin(), index.order.end(), open,
                                     [](const Index::Slot& s, std::size_t at) { return s.open < at; });
        slot = index.order.erase(slot);
        for (; slot != index.order.end(); ++slot) {
            Positions& same = slot->name->second;
            *std::lower_bound(same.begin(), same.end(), slot->open) -= length;
            slot->open -= length;
        }
        opens.erase(k);
        if (opens.empty())
            index.opens.erase(it);
        return true;
    }
    return false;
}

void PropsText::Write(std::u16string_view name, char16_t letter, std::u16string_view value)
{
    CheckRepresentable(name, value);
    SettleFor(name);
    if (!index_ && !growing_ && text_.size() < kIndexedFrom) {
        WriteProperty(text_, name, letter, value);
        return;
    }
    Remove(name);
    const std::size_t open = text_.size();
    text_.append(kOpen).append(name).append(kEquals);
    text_.push_back(letter);
    text_.append(value).append(kClose);
    // The appended entry is the last of its name; it is one entry of the index, as it holds
    // no separator, and keeps a well-formed text well formed, unless an earlier "^<" was
    // waiting for a "^=".
    if (index_ && !index_->dangling) {
        auto& entry = *index_->opens.try_emplace(LowerCase(name)).first;
        entry.second.push_back(open);
        if (index_->wellFormed)
            index_->order.push_back({open, &entry});
    } else {
        index_.reset();
    }
}

void PropsText::RemoveAll()
{
    // The entry kept apart is never a reserved one: it goes with the others.
    growing_.reset();
    RemoveAllProperties(text_);
    index_.reset();
}

} // namespace KELvo::ConfigStore
