// The XML document object model for native callers. The interfaces (IXMLDOMDocument2,
// IXMLDOMNode, IXMLDOMElement, IXMLDOMNodeList, IXMLDOMNamedNodeMap, IXMLDOMParseError)
// are generated from XmlDom.idl; scripts and late-bound callers reach the same objects
// through IDispatch, and other modules create documents by class (CLSID_DOMDocument,
// CLSID_FreeThreadedDOMDocument) once this library is registered.
//
// Every object is free-threaded. Loading reads text or a local file only: no URL other
// than "file:" is fetched, external entities are never expanded and external document
// types never read; XSLT style sheets may read local files and write nothing.
#pragma once
#include "Platform/Xml/XmlDom.h"

namespace Platform::Xml {

// A new empty document.
ComPtr<IXMLDOMDocument2> CreateDocument();

} // namespace Platform::Xml
