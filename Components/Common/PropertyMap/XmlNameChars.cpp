#include "Components/Common/PropertyMap/Xml.h"

#include <bitset>
#include <libxml/chvalid.h>

namespace KELvo {

namespace {

// Name characters of XML 1.0 (first edition, Appendix B) over 16-bit units, as bitmaps
// built once from the XML library's class predicates.
struct NameCharTables {
    std::bitset<0x10000> start;
    std::bitset<0x10000> name;

    NameCharTables()
    {
        for (unsigned c = 0; c < 0x10000; ++c) {
            const bool letter = xmlIsBaseChar(c) || xmlIsIdeographic(c);
            start[c] = letter || c == u'_' || c == u':';
            name[c] = letter || xmlIsDigit(c) || c == u'.' || c == u'-' || c == u'_' || c == u':' ||
                      xmlIsCombining(c) || xmlIsExtender(c);
        }
    }
};

const NameCharTables& Tables()
{
    static const NameCharTables tables;
    return tables;
}

} // namespace

bool IsXmlNameStartChar(char16_t c) { return Tables().start[c]; }
bool IsXmlNameChar(char16_t c) { return Tables().name[c]; }

} // namespace KELvo
