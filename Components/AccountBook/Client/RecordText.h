// The text form in which directory object records and lists cross the provider interface:
// one element named "PropertyMap" around the items of a property map.
#pragma once
#include "Components/Common/PropertyMap/PropertyMap.h"
#include "Platform/Com/Bstr.h"

namespace KELvo::AccountBookClient {

// The map as one "PropertyMap" element: start tag without attributes, the items, the end
// tag; no line breaks.
Platform::Bstr WriteRecordText(const CPropertyMap& map);

// A new map from the first element of the text, which must be a "PropertyMap" element;
// white space, comments and processing instructions before it are skipped, its attributes
// ignored and anything after its end tag not looked at. Malformed text raises E_FAIL with
// the reader's text.
CPropertyMapPtr ReadRecordText(const Platform::Bstr& text);

} // namespace KELvo::AccountBookClient
