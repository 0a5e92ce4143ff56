#include "Components/ModuleCensus/tests/VersionTree.h"

#include <fstream>

namespace CensusTest {

namespace {

void Put16(Bytes& b, std::uint16_t v)
{
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}
void Pad4(Bytes& b)
{
    while (b.size() % 4)
        b.push_back(0);
}

// An integer of the ELF file's width and byte order.
struct Writer {
    Bytes& b;
    bool big;
    void put(std::uint64_t v, unsigned width)
    {
        for (unsigned i = 0; i < width; ++i) {
            const unsigned shift = 8 * (big ? width - 1 - i : i);
            b.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }
    void at(std::size_t offset, std::uint64_t v, unsigned width)
    {
        for (unsigned i = 0; i < width; ++i) {
            const unsigned shift = 8 * (big ? width - 1 - i : i);
            b[offset + i] = static_cast<std::uint8_t>(v >> shift);
        }
    }
};

} // namespace

Bytes Encode(const Node& node)
{
    Bytes b;
    Put16(b, 0);
    const std::uint16_t valueLength =
        node.valueLength ? *node.valueLength : std::uint16_t(node.type == 1 ? node.value.size() / 2 : node.value.size());
    Put16(b, valueLength);
    Put16(b, node.type);
    for (const char16_t c : node.key)
        Put16(b, c);
    if (node.keyNul)
        Put16(b, 0);
    Pad4(b);
    b.insert(b.end(), node.value.begin(), node.value.end());
    for (const Node& child : node.children) {
        Pad4(b);
        const Bytes c = Encode(child);
        b.insert(b.end(), c.begin(), c.end());
    }
    const std::uint16_t length = node.length ? *node.length : std::uint16_t(b.size());
    b[0] = length & 0xFF;
    b[1] = length >> 8;
    return b;
}

Bytes Text(const std::u16string& text)
{
    Bytes b;
    for (const char16_t c : text)
        Put16(b, c);
    Put16(b, 0);
    return b;
}

Bytes Fixed(std::uint32_t ms, std::uint32_t ls, std::size_t size, std::uint32_t signature)
{
    Bytes b(size, 0);
    const std::uint32_t words[] = {signature, 0x10000, ms, ls, ms, ls};
    for (std::size_t i = 0; i < 6 && 4 * i + 4 <= size; ++i)
        for (int k = 0; k < 4; ++k)
            b[4 * i + k] = static_cast<std::uint8_t>(words[i] >> (8 * k));
    return b;
}

Node StringNode(const std::u16string& key, const std::u16string& value) { return MakeNode(key, 1, Text(value)); }

Node Tree(const std::vector<std::vector<std::pair<std::u16string, std::u16string>>>& tables, Bytes fixed)
{
    Node info = MakeNode(u"StringFileInfo", 1, {});
    const char16_t* ids[] = {u"040904B0", u"040704B0", u"040C04B0"};
    for (std::size_t t = 0; t < tables.size(); ++t) {
        Node table = MakeNode(ids[t % 3], 1, {});
        for (const auto& [key, value] : tables[t])
            table.children.push_back(StringNode(key, value));
        info.children.push_back(table);
    }
    Node translation = MakeNode(u"Translation", 0, Bytes{0x09, 0x04, 0xB0, 0x04});
    Node vars = MakeNode(u"VarFileInfo", 1, {}, {translation});
    return MakeNode(u"VS_VERSION_INFO", 0, fixed.empty() ? Fixed(0x00040000, 0x027C0000) : fixed, {info, vars});
}

Bytes Elf(const Bytes& descriptor, const ElfShape& shape)
{
    const bool w = shape.wide;
    Bytes b;
    Writer out{b, shape.bigEndian};
    const unsigned addr = w ? 8 : 4;
    const std::size_t ehsize = w ? 64 : 52, phentsize = w ? 56 : 32, shentsize = w ? 64 : 40;
    b = {0x7F, 'E', 'L', 'F', std::uint8_t(w ? 2 : 1), std::uint8_t(shape.bigEndian ? 2 : 1), 1, 0};
    b.resize(16, 0);
    out.put(3, 2);                 // e_type: shared object
    out.put(shape.bigEndian ? 8 : 62, 2);
    out.put(1, 4);
    out.put(0, addr);              // e_entry
    const std::size_t phoffAt = b.size();
    out.put(0, addr);              // e_phoff
    const std::size_t shoffAt = b.size();
    out.put(0, addr);              // e_shoff
    out.put(0, 4);                 // e_flags
    out.put(ehsize, 2);
    out.put(phentsize, 2);
    out.put(shape.segment ? 1 : 0, 2);
    out.put(shentsize, 2);
    out.put(shape.section ? 3 : 0, 2);
    out.put(shape.section ? 2 : 0, 2);
    // The note.
    Pad4(b);
    const std::size_t noteAt = b.size();
    out.put(shape.owner.size() + 1, 4);
    out.put(descriptor.size(), 4);
    out.put(1, 4);
    b.insert(b.end(), shape.owner.begin(), shape.owner.end());
    b.push_back(0);
    Pad4(b);
    b.insert(b.end(), descriptor.begin(), descriptor.end());
    Pad4(b);
    const std::size_t noteSize = b.size() - noteAt - shape.sectionShrink;
    const std::string names = std::string("\0.note.kelvo.version\0.shstrtab\0", 31);
    const std::size_t namesAt = b.size();
    b.insert(b.end(), names.begin(), names.end());
    while (b.size() % 8)
        b.push_back(0);
    if (shape.segment) {
        out.at(phoffAt, b.size(), addr);
        out.put(4, 4); // PT_NOTE
        if (w) out.put(4, 4);  // p_flags
        out.put(noteAt, addr); // p_offset
        out.put(0, addr);      // p_vaddr
        out.put(0, addr);      // p_paddr
        out.put(noteSize, addr);
        out.put(noteSize, addr);
        if (!w) out.put(4, 4);
        out.put(4, addr);      // p_align
    }
    if (shape.section) {
        out.at(shoffAt, b.size(), addr);
        auto section = [&](std::uint32_t name, std::uint32_t type, std::size_t offset, std::size_t size) {
            out.put(name, 4);
            out.put(type, 4);
            out.put(type == 7 ? 2 : 0, addr); // flags: allocated for the note
            out.put(0, addr);
            out.put(offset, addr);
            out.put(size, addr);
            out.put(0, 4);
            out.put(0, 4);
            out.put(type == 7 ? 4 : 1, addr);
            out.put(0, addr);
        };
        section(0, 0, 0, 0);
        section(1, 7, noteAt, noteSize); // SHT_NOTE
        section(21, 3, namesAt, names.size());
    }
    return b;
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace CensusTest
