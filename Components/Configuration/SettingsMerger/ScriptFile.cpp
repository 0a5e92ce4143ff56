#include "Components/Configuration/SettingsMerger/ScriptFile.h"

#include "Components/Configuration/SettingsMerger/MergeContext.h"
#include "Platform/Registry/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KELvo {

namespace {

const char16_t* FileErrorText(int code)
{
    switch (code) {
    case 100: return u"No errors";
    case 101: return u"No file name";
    case 102: return u"Can't open file";
    case 103: return u"File length is null";
    default: return u"Error reading file";
    }
}

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

bool ReadAll(int fd, std::string& buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::u16string FromUtf16(std::string_view bytes, bool bigEndian)
{
    std::u16string text;
    text.reserve(bytes.size() / 2);
    // An odd last byte belongs to no character and is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto first = static_cast<unsigned char>(bytes[i]);
        auto second = static_cast<unsigned char>(bytes[i + 1]);
        text.push_back(static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first));
    }
    return text;
}

} // namespace

bool SetFileError(CMergeContext& context, int code)
{
    context.Error.Number = code;
    context.Error.Source = u"File Error";
    context.Error.Description = FileErrorText(code);
    return code == 100;
}

bool CScriptFile::Read(const std::u16string& name)
{
    text_.clear();
    context_.EnterScript(name);
    if (name.empty())
        return SetFileError(context_, 101);
    if (HasDriveLetter(name) || context_.ScriptRecurses())
        return SetFileError(context_, 102);
    FileHandle file(::open(context_.CurrentScript().c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return SetFileError(context_, 102);
    if (info.st_size == 0)
        return SetFileError(context_, 103);
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    if (!ReadAll(file.Get(), bytes))
        return SetFileError(context_, 104);

    std::string_view view(bytes);
    if (view.starts_with("\xFF\xFE")) {
        text_ = FromUtf16(view.substr(2), false);
    } else if (view.starts_with("\xFE\xFF")) {
        text_ = FromUtf16(view.substr(2), true);
    } else {
        // Without a mark the text is UTF-8 as well, the one 8-bit code page here.
        if (view.starts_with("\xEF\xBB\xBF"))
            view.remove_prefix(3);
        if (view.empty() || !Platform::Registry::Text::Utf8ToUtf16(view, text_)) {
            text_.clear();
            return SetFileError(context_, 104);
        }
    }
    return SetFileError(context_, 100);
}

} // namespace KELvo
