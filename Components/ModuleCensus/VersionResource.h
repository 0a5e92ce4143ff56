// The version note of a program or module of the suite, read the way ModuleCensus and the
// banners need it: whether the file carries a usable one, its fixed version numbers, and
// the values a named string has in its string tables.
//
// The note is an ELF note (owner "KELVO", type 1, section .note.kelvo.version) whose
// descriptor is a version tree: nodes of wLength, wValueLength and wType (16 bits each,
// little-endian), a NUL-terminated UTF-16 key, the value and the children, each aligned to
// 4 bytes. The root "VS_VERSION_INFO" holds the fixed information as its value and the
// children "StringFileInfo" (one string table per language) and "VarFileInfo".
//
// The file is mapped read-only and the tree read in place: nothing is copied but the
// strings asked for. Every size read from the file is checked against the bytes that hold
// it, so any file, cut short or made up, gives false or a sound answer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::Census {

// The fixed file information at the start of the root's value.
struct FixedFileInfo {
    std::uint32_t signature = 0;
    std::uint32_t structVersion = 0;
    std::uint32_t fileVersionMS = 0;
    std::uint32_t fileVersionLS = 0;
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
};

// One parsed node of the tree: empty when it failed the checks or was not found.
struct VersionNode {
    const unsigned char* node = nullptr;
    const unsigned char* value = nullptr;
    std::size_t childOffset = 0;

    bool empty() const { return node == nullptr; }
    std::uint16_t length() const;
    std::uint16_t valueLength() const;
    std::uint16_t type() const;
};

// Parses the node at `data`, of which `available` bytes may be read; the empty node when
// any check fails (wLength at least 6 and within the bytes, wType 0 or 1, a key ending in
// NUL within wLength, children tiling the node exactly).
VersionNode ParseVersionNode(const unsigned char* data, std::size_t available);

// The descriptor of the KELVO version note in an ELF image (32 or 64 bits, either byte
// order) held in memory: found by its section's name, else among the PT_NOTE segments.
// False for anything that is not ELF, is cut short, or whose note runs past its section.
bool FindVersionNote(const unsigned char* image, std::size_t size, const unsigned char*& descriptor,
                     std::size_t& descriptorSize);

class VersionResource {
public:
    VersionResource() = default;
    ~VersionResource();
    VersionResource(const VersionResource&) = delete;
    VersionResource& operator=(const VersionResource&) = delete;

    // Resets the reader, maps the file read-only and reads its version note. True when the
    // root node is valid and its fixed information usable.
    bool load(const std::string& path);
    // The same over an ELF image or a bare descriptor the caller keeps alive.
    bool loadImage(const void* image, std::size_t size);
    bool loadTree(const void* descriptor, std::size_t size);
    void reset();

    const FixedFileInfo& fixedInfo() const { return m_fixed; }

    // Clears `out`, then appends the value of `name` (keys compared case-insensitively) of
    // every string table that holds it as text, in the tables' order, each of exactly
    // wValueLength characters. Stays empty when any table fails to parse.
    void stringValues(std::string_view name, std::vector<std::u16string>& out) const;

private:
    bool loadNoteOf(const unsigned char* image, std::size_t size);
    bool loadTreeInPlace(const unsigned char* descriptor, std::size_t size);

    void* m_map = nullptr;
    std::size_t m_mapSize = 0;
    VersionNode m_root;
    FixedFileInfo m_fixed;
};

// A value as text for printing: UTF-8 (the code page here), up to its first NUL.
std::string VersionText(const std::u16string& value);

// Whether a UTF-16 text holds `word` (ASCII), letter case ignored.
bool ContainsWord(const std::u16string& text, std::string_view word);

// The four numbers of a version: high and low word of the most significant double word,
// then of the least significant one.
struct VersionNumbers {
    unsigned a, b, c, d;
};
inline VersionNumbers SplitVersion(std::uint32_t ms, std::uint32_t ls)
{
    return {ms >> 16, ms & 0xFFFFu, ls >> 16, ls & 0xFFFFu};
}

} // namespace KELvo::Census
