// Hand-made version trees and the ELF files that carry them, for the reader's tests: every
// length, key and alignment can be set wrong on purpose.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace CensusTest {

using Bytes = std::vector<std::uint8_t>;

struct Node {
    std::u16string key;
    std::uint16_t type = 1;
    Bytes value;
    std::vector<Node> children;
    std::optional<std::uint16_t> valueLength; // else from the value
    std::optional<std::uint16_t> length;      // else the node's true size
    bool keyNul = true;
};

inline Node MakeNode(std::u16string key, std::uint16_t type, Bytes value, std::vector<Node> children = {})
{
    Node node;
    node.key = std::move(key);
    node.type = type;
    node.value = std::move(value);
    node.children = std::move(children);
    return node;
}

Bytes Encode(const Node& node);

// A text value with its NUL.
Bytes Text(const std::u16string& text);
// The fixed information: signature, structure version, file and product version.
Bytes Fixed(std::uint32_t ms, std::uint32_t ls, std::size_t size = 52, std::uint32_t signature = 0xFEEF04BD);

Node StringNode(const std::u16string& key, const std::u16string& value);
// VS_VERSION_INFO with the fixed information of 4.0.636.0 and one string table per entry.
Node Tree(const std::vector<std::vector<std::pair<std::u16string, std::u16string>>>& tables, Bytes fixed = {});

struct ElfShape {
    bool wide = true;
    bool bigEndian = false;
    bool section = true;      // the note in a section named .note.kelvo.version
    bool segment = false;     // the note in a PT_NOTE segment
    long sectionShrink = 0;   // bytes the note's section is made shorter than its note
    std::string owner = "KELVO";
};

Bytes Elf(const Bytes& descriptor, const ElfShape& shape = {});

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

} // namespace CensusTest
