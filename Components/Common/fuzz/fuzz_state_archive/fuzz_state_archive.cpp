// Reads any text as the Data of a state and as nested key lists: the reader must neither
// crash nor run without bound, and what it reads must write back into a text that reads
// back to the same values.
#include "Components/Common/StateArchive/StateValues.h"
#include "Testing/FuzzText.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace KELvo;
    const std::u16string text = FuzzText(data, size);

    CTextArchive archive(text);
    AA::SerializedVector<AA::CInput> values;
    values.Deserialize(archive);

    CTextArchive rewritten;
    values.Serialize(rewritten);
    // A string is written up to its first NUL, so one round trip may shorten values; after
    // it, writing what was read gives the very same text.
    CTextArchive again(rewritten.Text());
    AA::SerializedVector<AA::CInput> reread;
    reread.Deserialize(again);
    CTextArchive third;
    reread.Serialize(third);
    if (third.Text() != rewritten.Text()) std::abort();

    CTextArchive keys(text);
    AA::CDigitSequenceVector sequences;
    sequences.Deserialize(keys);
    return 0;
}
