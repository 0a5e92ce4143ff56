// Values in the frames of the cross-process channel (the encoding is described in
// Frame.h): a writer that appends them and a bounds-checked reader that takes them back.
// The generated proxies and stubs call Put and Get for each parameter; object references
// go through the connection the frame travels on.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Variant.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Platform::Ipc {

class Writer;
class Reader;

// A frame that does not parse: the connection it came on is closed.
class MalformedFrame : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The connection a frame travels on, as the values see it: it exports the objects a writer
// sends and makes proxies for the references a reader receives.
class ObjectTable {
public:
    // Writes a reference to p (null allowed) as interface iid. Raises ComError when the
    // object cannot be exported.
    virtual void WriteObject(Writer& w, IUnknown* p, const IID& iid) = 0;
    // Reads a reference and gives the interface iid of it (null for a null reference),
    // with a reference the caller owns. Raises MalformedFrame for a reference that does not
    // parse or names no object.
    virtual HRESULT ReadObject(Reader& r, const IID& iid, void** out) = 0;

protected:
    ~ObjectTable() = default;
};

class Writer {
public:
    explicit Writer(ObjectTable* objects = nullptr) : objects_(objects) {}

    void Bytes(const void* p, std::size_t n)
    {
        auto b = static_cast<const std::uint8_t*>(p);
        buffer_.insert(buffer_.end(), b, b + n);
    }
    template <class T>
    void Scalar(T v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        // The channel is little-endian, as every machine the suite runs on.
        static_assert(std::endian::native == std::endian::little);
        Bytes(&v, sizeof v);
    }
    ObjectTable* Objects() const { return objects_; }
    std::vector<std::uint8_t>& Buffer() { return buffer_; }

private:
    ObjectTable* objects_;
    std::vector<std::uint8_t> buffer_;
};

class Reader {
public:
    Reader(std::span<const std::uint8_t> data, ObjectTable* objects = nullptr) : data_(data), objects_(objects) {}

    void Bytes(void* p, std::size_t n)
    {
        if (n > Remaining())
            throw MalformedFrame("the body ends inside a value");
        std::memcpy(p, data_.data() + pos_, n);
        pos_ += n;
    }
    template <class T>
    T Scalar()
    {
        T v;
        Bytes(&v, sizeof v);
        return v;
    }
    std::size_t Remaining() const { return data_.size() - pos_; }
    // Every value of a body must be taken: bytes left over make it malformed.
    void End() const
    {
        if (Remaining() != 0)
            throw MalformedFrame("the body has " + std::to_string(Remaining()) + " bytes after its last value");
    }
    ObjectTable* Objects() const { return objects_; }

    // Values nested in values (arrays of variants holding arrays) stop at this depth.
    static constexpr int kMaxDepth = 16;
    int depth = 0;

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    ObjectTable* objects_;
};

// The most elements an [out, size_is(n)] array may be asked for in one call: a stub refuses
// more (E_INVALIDARG) rather than allocate what a peer names.
inline constexpr std::uint32_t kMaxArrayElements = 65536;

// Scalars.
#define KELVO_IPC_SCALAR(T)                                       \
    inline void Put(Writer& w, T v) { w.Scalar<T>(v); }           \
    inline void Get(Reader& r, T& v) { v = r.Scalar<T>(); }
KELVO_IPC_SCALAR(std::int8_t)
KELVO_IPC_SCALAR(std::uint8_t)
KELVO_IPC_SCALAR(std::int16_t)
KELVO_IPC_SCALAR(std::uint16_t)
KELVO_IPC_SCALAR(std::int32_t)
KELVO_IPC_SCALAR(std::uint32_t)
KELVO_IPC_SCALAR(std::int64_t)
KELVO_IPC_SCALAR(std::uint64_t)
KELVO_IPC_SCALAR(float)
KELVO_IPC_SCALAR(double)
KELVO_IPC_SCALAR(char16_t)
#undef KELVO_IPC_SCALAR
inline void Put(Writer& w, bool v) { w.Scalar<std::uint8_t>(v ? 1 : 0); }
void Get(Reader& r, bool& v);

void Put(Writer& w, const GUID& v);
void Get(Reader& r, GUID& v);
void Put(Writer& w, const Bstr& v);
void Get(Reader& r, Bstr& v);
// A constant string parameter travels as a string (null stays null).
void Put(Writer& w, const char16_t* v);
// Raise ComError (DISP_E_BADVARTYPE) for what cannot cross: references to storage and
// records, whose layout only their own process knows.
void Put(Writer& w, const Variant& v);
void Get(Reader& r, Variant& v);

// Interface pointers.
void PutObject(Writer& w, IUnknown* p, const IID& iid);
void GetObject(Reader& r, const IID& iid, void** out);
// As GetObject, with the result of asking for iid: E_NOINTERFACE (and null) when the
// reference is valid but this process cannot call the object through iid.
HRESULT GetObjectAs(Reader& r, const IID& iid, void** out);
template <class I>
void Put(Writer& w, I* p)
    requires std::is_base_of_v<IUnknown, I>
{
    PutObject(w, p, IidOf<I>());
}
template <class I>
void Put(Writer& w, const ComPtr<I>& p)
{
    PutObject(w, p.Get(), IidOf<I>());
}
template <class I>
void Get(Reader& r, ComPtr<I>& p)
{
    GetObject(r, IidOf<I>(), p.PutVoid());
}
template <class I>
void Get(Reader& r, I*& p)
    requires std::is_base_of_v<IUnknown, I>
{
    p = nullptr;
    GetObject(r, IidOf<I>(), reinterpret_cast<void**>(&p));
}

// Fixed-size arrays (record fields).
template <class T, std::size_t N>
void Put(Writer& w, const T (&v)[N])
{
    for (const T& e : v)
        Put(w, e);
}
template <class T, std::size_t N>
void Get(Reader& r, T (&v)[N])
{
    for (T& e : v)
        Get(r, e);
}

} // namespace Platform::Ipc
