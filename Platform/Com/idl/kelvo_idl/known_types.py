"""Types and interfaces every file knows without declaring or importing them, and what
they are in C++."""

VT = {  # idl type -> (C++ type, VARTYPE or None when not an automation type)
    'long': ('std::int32_t', 'VT_I4'), 'int': ('std::int32_t', 'VT_I4'), 'LONG': ('std::int32_t', 'VT_I4'),
    'INT': ('std::int32_t', 'VT_I4'), 'unsigned long': ('std::uint32_t', 'VT_UI4'),
    'unsigned int': ('std::uint32_t', 'VT_UI4'), 'ULONG': ('std::uint32_t', 'VT_UI4'),
    'DWORD': ('std::uint32_t', 'VT_UI4'), 'UINT': ('std::uint32_t', 'VT_UI4'),
    'short': ('std::int16_t', 'VT_I2'), 'SHORT': ('std::int16_t', 'VT_I2'),
    'unsigned short': ('std::uint16_t', 'VT_UI2'), 'USHORT': ('std::uint16_t', 'VT_UI2'),
    'WORD': ('std::uint16_t', 'VT_UI2'), 'char': ('std::int8_t', 'VT_I1'), 'CHAR': ('std::int8_t', 'VT_I1'),
    'unsigned char': ('std::uint8_t', 'VT_UI1'), 'BYTE': ('std::uint8_t', 'VT_UI1'),
    'byte': ('std::uint8_t', 'VT_UI1'), 'hyper': ('std::int64_t', 'VT_I8'), '__int64': ('std::int64_t', 'VT_I8'),
    'LONGLONG': ('std::int64_t', 'VT_I8'), 'unsigned hyper': ('std::uint64_t', 'VT_UI8'),
    'ULONGLONG': ('std::uint64_t', 'VT_UI8'), 'float': ('float', 'VT_R4'), 'double': ('double', 'VT_R8'),
    'DATE': ('::Platform::DATE', 'VT_DATE'), 'BSTR': ('::Platform::Bstr', 'VT_BSTR'),
    'VARIANT': ('::Platform::Variant', 'VT_VARIANT'), 'VARIANT_BOOL': ('::Platform::VARIANT_BOOL', 'VT_BOOL'),
    'HRESULT': ('::Platform::HRESULT', 'VT_ERROR'), 'SCODE': ('::Platform::SCODE', 'VT_ERROR'),
    'GUID': ('::Platform::GUID', None), 'IID': ('::Platform::IID', None), 'CLSID': ('::Platform::CLSID', None),
    'REFIID': ('::Platform::IID', None),
    'boolean': ('bool', None), 'void': ('void', None), 'wchar_t': ('char16_t', None),
    'LPCWSTR': ('const char16_t*', None), 'LPCOLESTR': ('const char16_t*', None),
    'LPWSTR': ('char16_t*', None), 'LPOLESTR': ('char16_t*', None),
}
STRING_TYPES = {'BSTR', 'LPCWSTR', 'LPCOLESTR', 'LPWSTR', 'LPOLESTR'}
# Types passed as const references when they are [in] by value.
BY_REF = {'BSTR', 'VARIANT', 'GUID', 'IID', 'CLSID', 'REFIID'}
# Types that can count the elements of an array (size_is).
INTEGER_TYPES = {'long', 'int', 'LONG', 'INT', 'unsigned long', 'unsigned int', 'ULONG', 'DWORD', 'UINT', 'short',
                 'SHORT', 'unsigned short', 'USHORT', 'WORD'}
# Types of an interface identifier: late-bound callers pass one as its registry-form text.
IID_TYPES = {'GUID', 'IID', 'CLSID', 'REFIID'}
# Interfaces the object model itself declares: name -> (header, base).
BUILTIN = {
    'IUnknown': ('Platform/Com/Unknown.h', None), 'IDispatch': ('Platform/Com/Dispatch.h', 'IUnknown'),
    'IDispatchEx': ('Platform/Com/Dispatch.h', 'IDispatch'), 'IEnumVARIANT': ('Platform/Com/Enum.h', 'IUnknown'),
    'IEnumUnknown': ('Platform/Com/Enum.h', 'IUnknown'),
    'IConnectionPointContainer': ('Platform/Com/ConnectionPoint.h', 'IUnknown'),
    'IConnectionPoint': ('Platform/Com/ConnectionPoint.h', 'IUnknown'),
    'IClassFactory': ('Platform/Com/ClassFactory.h', 'IUnknown'),
    'IErrorInfo': ('Platform/Com/ErrorInfo.h', 'IUnknown'),
    'ISupportErrorInfo': ('Platform/Com/ErrorInfo.h', 'IUnknown'),
    'IStream': ('Platform/Com/Stream.h', 'IUnknown'),
}
