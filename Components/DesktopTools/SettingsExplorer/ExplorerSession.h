// The explorer's one session on the configuration store: the provider object (whose commit
// events it follows), the connection it reads and writes through (mode 1, application
// "SettingsExplorer"), and the store calls of its commands in plain values. Every failing
// call throws a ComError carrying the store's error information.
#pragma once
#include "Components/DesktopTools/SettingsExplorer/ValueConversion.h"
#include "Platform/Com/ComPtr.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo {
struct IConfiguration;
struct IConfigConnection;
struct IConfigObject;
} // namespace KELvo

namespace KELvo::SettingsExplorer {

struct ObjectInfo {
    std::u16string id;
    std::u16string objectClass;
};

// One row of the property list.
struct PropertyRow {
    std::u16string name;
    PropertyKind kind = kOtherKind;
    std::u16string value; // the string, the number in decimal, or the referenced identifier
};

// A property whose value is an object: a child node of the tree.
struct ReferenceRow {
    std::u16string name;
    ObjectInfo object;
};

// The identifiers a commit notification names.
struct ChangeLists {
    std::vector<std::u16string> created, changed, deleted;
};

// The text shown for a failed merge: "Error occured:", the file with the line in
// parentheses, then the source, the number in signed decimal and the description.
std::u16string MergeErrorText(std::u16string_view file, std::int32_t line, std::u16string_view source,
                              std::int32_t number, std::u16string_view description);

class CExplorerSession {
public:
    // Runs on the thread that delivers the commit events, which may be any; it must only
    // copy what it needs and return (the commit waits for it).
    using CommitHandler = std::function<void(ChangeLists)>;

    explicit CExplorerSession(CommitHandler onBeforeCommit);
    ~CExplorerSession();
    CExplorerSession(const CExplorerSession&) = delete;
    CExplorerSession& operator=(const CExplorerSession&) = delete;

    // Creates the provider (subscribing to its commit events), then opens the connection.
    void Connect();
    // Releases the connection, then the provider.
    void Disconnect();
    // A new connection on the same provider in place of the old one, whose uncommitted
    // changes go with it. After a failure there is no connection until the next success.
    void Reconnect();

    ObjectInfo Root();
    ObjectInfo Object(std::u16string_view id);
    std::vector<PropertyRow> Properties(std::u16string_view id);
    std::vector<ReferenceRow> References(std::u16string_view id);
    // A child object of parent; an empty id lets the store choose one.
    ObjectInfo CreateObject(std::u16string_view parent, std::u16string_view name, std::u16string_view objectClass,
                            std::u16string_view id);
    void SetString(std::u16string_view id, std::u16string_view name, std::u16string_view value);
    void SetInteger(std::u16string_view id, std::u16string_view name, std::int32_t value);
    // Sets the property to the object target; returns that object's class.
    std::u16string SetReference(std::u16string_view id, std::u16string_view name, std::u16string_view target);
    void DeleteProperty(std::u16string_view id, std::u16string_view name);
    void Commit();
    void Rollback();
    std::vector<std::u16string> Parents(std::u16string_view id);
    std::u16string ProviderType();
    // The object a path of property names below the root leads to ("\A\B" or "A\B").
    std::u16string FindByPath(std::u16string_view path);
    // Merges a script through a new merger in a session of the merger's own, committed by
    // it. Empty on success, else the text to show.
    std::u16string MergeFile(std::u16string_view file);

    IConfigConnection* Connection() const { return connection_.Get(); }
    IConfiguration* Configuration() const { return provider_.Get(); }

private:
    class CCommitSink;
    Platform::ComPtr<IConfigObject> Open(std::u16string_view id);
    void Require() const;

    CommitHandler onBeforeCommit_;
    Platform::ComPtr<IConfiguration> provider_;
    Platform::ComPtr<IConfigConnection> connection_;
    Platform::ComPtr<CCommitSink> sink_;
    std::uint32_t cookie_ = 0;
};

} // namespace KELvo::SettingsExplorer
