// How a configuration record shows its parameters to the consoles' parameter grid and value
// dialogs: one accessor per parameter, and a collection accessor that enumerates them (in
// named groups, through nested collections). The record code implements these without any
// widget; the grid and the dialogs only ever see the accessors.
//
// The slot order of every interface is fixed (record modules built apart implement them), so
// members are never reordered or inserted in the middle.
#pragma once
#include <string>

namespace KELvo::ConsoleUi {

// A SIP account: the three strings are narrow, in the platform's one 8-bit code page (UTF-8).
struct account {
    std::string user;
    std::string realm;
    std::string password;

    bool operator==(const account&) const = default;
};

class int_param_accessor {
public:
    virtual ~int_param_accessor() = default;
    virtual bool validate(int value) = 0;
    virtual int get() = 0;
    virtual void set(int value) = 0;
    virtual bool is_read_only() { return false; }
};

class string_param_accessor {
public:
    virtual ~string_param_accessor() = default;
    virtual bool validate(const std::u16string& value) = 0;
    virtual std::u16string get() = 0;
    virtual void set(const std::u16string& value) = 0;
    virtual bool is_read_only() { return false; }
};

// The lines of the value are joined by "|".
class multistring_param_accessor {
public:
    virtual ~multistring_param_accessor() = default;
    virtual bool validate(const std::u16string& value) = 0;
    virtual std::u16string get() = 0;
    virtual void set(const std::u16string& value) = 0;
    virtual bool is_read_only() { return false; }
};

class password_param_accessor {
public:
    virtual ~password_param_accessor() = default;
    virtual bool validate(const account& value) = 0;
    virtual account get() = 0;
    virtual void set(const account& value) = 0;
    virtual bool is_read_only() { return false; }
};

// Called by enum_options once per option, in display order.
class enum_options_callback {
public:
    virtual void option(const std::u16string& text, int value) = 0;

protected:
    ~enum_options_callback() = default;
};

// A choice among options; a yes/no parameter has the options "No" (0) and "Yes" (1). Its
// destructor comes after the operations.
class enum_param_accessor {
public:
    virtual bool validate(int value) = 0;
    virtual int get() = 0;
    virtual void set(int value) = 0;
    virtual bool is_read_only() { return false; }
    virtual void enum_options(enum_options_callback& callback) = 0;
    virtual ~enum_param_accessor() = default;
};

class collection_param_accessor;

// Called by enumerate once per parameter, in display order. The accessors stay the
// collection's: it owns them and destroys them with itself.
class enum_collection_callback {
public:
    virtual void on_password(const std::u16string& name, const std::u16string& description,
                             password_param_accessor* accessor) = 0;
    // A nested collection: its parameters form the group captioned caption.
    virtual void on_collection(const std::u16string& name, const std::u16string& caption,
                               collection_param_accessor* accessor) = 0;
    virtual void on_multistring(const std::u16string& name, const std::u16string& description,
                                multistring_param_accessor* accessor) = 0;
    virtual void on_enum(const std::u16string& name, const std::u16string& description,
                         enum_param_accessor* accessor) = 0;
    virtual void on_string(const std::u16string& name, const std::u16string& description,
                           string_param_accessor* accessor) = 0;
    virtual void on_int(const std::u16string& name, const std::u16string& description,
                        int_param_accessor* accessor) = 0;

protected:
    ~enum_collection_callback() = default;
};

class collection_param_accessor {
public:
    virtual ~collection_param_accessor() = default;
    virtual void enumerate(enum_collection_callback& callback) = 0;
};

} // namespace KELvo::ConsoleUi
