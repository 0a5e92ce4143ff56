// Drives the NAPTR reader with arbitrary bytes, twice over: the input as one record's data,
// and the input as a whole DNS response whose records the reader then takes one by one,
// as the locator does. Every text read is touched, so a read past the data shows up
// under the address sanitizer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Components/MediaServer/sipstack/naptr.h"
#include "Platform/Dns/Message.h"

namespace {

volatile std::size_t sink_total = 0;

void read_record(std::uint16_t type, const std::uint8_t* data, std::size_t size)
{
    sip::naptr_record record;
    if (!sip::parse_naptr(type, data, size, record)) {
        return;
    }
    std::size_t sum = record.order + record.preference;
    for (const std::string* text : {&record.flags, &record.services, &record.regexp, &record.replacement}) {
        for (char c : *text) {
            sum += static_cast<unsigned char>(c);
        }
    }
    sink_total = sink_total + sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    read_record(Platform::Dns::TypeNaptr, data, size);

    std::vector<Platform::Dns::Record> records;
    if (Platform::Dns::ReadAnswer(data, size, records) == Platform::Dns::Status::Ok) {
        for (const Platform::Dns::Record& r : records) {
            read_record(r.type, r.data.data(), r.data.size());
            sink_total = sink_total + r.name.size() + r.target.size();
        }
    }
    return 0;
}
