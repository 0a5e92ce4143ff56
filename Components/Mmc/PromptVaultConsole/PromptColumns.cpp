#include "Components/Mmc/PromptVaultConsole/PromptColumns.h"

namespace KELvo::PromptVaultConsole {

std::string PromptColumnText(const PromptRecord& record, int column, const DateFormatter& formatDate)
{
    switch (column) {
    case kColumnName: return record.DisplayName();
    case kColumnLanguages: return record.LanguageList();
    case kColumnStatus: return PromptStatusText(record.Status());
    case kColumnModified: return formatDate ? formatDate(record.LastModified()) : std::string();
    case kColumnDescription: return OneLine(record.Description());
    default: return {};
    }
}

std::string OneLine(const std::string& text)
{
    std::string out;
    std::string piece;
    auto flush = [&] {
        if (piece.empty()) return;
        if (!out.empty()) out += ' ';
        out += piece;
        piece.clear();
    };
    for (const char c : text) {
        if (c == '\r' || c == '\n')
            flush();
        else
            piece += c;
    }
    flush();
    return out;
}

std::string TrimItemName(const std::string& name)
{
    // UTF-8 of U+00A0.
    static const std::string kNoBreakSpace = "\xC2\xA0";
    std::size_t begin = 0;
    std::size_t end = name.size();
    for (;;) {
        if (begin < end && (name[begin] == ' ' || name[begin] == '\t' || name[begin] == '\r' || name[begin] == '\n'))
            ++begin;
        else if (end - begin >= 2 && name.compare(begin, 2, kNoBreakSpace) == 0)
            begin += 2;
        else
            break;
    }
    for (;;) {
        if (end > begin && (name[end - 1] == ' ' || name[end - 1] == '\t' || name[end - 1] == '\r' || name[end - 1] == '\n'))
            --end;
        else if (end - begin >= 2 && name.compare(end - 2, 2, kNoBreakSpace) == 0)
            end -= 2;
        else
            break;
    }
    return name.substr(begin, end - begin);
}

} // namespace KELvo::PromptVaultConsole
