/*
 * Finds the version note inside an ELF image and reads the tree in its descriptor in place. A file
 * is mapped first, while an image or a bare tree stays in the caller's memory; images go through
 * the section table and then the note segments, and all of them end in one check of the root node,
 * which also fills the fixed numbers. String lookups walk the same bytes again, parsing nodes as
 * they go. Nodes are bare pointers into the mapping or the caller's buffer, so they are worthless
 * once that is gone.
 */
#include "Components/ModuleCensus/VersionResource.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KELvo::Census {

namespace {

constexpr std::uint32_t kFixedSignature = 0xFEEF04BDu;
constexpr std::size_t kFixedSize = 52;
constexpr char kNoteSection[] = ".note.kelvo.version";
// Compared together with its NUL, so the name size in the note must be 6.
constexpr char kNoteOwner[] = "KELVO";
constexpr std::uint32_t kNoteType = 1;

// Rounds up to a multiple of 4: 38 gives 40, and 40 stays 40.
std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t(3); }

// The tree is little-endian whatever the file's byte order; its words need not be aligned
// in the mapping.
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// The ELF container in the byte order and word size its header names.
class ElfImage {
public:
    ElfImage(const unsigned char* data, std::size_t size) : m_data(data), m_size(size) {}

    // Must return true before either search. It sets the word size and byte order that word() goes
    // by, and shows that both header tables lie in the file, so later reads of their entries need
    // no check of their own. A table with a count of 0 is not checked.
    bool readHeader()
    {
        if (m_size < EI_NIDENT || std::memcmp(m_data, ELFMAG, SELFMAG) != 0)
            return false;
        const unsigned char cls = m_data[EI_CLASS];
        const unsigned char order = m_data[EI_DATA];
        if ((cls != ELFCLASS32 && cls != ELFCLASS64) || (order != ELFDATA2LSB && order != ELFDATA2MSB))
            return false;
        m_wide = cls == ELFCLASS64;
        m_big = order == ELFDATA2MSB;
        if (m_size < (m_wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr)))
            return false;
        if (m_wide) {
            m_phoff = word(offsetof(Elf64_Ehdr, e_phoff), 8);
            m_shoff = word(offsetof(Elf64_Ehdr, e_shoff), 8);
            m_phentsize = word(offsetof(Elf64_Ehdr, e_phentsize), 2);
            m_phnum = word(offsetof(Elf64_Ehdr, e_phnum), 2);
            m_shentsize = word(offsetof(Elf64_Ehdr, e_shentsize), 2);
            m_shnum = word(offsetof(Elf64_Ehdr, e_shnum), 2);
            m_shstrndx = word(offsetof(Elf64_Ehdr, e_shstrndx), 2);
        } else {
            m_phoff = word(offsetof(Elf32_Ehdr, e_phoff), 4);
            m_shoff = word(offsetof(Elf32_Ehdr, e_shoff), 4);
            m_phentsize = word(offsetof(Elf32_Ehdr, e_phentsize), 2);
            m_phnum = word(offsetof(Elf32_Ehdr, e_phnum), 2);
            m_shentsize = word(offsetof(Elf32_Ehdr, e_shentsize), 2);
            m_shnum = word(offsetof(Elf32_Ehdr, e_shnum), 2);
            m_shstrndx = word(offsetof(Elf32_Ehdr, e_shstrndx), 2);
        }
        // The tables the header names must lie in the file.
        if (m_shnum != 0 && (m_shentsize < (m_wide ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr)) ||
                             !fits(m_shoff, std::uint64_t(m_shnum) * m_shentsize)))
            return false;
        if (m_phnum != 0 && (m_phentsize < (m_wide ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr)) ||
                             !fits(m_phoff, std::uint64_t(m_phnum) * m_phentsize)))
            return false;
        return true;
    }

    // 0 found, 1 not there, -1 broken (a note or section past its bounds).
    int findInSections(const unsigned char*& desc, std::size_t& descSize) const
    {
        // Without a section table or a valid index of its name table no section can be told by
        // name. That counts as not there, so the segments still get their turn.
        if (m_shnum == 0 || m_shstrndx >= m_shnum)
            return 1;
        std::uint64_t namesType = 0, namesOffset = 0, namesSize = 0;
        if (!section(m_shstrndx, nullptr, &namesType, &namesOffset, &namesSize, nullptr))
            return -1;
        // Names without bytes in the file name nothing.
        if (namesType == SHT_NOBITS)
            return 1;
        for (std::uint64_t i = 0; i < m_shnum; ++i) {
            std::uint64_t name = 0, type = 0, offset = 0, size = 0, align = 0;
            if (!section(i, &name, &type, &offset, &size, &align))
                return -1;
            if (type != SHT_NOTE || name >= namesSize)
                continue;
            const char* text = reinterpret_cast<const char*>(m_data + namesOffset + name);
            // strnlen stops at the end of the name table if no NUL comes first. Asking for exactly
            // 19 characters keeps a longer name with the same start from matching, and keeps
            // memcmp within the table.
            const std::size_t room = namesSize - name;
            if (strnlen(text, room) != sizeof(kNoteSection) - 1 || std::memcmp(text, kNoteSection, sizeof(kNoteSection) - 1) != 0)
                continue;
            // The first note section of this name decides; a second one is not looked at.
            return findNote(offset, size, align, desc, descSize);
        }
        return 1;
    }

    // The way in when the section search gives 1, as for a file without a section table. Note
    // segments are tried in table order, and the first that holds the note or is broken settles
    // the result.
    int findInSegments(const unsigned char*& desc, std::size_t& descSize) const
    {
        for (std::uint64_t i = 0; i < m_phnum; ++i) {
            const std::uint64_t at = m_phoff + i * m_phentsize;
            std::uint64_t type, offset, size, align;
            if (m_wide) {
                type = word(at + offsetof(Elf64_Phdr, p_type), 4);
                offset = word(at + offsetof(Elf64_Phdr, p_offset), 8);
                size = word(at + offsetof(Elf64_Phdr, p_filesz), 8);
                align = word(at + offsetof(Elf64_Phdr, p_align), 8);
            } else {
                type = word(at + offsetof(Elf32_Phdr, p_type), 4);
                offset = word(at + offsetof(Elf32_Phdr, p_offset), 4);
                size = word(at + offsetof(Elf32_Phdr, p_filesz), 4);
                align = word(at + offsetof(Elf32_Phdr, p_align), 4);
            }
            if (type != PT_NOTE)
                continue;
            const int found = findNote(offset, size, align, desc, descSize);
            if (found != 1)
                return found;
        }
        return 1;
    }

private:
    // Subtracts rather than adds, so a huge offset or length cannot wrap around. With 100 bytes in
    // the file, offset 90 and length 20 fail because 20 is more than 10.
    bool fits(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= m_size && length <= m_size - offset;
    }

    // Gathers the bytes from the most significant down, whichever end that is: 34 12 in a
    // little-endian file is read as 12, then 34, and gives 0x1234. There is no bounds check here,
    // so the caller must have shown that the bytes exist.
    std::uint64_t word(std::uint64_t at, unsigned width) const
    {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i) {
            const unsigned char b = m_data[at + (m_big ? i : width - 1 - i)];
            v = (v << 8) | b;
        }
        return v;
    }

    bool section(std::uint64_t index, std::uint64_t* name, std::uint64_t* type, std::uint64_t* offset,
                 std::uint64_t* size, std::uint64_t* align) const
    {
        const std::uint64_t at = m_shoff + index * m_shentsize;
        std::uint64_t n, t, o, s, a;
        if (m_wide) {
            n = word(at + offsetof(Elf64_Shdr, sh_name), 4);
            t = word(at + offsetof(Elf64_Shdr, sh_type), 4);
            o = word(at + offsetof(Elf64_Shdr, sh_offset), 8);
            s = word(at + offsetof(Elf64_Shdr, sh_size), 8);
            a = word(at + offsetof(Elf64_Shdr, sh_addralign), 8);
        } else {
            n = word(at + offsetof(Elf32_Shdr, sh_name), 4);
            t = word(at + offsetof(Elf32_Shdr, sh_type), 4);
            o = word(at + offsetof(Elf32_Shdr, sh_offset), 4);
            s = word(at + offsetof(Elf32_Shdr, sh_size), 4);
            a = word(at + offsetof(Elf32_Shdr, sh_addralign), 4);
        }
        // A section without bytes in the file holds nothing to read.
        if (t != SHT_NOBITS && !fits(o, s))
            return false;
        if (name) *name = n;
        if (type) *type = t;
        if (offset) *offset = o;
        if (size) *size = s;
        if (align) *align = a;
        return true;
    }

    // The KELVO note of type 1 among the notes of one section or segment.
    int findNote(std::uint64_t offset, std::uint64_t size, std::uint64_t align, const unsigned char*& desc,
                 std::size_t& descSize) const
    {
        if (!fits(offset, size))
            return -1;
        // Offsets count from the start of this block. With a name of 6 bytes the first descriptor
        // begins at 12 + 6 = 18 rounded up: at 20 with a step of 4, at 24 with a step of 8.
        const std::uint64_t step = align == 8 ? 8 : 4;
        auto up = [step](std::uint64_t n) { return (n + step - 1) / step * step; };
        std::uint64_t at = 0;
        while (at < size) {
            if (size - at < 12)
                return -1;
            const std::uint64_t nameSize = word(offset + at, 4);
            const std::uint64_t dataSize = word(offset + at + 4, 4);
            const std::uint64_t type = word(offset + at + 8, 4);
            const std::uint64_t nameAt = at + 12;
            if (nameSize > size - nameAt)
                return -1;
            const std::uint64_t dataAt = up(nameAt + nameSize);
            // Padding alone can carry dataAt past the end, so it is compared first; otherwise size
            // - dataAt would wrap around to a huge number.
            if (dataAt > size || dataSize > size - dataAt)
                return -1;
            if (type == kNoteType && nameSize == sizeof(kNoteOwner) &&
                std::memcmp(m_data + offset + nameAt, kNoteOwner, sizeof(kNoteOwner)) == 0) {
                desc = m_data + offset + dataAt;
                descSize = static_cast<std::size_t>(dataSize);
                return 0;
            }
            // The last note may lack its padding: at then passes size and the loop ends without an
            // error.
            at = up(dataAt + dataSize);
        }
        return 1;
    }

    const unsigned char* m_data;
    std::size_t m_size;
    bool m_wide = false;
    bool m_big = false;
    std::uint64_t m_phoff = 0, m_shoff = 0, m_phentsize = 0, m_phnum = 0, m_shentsize = 0, m_shnum = 0,
                  m_shstrndx = 0;
};

// Brings a looked-up name into the encoding of the tree's keys. The lead byte gives the first bits
// and the number of bytes that follow, each adding 6 bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        unsigned code = b, more = 0;
        if (b >= 0xF0) code = b & 0x07, more = 3;
        else if (b >= 0xE0) code = b & 0x0F, more = 2;
        else if (b >= 0xC0) code = b & 0x1F, more = 1;
        ++i;
        for (; more && i < text.size(); --more, ++i)
            code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The key of a parsed node, which ends in NUL within the node.
bool KeyIs(const VersionNode& node, const std::u16string& name)
{
    // The key follows the three 16-bit header words. The loop stops at the key's NUL, so a name
    // longer than the key does not read past it; the last test turns down a key that merely starts
    // with the name.
    const unsigned char* key = node.node + 6;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = Le16(key + 2 * i);
        if (c == 0 || Fold(c) != Fold(name[i]))
            return false;
    }
    return Le16(key + 2 * name.size()) == 0;
}

// Calls visit(child) for every child in order; false when one fails to parse.
template <class Visit>
bool EachChild(const VersionNode& parent, Visit visit)
{
    const std::size_t length = parent.length();
    for (std::size_t offset = parent.childOffset; offset < length;) {
        const VersionNode child = ParseVersionNode(parent.node + offset, length - offset);
        if (child.empty())
            return false;
        // A visitor that stops early still counts as success, and the children after that point
        // are not parsed.
        if (!visit(child))
            return true;
        // Padding is not part of a child's length: after a child of 30 bytes the next one starts
        // 32 bytes further on. A parsed child has at least 6 bytes, so the loop moves on.
        offset += Align4(child.length());
    }
    return true;
}

// The first child with the key wins. A child that fails to parse ahead of it ends the walk, and
// the result is then the empty node, the same as for no match.
VersionNode FindChild(const VersionNode& parent, const std::u16string& name)
{
    VersionNode found;
    EachChild(parent, [&](const VersionNode& child) {
        if (!KeyIs(child, name))
            return true;
        found = child;
        return false;
    });
    return found;
}

// Follows keys parted by backslashes, one level each: for a\b it looks for a below start, then for
// b below that. An empty path or a single backslash gives start itself, and a missing step gives
// the empty node.
VersionNode Lookup(const VersionNode& start, std::string_view path)
{
    if (!path.empty() && path.front() == '\\')
        path.remove_prefix(1);
    VersionNode node = start;
    while (!path.empty() && !node.empty()) {
        const std::size_t end = path.find('\\');
        node = FindChild(node, Utf8ToUtf16(path.substr(0, end)));
        path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
    }
    return node;
}

} // namespace

std::uint16_t VersionNode::length() const { return node ? Le16(node) : 0; }
std::uint16_t VersionNode::valueLength() const { return node ? Le16(node + 2) : 0; }
std::uint16_t VersionNode::type() const { return node ? Le16(node + 4) : 0; }

// For a root with the key VS_VERSION_INFO, 15 characters, the NUL ends at 6 + 30 + 2 = 38, so the
// value starts at 40 and, with 52 bytes, ends at 92, where the children begin. Of the children
// only the lengths are looked at here; their content is checked when they are parsed in turn.
VersionNode ParseVersionNode(const unsigned char* data, std::size_t available)
{
    if (!data || available < 6)
        return {};
    const std::size_t length = Le16(data);
    const std::size_t valueLength = Le16(data + 2);
    const unsigned type = Le16(data + 4);
    if (length < 6 || length > available || type > 1)
        return {};
    std::size_t keyEnd = 0;
    // The scan keeps to wLength, not to the bytes available, so a key without a NUL cannot borrow
    // one from the next node.
    for (std::size_t at = 6; at + 2 <= length; at += 2) {
        if (Le16(data + at) == 0) {
            keyEnd = at + 2;
            break;
        }
    }
    if (keyEnd == 0)
        return {};
    const std::size_t valueStart = Align4(keyEnd);
    // The value length counts characters for type 1 and bytes for type 0, so 8 means 16 bytes or
    // 8.
    const std::size_t valueEnd = valueStart + valueLength * (type == 1 ? 2 : 1);
    // The children must tile the node exactly; only then does every child, and the value,
    // lie inside it.
    for (std::size_t at = valueEnd; at != length;) {
        at = Align4(at);
        // Also met when the value or a child has run past the end, as at then exceeds length.
        // Padding after the last child fails here too.
        if (at + 2 > length)
            return {};
        // A length of 0 would leave at where it is, and the loop would not end.
        const std::size_t childLength = Le16(data + at);
        if (childLength == 0)
            return {};
        at += childLength;
    }
    VersionNode node;
    node.node = data;
    node.value = data + valueStart;
    // In a node without children this can lie up to 3 bytes past its length; EachChild then visits
    // nothing.
    node.childOffset = Align4(valueEnd);
    return node;
}

bool FindVersionNote(const unsigned char* image, std::size_t size, const unsigned char*& descriptor,
                     std::size_t& descriptorSize)
{
    ElfImage elf(image, size);
    if (!elf.readHeader())
        return false;
    // Only a 1 leads on to the segments. A broken section or note gives false even if a segment
    // holds a sound one.
    int found = elf.findInSections(descriptor, descriptorSize);
    if (found == 1)
        found = elf.findInSegments(descriptor, descriptorSize);
    return found == 0;
}

VersionResource::~VersionResource() { reset(); }

// m_root points into the mapping, so it is cleared along with it. Only load sets m_map, so bytes
// handed in by a caller are not unmapped.
void VersionResource::reset()
{
    if (m_map)
        ::munmap(m_map, m_mapSize);
    m_map = nullptr;
    m_mapSize = 0;
    m_root = {};
    m_fixed = {};
}

bool VersionResource::load(const std::string& path)
{
    // Done first, so that after a failure the reader is empty and fixedInfo gives zeros.
    reset();
    // Never waits on a named pipe that only looks like a module.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        return false;
    }
    void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return false;
    m_map = map;
    m_mapSize = static_cast<std::size_t>(st.st_size);
    return loadNoteOf(static_cast<const unsigned char*>(map), m_mapSize);
}

bool VersionResource::loadImage(const void* image, std::size_t size)
{
    reset();
    return loadNoteOf(static_cast<const unsigned char*>(image), size);
}

bool VersionResource::loadNoteOf(const unsigned char* image, std::size_t size)
{
    const unsigned char* desc = nullptr;
    std::size_t descSize = 0;
    return FindVersionNote(image, size, desc, descSize) && loadTreeInPlace(desc, descSize);
}

bool VersionResource::loadTree(const void* descriptor, std::size_t size)
{
    reset();
    return loadTreeInPlace(static_cast<const unsigned char*>(descriptor), size);
}

// Does not reset: under load the descriptor lies in the mapping just made, which a reset would
// remove. The members are set only once the checks have passed.
bool VersionResource::loadTreeInPlace(const unsigned char* descriptor, std::size_t size)
{
    const VersionNode root = ParseVersionNode(descriptor, size);
    if (root.empty() || root.valueLength() < kFixedSize || Le32(root.value) != kFixedSignature)
        return false;
    m_root = root;
    const unsigned char* v = root.value;
    m_fixed.signature = Le32(v);
    m_fixed.structVersion = Le32(v + 4);
    m_fixed.fileVersionMS = Le32(v + 8);
    m_fixed.fileVersionLS = Le32(v + 12);
    m_fixed.productVersionMS = Le32(v + 16);
    m_fixed.productVersionLS = Le32(v + 20);
    return true;
}

void VersionResource::stringValues(std::string_view name, std::vector<std::u16string>& out) const
{
    out.clear();
    if (m_root.empty())
        return;
    const VersionNode info = FindChild(m_root, u"StringFileInfo");
    if (info.empty())
        return;
    // The tables are gathered before any value is appended, so a broken one late in the list
    // cannot leave a partial result.
    std::vector<VersionNode> tables;
    if (!EachChild(info, [&](const VersionNode& table) {
            tables.push_back(table);
            return true;
        }))
        return;
    for (const VersionNode& table : tables) {
        // A table that lacks the name or holds it as binary is passed over, so there can be fewer
        // values than tables.
        const VersionNode value = Lookup(table, name);
        if (value.empty() || value.type() != 1)
            continue;
        std::u16string text(value.valueLength(), u'\0');
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = Le16(value.value + 2 * i);
        out.push_back(std::move(text));
    }
}

// Joins surrogate pairs before encoding: D83D DE00 becomes 0x1F600 and then the four bytes F0 9F
// 98 80.
std::string VersionText(const std::u16string& value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size() && value[i] != 0; ++i) {
        unsigned code = value[i];
        // The ++i takes the second half of the pair, so the loop does not visit it again.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < value.size() && value[i + 1] >= 0xDC00 && value[i + 1] < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (value[++i] - 0xDC00);
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

// Finds the word inside a longer one too: kelvo is found in MyKelvoTool. An empty word is found in
// any text.
bool ContainsWord(const std::u16string& text, std::string_view word)
{
    if (word.empty())
        return true;
    // Written as a sum, since text.size() - word.size() would wrap around for a text shorter than
    // the word.
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < word.size() && Fold(text[at + i]) == Fold(static_cast<char16_t>(static_cast<unsigned char>(word[i]))))
            ++i;
        if (i == word.size())
            return true;
    }
    return false;
}

} // namespace KELvo::Census
