#include "Components/MediaServer/sipstack/rewrite.h"

#include <cctype>
#include <cstdint>
#include <new>
#include <vector>

#include "Components/MediaServer/Heapling/Heapling.h"

namespace sip {

namespace {

// Rules live entirely in blocks of the service allocator.
template <class T>
struct lf_allocator {
    using value_type = T;
    lf_allocator() noexcept = default;
    template <class U>
    lf_allocator(const lf_allocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t count)
    {
        if (void* block = lf_malloc(count * sizeof(T))) {
            return static_cast<T*>(block);
        }
        throw std::bad_alloc();
    }
    void deallocate(T* block, std::size_t) noexcept { lf_free(block); }
    template <class U>
    bool operator==(const lf_allocator<U>&) const noexcept
    {
        return true;
    }
};

using lf_string = std::basic_string<char, std::char_traits<char>, lf_allocator<char>>;
template <class T>
using lf_vector = std::vector<T, lf_allocator<T>>;

// A replacement item: a character (0-255) or a reference to group (item - group_base).
constexpr std::uint16_t group_base = 256;
// The final group takes the rest of the number.
constexpr std::uint32_t rest_of_number = 256;

constexpr std::uint32_t exact_digit_weight = 0x10001;
constexpr std::uint32_t any_digit_weight = 0x10000;

// Reads a rule's text a character at a time, skipping white space and folding letters.
class rule_reader {
public:
    explicit rule_reader(std::string_view text) noexcept : text_(text) {}

    // The next character, or -1 at the end.
    int next() noexcept
    {
        while (position_ < text_.size()) {
            unsigned char c = static_cast<unsigned char>(text_[position_++]);
            if (!std::isspace(c)) {
                return std::tolower(c);
            }
        }
        return -1;
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

bool is_digit(int c) noexcept
{
    return c >= '0' && c <= '9';
}

// The string order the table compares bounds and numbers by: byte by byte, a prefix first.
bool less(std::string_view a, std::string_view b) noexcept
{
    return a.compare(b) < 0;
}

} // namespace

struct number_rewrite_table::rule {
    lf_string lower;
    lf_string upper;
    std::uint32_t weight = 0;
    rule* children[10] = {};
    lf_vector<std::uint16_t> replacement;
    lf_vector<std::uint32_t> group_starts;
    lf_vector<std::uint32_t> group_lengths;
    // Used only while a tree is being freed.
    rule* link = nullptr;

    std::size_t key_length() const noexcept { return lower.size() + upper.size(); }
    char key_digit(std::size_t depth) const noexcept
    {
        return depth < lower.size() ? lower[depth] : upper[depth - lower.size()];
    }
    bool matches(std::string_view number) const noexcept
    {
        return !less(number, std::string_view(lower)) && !less(std::string_view(upper), number.substr(0, upper.size()));
    }

    static rule* make() noexcept
    {
        void* block = lf_malloc(sizeof(rule));
        return block == nullptr ? nullptr : ::new (block) rule();
    }
    static void destroy(rule* node) noexcept
    {
        node->~rule();
        lf_free(node);
    }
};

number_rewrite_table::~number_rewrite_table()
{
    free(root_);
}

void number_rewrite_table::free(rule* node) noexcept
{
    // Without recursion, so a long path of nested rules cannot exhaust the stack: the nodes
    // waiting to be deleted form a list through their link field.
    rule* pending = node;
    if (pending != nullptr) {
        pending->link = nullptr;
    }
    while (pending != nullptr) {
        rule* next = pending;
        pending = next->link;
        for (rule* child : next->children) {
            if (child != nullptr) {
                child->link = pending;
                pending = child;
            }
        }
        rule::destroy(next);
    }
}

void number_rewrite_table::parse(std::string_view rules)
{
    free(root_);
    root_ = nullptr;
    std::size_t position = 0;
    while (position <= rules.size()) {
        std::size_t hash = rules.find('#', position);
        if (hash == std::string_view::npos) {
            break;
        }
        std::size_t bang = rules.find('!', hash + 1);
        std::size_t end = bang == std::string_view::npos ? rules.size() : bang;
        if (rule* made = parse_rule(rules.substr(position, hash - position), rules.substr(hash + 1, end - hash - 1))) {
            insert(made);
        }
        if (bang == std::string_view::npos) {
            break;
        }
        position = bang + 1;
    }
}

number_rewrite_table::rule* number_rewrite_table::parse_rule(std::string_view pattern, std::string_view replacement)
{
    rule* made = rule::make();
    if (made == nullptr) {
        return nullptr;
    }
    try {
        std::uint32_t position = 0;
        // Groups in the order opened; open ones are those not yet given a length.
        lf_vector<bool> open;
        bool valid = true;
        rule_reader reader(pattern);
        for (int c = reader.next(); c != -1 && valid; c = reader.next()) {
            if (is_digit(c)) {
                made->lower += static_cast<char>(c);
                made->upper += static_cast<char>(c);
                made->weight += exact_digit_weight;
                ++position;
            } else if (c == '[') {
                int low = reader.next();
                int dash = reader.next();
                int high = reader.next();
                int close = reader.next();
                if (!is_digit(low) || dash != '-' || !is_digit(high) || close != ']') {
                    valid = false;
                    break;
                }
                if (low > high) {
                    std::swap(low, high);
                }
                made->lower += static_cast<char>(low);
                made->upper += static_cast<char>(high);
                made->weight += low == high ? exact_digit_weight : any_digit_weight;
                ++position;
            } else if (c == 'x') {
                made->lower += '0';
                made->upper += '9';
                made->weight += any_digit_weight;
                ++position;
            } else if (c == '(') {
                made->group_starts.push_back(position);
                made->group_lengths.push_back(0);
                open.push_back(true);
            } else if (c == ')') {
                // Closes the earliest group still open, not the innermost one.
                std::size_t group = 0;
                while (group < open.size() && !open[group]) {
                    ++group;
                }
                if (group == open.size()) {
                    valid = false;
                    break;
                }
                made->group_lengths[group] = position - made->group_starts[group];
                open[group] = false;
            } else {
                valid = false;
            }
        }
        if (valid) {
            for (std::size_t group = 0; group < open.size(); ++group) {
                if (open[group]) {
                    made->group_lengths[group] = position - made->group_starts[group];
                }
            }
            std::size_t groups = made->group_starts.size();
            made->group_starts.push_back(position);
            made->group_lengths.push_back(rest_of_number);

            rule_reader replacement_reader(replacement);
            for (int c = replacement_reader.next(); c != -1 && valid; c = replacement_reader.next()) {
                if (c != '\\') {
                    made->replacement.push_back(static_cast<std::uint16_t>(c));
                    continue;
                }
                int what = replacement_reader.next();
                if (is_digit(what) && static_cast<std::size_t>(what - '0') < groups) {
                    made->replacement.push_back(static_cast<std::uint16_t>(group_base + (what - '0')));
                } else if (what == '$') {
                    made->replacement.push_back(static_cast<std::uint16_t>(group_base + groups));
                } else {
                    valid = false;
                }
            }
        }
        if (!valid) {
            rule::destroy(made);
            return nullptr;
        }
        return made;
    } catch (const std::bad_alloc&) {
        rule::destroy(made);
        return nullptr;
    }
}

void number_rewrite_table::insert(rule* carried) noexcept
{
    rule** slot = &root_;
    std::size_t depth = 0;
    while (rule* held = *slot) {
        if (held->lower == carried->lower && held->upper == carried->upper) {
            // The later entry wins; the subtree below the slot stays where it is.
            std::copy(std::begin(held->children), std::end(held->children), carried->children);
            std::fill(std::begin(held->children), std::end(held->children), nullptr);
            *slot = carried;
            rule::destroy(held);
            return;
        }
        // A rule whose whole key is the path to this slot cannot go deeper, so it is the one
        // that stays; otherwise the greater upper bound stays nearer the root.
        bool carried_stays;
        if (carried->key_length() == depth) {
            carried_stays = true;
        } else if (held->key_length() == depth) {
            carried_stays = false;
        } else {
            carried_stays = less(std::string_view(held->upper), std::string_view(carried->upper));
        }
        if (carried_stays) {
            std::copy(std::begin(held->children), std::end(held->children), carried->children);
            std::fill(std::begin(held->children), std::end(held->children), nullptr);
            *slot = carried;
            carried = held;
        }
        slot = &(*slot)->children[carried->key_digit(depth) - '0'];
        ++depth;
    }
    *slot = carried;
}

std::string number_rewrite_table::rewrite(std::string_view number) const
{
    // Every rule is visited, in the order of the digits below each node. A rule's place in
    // the tree follows its bounds, not the numbers it matches (a range rule can sit below
    // a digit smaller than the number's), so no branch can be passed over unseen.
    const rule* best = nullptr;
    std::vector<const rule*> pending;
    if (root_ != nullptr) {
        pending.push_back(root_);
    }
    while (!pending.empty()) {
        const rule* node = pending.back();
        pending.pop_back();
        // Among equal weights the rule found last wins.
        if (node->matches(number) && (best == nullptr || node->weight >= best->weight)) {
            best = node;
        }
        for (std::size_t digit = 10; digit-- > 0;) {
            if (node->children[digit] != nullptr) {
                pending.push_back(node->children[digit]);
            }
        }
    }
    return best == nullptr ? std::string(number) : apply(*best, number);
}

std::string number_rewrite_table::apply(const rule& chosen, std::string_view number)
{
    std::string result;
    for (std::uint16_t item : chosen.replacement) {
        if (item < group_base) {
            result += static_cast<char>(item);
            continue;
        }
        std::size_t group = item - group_base;
        std::size_t start = chosen.group_starts[group];
        if (start < number.size()) {
            result += number.substr(start, chosen.group_lengths[group]);
        }
    }
    return result;
}

} // namespace sip
