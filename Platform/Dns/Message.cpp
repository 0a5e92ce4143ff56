#include "Platform/Dns/Message.h"

#include <ares.h>

#include <limits>
#include <string>

namespace Platform::Dns {
namespace {

constexpr std::uint16_t kClassInternet = 1;
constexpr std::size_t kHeaderLength = 12;

// A cursor over the message that never moves past its end.
class Reader {
public:
    Reader(const std::uint8_t* message, std::size_t length) : message_(message), length_(length) {}

    std::size_t Offset() const { return offset_; }
    bool Skip(std::size_t n)
    {
        if (n > length_ - offset_)
            return false;
        offset_ += n;
        return true;
    }
    bool U16(std::uint16_t& value)
    {
        if (length_ - offset_ < 2)
            return false;
        value = static_cast<std::uint16_t>(message_[offset_] << 8 | message_[offset_ + 1]);
        offset_ += 2;
        return true;
    }
    bool U32(std::uint32_t& value)
    {
        std::uint16_t high = 0, low = 0;
        if (!U16(high) || !U16(low))
            return false;
        value = std::uint32_t{high} << 16 | low;
        return true;
    }
    // A domain name at the cursor, following compression pointers anywhere in the message;
    // the cursor moves past the name's own bytes, which must end before limit.
    bool Name(std::string& text, std::size_t limit)
    {
        if (offset_ >= limit || length_ > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            return false;
        char* expanded = nullptr;
        long used = 0;
        if (ares_expand_name(message_ + offset_, message_, static_cast<int>(length_), &expanded, &used) != ARES_SUCCESS)
            return false;
        text = expanded;
        ares_free_string(expanded);
        if (used <= 0 || static_cast<std::size_t>(used) > limit - offset_)
            return false;
        offset_ += static_cast<std::size_t>(used);
        return true;
    }

private:
    const std::uint8_t* message_;
    std::size_t length_;
    std::size_t offset_ = 0;
};

// Fills the decoded fields of the types that have them. False when the data does not fit
// the type; the record is then left out.
bool Decode(Reader& reader, std::size_t end, Record& record)
{
    switch (record.type) {
    case TypeA:
        if (record.data.size() != 4)
            return false;
        // The four bytes are in network order already: keep them as they lie.
        record.address = std::uint32_t{record.data[0]} | std::uint32_t{record.data[1]} << 8 |
                         std::uint32_t{record.data[2]} << 16 | std::uint32_t{record.data[3]} << 24;
        return true;
    case TypeCname:
        return reader.Name(record.target, end) && reader.Offset() == end;
    case TypeSrv:
        return reader.U16(record.priority) && reader.U16(record.weight) && reader.U16(record.port) &&
               reader.Name(record.target, end) && reader.Offset() == end;
    default:
        return true;
    }
}

} // namespace

Status ReadAnswer(const std::uint8_t* message, std::size_t length, std::vector<Record>& records)
{
    Reader reader(message, length);
    std::uint16_t questions = 0, answers = 0;
    if (!reader.Skip(4) || !reader.U16(questions) || !reader.U16(answers) || !reader.Skip(kHeaderLength - 8))
        return Status::Malformed;
    for (std::uint16_t i = 0; i < questions; ++i) {
        std::string ignored;
        if (!reader.Name(ignored, length) || !reader.Skip(4))
            return Status::Malformed;
    }
    for (std::uint16_t i = 0; i < answers; ++i) {
        Record record;
        std::uint16_t recordClass = 0, dataLength = 0;
        if (!reader.Name(record.name, length) || !reader.U16(record.type) || !reader.U16(recordClass) ||
            !reader.U32(record.ttl) || !reader.U16(dataLength))
            return Status::Malformed;
        const std::size_t begin = reader.Offset();
        if (!reader.Skip(dataLength))
            return Status::Malformed;
        const std::size_t end = reader.Offset();
        if (recordClass != kClassInternet)
            continue;
        record.data.assign(message + begin, message + end);
        Reader fields(message, length);
        fields.Skip(begin);
        if (Decode(fields, end, record))
            records.push_back(std::move(record));
    }
    return Status::Ok;
}

} // namespace Platform::Dns
