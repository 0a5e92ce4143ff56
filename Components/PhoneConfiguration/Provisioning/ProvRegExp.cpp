#include "Components/PhoneConfiguration/Provisioning/ProvRegExp.h"

#include <bitset>
#include <map>
#include <mutex>

namespace KELvo {

struct CProvRegExp::Inst {
    enum Op { Char, Any, Set, Split, Jmp, Save, Bol, Eol, Match } op;
    unsigned char c = 0;
    std::bitset<256> set;
    int x = 0, y = 0; // Split: preferred x, then y; Jmp: x; Save: slot x
};

namespace {

using Inst = CProvRegExp::Inst;

// A piece of program with its own instructions; jumps are relative to its start until it
// is placed.
struct Frag {
    std::vector<Inst> code;
};

void Append(Frag& to, const Frag& from)
{
    const int base = static_cast<int>(to.code.size());
    for (Inst i : from.code) {
        if (i.op == Inst::Split || i.op == Inst::Jmp) {
            i.x += base;
            i.y += base;
        }
        to.code.push_back(i);
    }
}

std::bitset<256> Range(unsigned char lo, unsigned char hi)
{
    std::bitset<256> s;
    for (int c = lo; c <= hi; ++c) s.set(static_cast<std::size_t>(c));
    return s;
}

} // namespace

class RegExpCompiler {
public:
    explicit RegExpCompiler(std::string_view p) : m_p(p) {}

    bool Run(CProvRegExp& out)
    {
        Frag f;
        if (!Alternation(f) || m_i != m_p.size()) return false;
        // Slot 0/1 hold the whole match; brace groups follow.
        Frag prog;
        prog.code.push_back({Inst::Save, 0, {}, 0, 0});
        Append(prog, f);
        prog.code.push_back({Inst::Save, 0, {}, 1, 0});
        prog.code.push_back({Inst::Match, 0, {}, 0, 0});
        out.m_program = std::move(prog.code);
        out.m_groups = m_groups;
        return true;
    }

private:
    bool Alternation(Frag& out)
    {
        Frag left;
        if (!Sequence(left)) return false;
        if (m_i < m_p.size() && m_p[m_i] == '|') {
            ++m_i;
            Frag right;
            if (!Alternation(right)) return false;
            // split L1 L2; L1: left; jmp end; L2: right
            const int n = static_cast<int>(left.code.size());
            out.code.push_back({Inst::Split, 0, {}, 1, n + 2});
            Frag shifted;
            Append(shifted, left);
            for (auto& i : shifted.code)
                if (i.op == Inst::Split || i.op == Inst::Jmp) { i.x += 1; i.y += 1; }
            out.code.insert(out.code.end(), shifted.code.begin(), shifted.code.end());
            const int end = n + 2 + static_cast<int>(right.code.size());
            out.code.push_back({Inst::Jmp, 0, {}, end, 0});
            const int base = static_cast<int>(out.code.size());
            for (Inst i : right.code) {
                if (i.op == Inst::Split || i.op == Inst::Jmp) { i.x += base; i.y += base; }
                out.code.push_back(i);
            }
            return true;
        }
        out = std::move(left);
        return true;
    }

    bool Sequence(Frag& out)
    {
        while (m_i < m_p.size() && m_p[m_i] != '|' && m_p[m_i] != ')' && m_p[m_i] != '}') {
            Frag atom;
            if (!Atom(atom)) return false;
            if (m_i < m_p.size() && (m_p[m_i] == '*' || m_p[m_i] == '+' || m_p[m_i] == '?')) {
                const char q = m_p[m_i++];
                bool lazy = false;
                if (m_i < m_p.size() && m_p[m_i] == '?') { lazy = true; ++m_i; }
                Repeat(atom, q, lazy);
            }
            const int base = static_cast<int>(out.code.size());
            for (Inst i : atom.code) {
                if (i.op == Inst::Split || i.op == Inst::Jmp) { i.x += base; i.y += base; }
                out.code.push_back(i);
            }
        }
        return true;
    }

    static void Repeat(Frag& atom, char q, bool lazy)
    {
        const int n = static_cast<int>(atom.code.size());
        Frag r;
        auto split = [lazy](int take, int skip) {
            return lazy ? Inst{Inst::Split, 0, {}, skip, take} : Inst{Inst::Split, 0, {}, take, skip};
        };
        auto place = [&r](const Frag& f, int base) {
            for (Inst i : f.code) {
                if (i.op == Inst::Split || i.op == Inst::Jmp) { i.x += base; i.y += base; }
                r.code.push_back(i);
            }
        };
        if (q == '*') {
            // L0: split L1 L3; L1: atom; L2: jmp L0; L3:
            r.code.push_back(split(1, n + 2));
            place(atom, 1);
            r.code.push_back({Inst::Jmp, 0, {}, 0, 0});
        } else if (q == '+') {
            // L0: atom; split L0 L2
            place(atom, 0);
            r.code.push_back(split(0, n + 1));
        } else {
            r.code.push_back(split(1, n + 1));
            place(atom, 1);
        }
        atom = std::move(r);
    }

    bool Atom(Frag& out)
    {
        const char c = m_p[m_i++];
        switch (c) {
        case '(':
        case '{': {
            const bool capture = c == '{';
            const std::size_t group = capture ? ++m_groups : 0;
            Frag inner;
            if (!Alternation(inner)) return false;
            if (m_i >= m_p.size() || m_p[m_i] != (capture ? '}' : ')')) return false;
            ++m_i;
            if (capture) out.code.push_back({Inst::Save, 0, {}, static_cast<int>(2 * group), 0});
            const int base = static_cast<int>(out.code.size());
            for (Inst i : inner.code) {
                if (i.op == Inst::Split || i.op == Inst::Jmp) { i.x += base; i.y += base; }
                out.code.push_back(i);
            }
            if (capture) out.code.push_back({Inst::Save, 0, {}, static_cast<int>(2 * group + 1), 0});
            return true;
        }
        case '*': case '+': case '?': case ')': case '}':
            return false;
        case '.':
            out.code.push_back({Inst::Any, 0, {}, 0, 0});
            return true;
        case '^':
            out.code.push_back({Inst::Bol, 0, {}, 0, 0});
            return true;
        case '$':
            out.code.push_back({Inst::Eol, 0, {}, 0, 0});
            return true;
        case '[':
            return Class(out);
        case '\\':
            return Escape(out);
        default:
            out.code.push_back({Inst::Char, static_cast<unsigned char>(c), {}, 0, 0});
            return true;
        }
    }

    // The backslash classes; any other escaped character stands for itself.
    static bool EscapeSet(char e, std::bitset<256>& s)
    {
        switch (e) {
        case 'd': s = Range('0', '9'); return true;
        case 'h': s = Range('0', '9') | Range('a', 'f') | Range('A', 'F'); return true;
        case 'a': s = Range('0', '9') | Range('a', 'z') | Range('A', 'Z'); return true;
        case 'c': s = Range('a', 'z') | Range('A', 'Z'); return true;
        case 'b': s.reset(); s.set(' '); s.set('\t'); return true;
        case 'n': s.reset(); s.set('\n'); return true;
        default: return false;
        }
    }

    bool Escape(Frag& out)
    {
        if (m_i >= m_p.size()) return false;
        const char e = m_p[m_i++];
        std::bitset<256> s;
        if (EscapeSet(e, s)) {
            Inst i{Inst::Set, 0, s, 0, 0};
            out.code.push_back(i);
        } else {
            out.code.push_back({Inst::Char, static_cast<unsigned char>(e), {}, 0, 0});
        }
        return true;
    }

    bool Class(Frag& out)
    {
        std::bitset<256> s;
        bool negate = false;
        if (m_i < m_p.size() && m_p[m_i] == '^') { negate = true; ++m_i; }
        bool any = false;
        while (m_i < m_p.size() && m_p[m_i] != ']') {
            unsigned char lo = static_cast<unsigned char>(m_p[m_i++]);
            if (lo == '\\') {
                if (m_i >= m_p.size()) return false;
                const char e = m_p[m_i++];
                std::bitset<256> es;
                if (EscapeSet(e, es)) { s |= es; any = true; continue; }
                lo = static_cast<unsigned char>(e);
            }
            unsigned char hi = lo;
            if (m_i + 1 < m_p.size() && m_p[m_i] == '-' && m_p[m_i + 1] != ']') {
                hi = static_cast<unsigned char>(m_p[m_i + 1]);
                m_i += 2;
                if (hi == '\\') {
                    if (m_i >= m_p.size()) return false;
                    hi = static_cast<unsigned char>(m_p[m_i++]);
                }
                if (hi < lo) return false;
            }
            s |= Range(lo, hi);
            any = true;
        }
        if (m_i >= m_p.size() || !any) return false;
        ++m_i;
        if (negate) s.flip();
        out.code.push_back({Inst::Set, 0, s, 0, 0});
        return true;
    }

    std::string_view m_p;
    std::size_t m_i = 0;
    std::size_t m_groups = 0;
};

std::shared_ptr<const CProvRegExp> CProvRegExp::Compile(std::string_view pattern)
{
    auto re = std::make_shared<CProvRegExp>();
    RegExpCompiler compiler(pattern);
    if (!compiler.Run(*re)) return nullptr;
    return re;
}

std::shared_ptr<const CProvRegExp> CProvRegExp::Cached(const std::string& pattern)
{
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const CProvRegExp>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(pattern);
    if (it != cache.end()) return it->second;
    auto re = Compile(pattern);
    cache.emplace(pattern, re);
    return re;
}

namespace {

struct Thread {
    int pc;
    std::shared_ptr<std::vector<int>> slots;
};

// Adds the thread and everything reachable from it without reading a character, in
// priority order; each instruction is taken once per position.
void AddThread(const std::vector<Inst>& prog, std::vector<Thread>& list, std::vector<std::size_t>& seen, std::size_t gen,
               int pc, std::shared_ptr<std::vector<int>> slots, std::size_t pos, std::size_t size)
{
    // An explicit stack keeps deep programs from exhausting the call stack.
    std::vector<std::pair<int, std::shared_ptr<std::vector<int>>>> stack{{pc, std::move(slots)}};
    while (!stack.empty()) {
        auto [at, sl] = std::move(stack.back());
        stack.pop_back();
        if (seen[static_cast<std::size_t>(at)] == gen) continue;
        seen[static_cast<std::size_t>(at)] = gen;
        const Inst& i = prog[static_cast<std::size_t>(at)];
        switch (i.op) {
        case Inst::Jmp: stack.push_back({i.x, sl}); break;
        case Inst::Split:
            stack.push_back({i.y, sl});
            stack.push_back({i.x, sl});
            break;
        case Inst::Save: {
            auto copy = std::make_shared<std::vector<int>>(*sl);
            (*copy)[static_cast<std::size_t>(i.x)] = static_cast<int>(pos);
            stack.push_back({at + 1, std::move(copy)});
            break;
        }
        case Inst::Bol:
            if (pos == 0) stack.push_back({at + 1, sl});
            break;
        case Inst::Eol:
            if (pos == size) stack.push_back({at + 1, sl});
            break;
        default: list.push_back({at, sl}); break;
        }
    }
}

} // namespace

std::optional<CProvRegExp::Match> CProvRegExp::Search(std::string_view text) const
{
    const std::size_t nslots = 2 * (m_groups + 1);
    std::vector<std::size_t> seen(m_program.size(), 0);
    std::size_t gen = 0;
    std::vector<Thread> current, next;
    std::shared_ptr<std::vector<int>> matched;
    for (std::size_t pos = 0;; ++pos) {
        // A new start at this position ranks below every thread begun earlier.
        if (!matched) {
            ++gen;
            std::vector<Thread> added;
            // Threads already in the list keep their marks for this generation.
            for (const Thread& t : current) seen[static_cast<std::size_t>(t.pc)] = gen;
            AddThread(m_program, added, seen, gen, 0, std::make_shared<std::vector<int>>(nslots, -1), pos, text.size());
            current.insert(current.end(), added.begin(), added.end());
        }
        if (current.empty()) break;
        ++gen;
        next.clear();
        for (const Thread& t : current) {
            const Inst& i = m_program[static_cast<std::size_t>(t.pc)];
            if (i.op == Inst::Match) {
                matched = t.slots;
                break; // lower-priority threads are cut off
            }
            if (pos >= text.size()) continue;
            const unsigned char ch = static_cast<unsigned char>(text[pos]);
            const bool ok = i.op == Inst::Any || (i.op == Inst::Char && i.c == ch) || (i.op == Inst::Set && i.set.test(ch));
            if (ok) AddThread(m_program, next, seen, gen, t.pc + 1, t.slots, pos + 1, text.size());
        }
        if (pos >= text.size()) break;
        std::swap(current, next);
    }
    if (!matched) return std::nullopt;
    Match m;
    for (std::size_t g = 1; g <= m_groups; ++g) {
        const int b = (*matched)[2 * g], e = (*matched)[2 * g + 1];
        if (b >= 0 && e >= b)
            m.groups.emplace_back(std::string(text.substr(static_cast<std::size_t>(b), static_cast<std::size_t>(e - b))));
        else
            m.groups.emplace_back(std::nullopt);
    }
    return m;
}

} // namespace KELvo
