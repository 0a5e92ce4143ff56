/*
 * Shows the profile store as a tree filled one level per double-click. Each node carries its kind,
 * key and text: the kind decides what a double-click or the menu does, and the texts of a node and
 * its ancestors are the names passed to the store. Store calls go through one manager and through
 * Check, which turns a failed result into a ComError. The double-click and delete handlers catch
 * that error and show a message, so Expand and OpenProperty have to run under such a handler.
 */
#include "Components/DesktopTools/ProfileStoreViewer/MainWindow.h"

#include "Components/DesktopTools/ProfileStoreViewer/PropEditor.h"
#include "Components/DesktopTools/ProfileStoreViewer/ProfileStrings.h"
#include "Components/DesktopTools/ProfileStoreViewer/ProfileText.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Ui/Prompter.h"
#include "Platform/Ui/ToolSettings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMenu>
#include <QTreeWidget>

#include <vector>

namespace KELvo::ProfileStoreViewer {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Ui::Prompter;
using Platform::Ui::TwipsToPixels;

namespace {

// Item data roles for column 0; counting from Qt::UserRole keeps them clear of Qt's own roles.
constexpr int kKindRole = Qt::UserRole;
constexpr int kKeyRole = Qt::UserRole + 1;
constexpr int kTagRole = Qt::UserRole + 2;

// Indexed by NodeKind, which starts at 1, so slot 0 is a filler: Group, 3, gives "group".
const char* const kImages[] = {"", "root", "database", "group", "folder", "property"};

// Throws a failed result together with the thread's pending error object, so it has to follow the
// failed call directly, before another call replaces that object. Success codes other than S_OK
// pass.
void Check(HRESULT hr)
{
    if (Platform::FAILED(hr)) {
        ComPtr<Platform::IErrorInfo> info;
        (void)Platform::GetErrorInfo(0, info.Put());
        throw Platform::ComError(hr, std::move(info));
    }
}

// The names an object's enumerator hands out, in its order.
std::vector<QString> Names(Platform::IUnknown* enumerator)
{
    ComPtr<Platform::IEnumVARIANT> items;
    Check(enumerator->QueryInterface(Platform::IID_IEnumVARIANT, items.PutVoid()));
    std::vector<QString> names;
    Platform::Variant item;
    for (;;) {
        const HRESULT hr = items->Next(1, &item, nullptr);
        // S_FALSE, the end of the list, is a success code: Check lets it through and the test
        // below ends the loop.
        Check(hr);
        if (hr != Platform::S_OK) break;
        Platform::Variant text;
        // An item that has no text form throws, which ends the whole listing.
        Check(Platform::ChangeType(text, item, Platform::VT_BSTR));
        names.push_back(QString::fromStdU16String(std::u16string(text.Str().View())));
    }
    return names;
}

Bstr B(const QString& text) { return Bstr(text.toStdU16String()); }

// The hourglass while a double-click works, back to normal at its end.
class CWaitCursor {
public:
    CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    // Qt stacks override cursors, so each one set needs exactly one restore. The destructor gives
    // it on an exception too; a copy would restore twice, hence the deleted copying.
    ~CWaitCursor() { QApplication::restoreOverrideCursor(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

} // namespace

CMainWindow::CMainWindow()
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(Text(IDS_MAIN_CAPTION));
    ProfileStoreTree = new QTreeWidget(this);
    ProfileStoreTree->setObjectName(QStringLiteral("ProfileStoreTree"));
    ProfileStoreTree->setHeaderHidden(true);
    ProfileStoreTree->setContextMenuPolicy(Qt::CustomContextMenu);
    // A double-click acts on the node; the tree's own expanding would read nothing.
    ProfileStoreTree->setExpandsOnDoubleClick(false);
    // The tree sits in a bare central widget without a layout, so that resizeEvent can set its
    // size by hand.
    setCentralWidget(new QWidget(this));
    ProfileStoreTree->setParent(centralWidget());
    NodeMenu = new QMenu(this);
    NodeMenu->setObjectName(QStringLiteral("NodeMenu"));
    nmNew = NodeMenu->addAction(Text(IDS_MENU_NEW));
    nmNew->setObjectName(QStringLiteral("nmNew"));
    nmNew->setEnabled(false);
    nmDelete = NodeMenu->addAction(Text(IDS_MENU_DELETE));
    nmDelete->setObjectName(QStringLiteral("nmDelete"));
    nmProps = NodeMenu->addAction(Text(IDS_MENU_PROPERTIES));
    nmProps->setObjectName(QStringLiteral("nmProps"));
    nmProps->setEnabled(false);
    connect(nmDelete, &QAction::triggered, this, &CMainWindow::DeleteNode);
    connect(ProfileStoreTree, &QTreeWidget::itemDoubleClicked, this, &CMainWindow::NodeDoubleClicked);
    connect(ProfileStoreTree, &QTreeWidget::customContextMenuRequested, this, &CMainWindow::ShowNodeMenu);
    FillTree();
}

CMainWindow::~CMainWindow() = default;

// Reads back the number AddNode stored. An item made without AddNode would give 0, which is no
// NodeKind.
NodeKind CMainWindow::KindOf(const QTreeWidgetItem* node) { return static_cast<NodeKind>(node->data(0, kKindRole).toInt()); }
QString CMainWindow::KeyOf(const QTreeWidgetItem* node) { return node->data(0, kKeyRole).toString(); }

// A null parent makes a top-level item. For groups, folders and properties the text is also the
// name used in store calls, so it has to stay exactly as the store gave it.
QTreeWidgetItem* CMainWindow::AddNode(QTreeWidgetItem* parent, NodeKind kind, const QString& key, const QString& text)
{
    auto* node = parent ? new QTreeWidgetItem(parent, {text}) : new QTreeWidgetItem(ProfileStoreTree, {text});
    node->setIcon(0, QIcon(QStringLiteral(":/ProfileStoreViewer/%1.png").arg(QString::fromLatin1(kImages[static_cast<int>(kind)]))));
    node->setData(0, kKindRole, static_cast<int>(kind));
    node->setData(0, kKeyRole, key);
    node->setData(0, kTagRole, text);
    return node;
}

void CMainWindow::FillTree()
{
    ProfileStoreTree->clear();
    QTreeWidgetItem* root = AddNode(nullptr, NodeKind::Root, QStringLiteral("Root"), Text(IDS_ROOT));
    AddNode(root, NodeKind::Database, QStringLiteral("C"), Text(IDS_DATABASE));
    root->setExpanded(true);
}

// Creates the manager on the first call and keeps it until the window closes. A failed creation
// throws and leaves manager_ null, so the next call tries again.
IPropertyManager& CMainWindow::Manager()
{
    if (!manager_)
        Check(Platform::CoCreateInstance(CLSID_PropertiesManager, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                         IID_IPropertyManager, manager_.PutVoid()));
    return *manager_;
}

ComPtr<IPropertyGroup> CMainWindow::Group(const QString& name)
{
    ComPtr<IPropertyGroup> group;
    Check(Manager().get_Group(B(name), group.Put()));
    // Callers use the result without a null test, so a success code that brings no object is made
    // a failure here.
    if (!group) throw Platform::ComError(Platform::E_FAIL);
    return group;
}

// Rereads one level below the node. Root and Property must be ruled out by the caller, since both
// would land in the folder branch. The names are read in full before the first child is added, so
// a failed listing leaves the node empty, not half filled.
void CMainWindow::Expand(QTreeWidgetItem* node)
{
    const NodeKind kind = KindOf(node);
    // takeChildren hands over ownership, so the old items are deleted here. Without this step a
    // second double-click would list the level twice.
    qDeleteAll(node->takeChildren());
    ComPtr<Platform::IUnknown> names;
    if (kind == NodeKind::Database) {
        Check(Manager().get__NewEnum(names.Put()));
        for (const QString& name : Names(names.Get()))
            AddNode(node, NodeKind::Group, QString::fromStdU16String(NodeKey(NodeKind::Group, name.toStdU16String(), KeyOf(node).toStdU16String())), name);
    } else if (kind == NodeKind::Group) {
        Check(Group(node->text(0))->get__NewEnum(names.Put()));
        // Numbers start at 1 on each read and follow the enumerator's order, so a key such as
        // "2FAliceGC" can stand for another folder once the group is read again after a deletion.
        int number = 0;
        for (const QString& name : Names(names.Get()))
            AddNode(node, NodeKind::Folder,
                    QString::fromStdU16String(NodeKey(NodeKind::Folder, QString::number(++number).toStdU16String(), KeyOf(node).toStdU16String())),
                    name);
    } else {
        ComPtr<IPropertyFolder> folder;
        // Only a group's expansion adds folder nodes, so the parent's text is the group's name.
        Check(Group(node->parent()->text(0))->get_folder(B(node->text(0)), folder.Put()));
        Check(folder->get__NewEnum(names.Put()));
        int number = 0;
        for (const QString& name : Names(names.Get()))
            AddNode(node, NodeKind::Property,
                    QString::fromStdU16String(NodeKey(NodeKind::Property, QString::number(++number).toStdU16String(), KeyOf(node).toStdU16String())),
                    name);
    }
    node->setExpanded(true);
}

// A property lies under its folder and that under its group, so the grandparent names the group.
// The value is read from the store at each opening, and written back only when the editor set
// isOK. A failed read or write throws to NodeDoubleClicked.
void CMainWindow::OpenProperty(QTreeWidgetItem* node)
{
    ComPtr<IPropertyGroup> group = Group(node->parent()->parent()->text(0));
    const Bstr folder = B(node->parent()->text(0));
    const Bstr name = B(node->text(0));
    Platform::Variant value;
    Check(group->GetPropertyValue(RM_READ, folder, name, &value));
    CPropEditor editor(this);
    editor.Init(node->text(0), value);
    Prompter().RunDialog(editor);
    if (editor.isOK) Check(group->PutPropertyValue(folder, name, editor.outVal));
}

void CMainWindow::NodeDoubleClicked()
{
    // Takes the tree's current item, not the one the signal carries: the press that begins a
    // double-click has already made it current.
    QTreeWidgetItem* node = ProfileStoreTree->currentItem();
    if (!node || KindOf(node) == NodeKind::Root) return;
    CWaitCursor wait;
    try {
        if (KindOf(node) == NodeKind::Property) OpenProperty(node);
        else Expand(node);
    } catch (const Platform::ComError&) {
        node->setExpanded(true);
        // A failed listing, read or write all end in this one message, the text followed by the
        // node's name.
        Prompter().ShowMessage(this, Text(IDS_ERROR_EXPANDING) + node->text(0), AppTitle(), Platform::Ui::MessageIcon::Stop);
    }
}

void CMainWindow::ShowNodeMenu(const QPoint& at)
{
    const QTreeWidgetItem* node = ProfileStoreTree->currentItem();
    if (!node) return;
    const NodeKind kind = KindOf(node);
    if (kind != NodeKind::Group && kind != NodeKind::Folder && kind != NodeKind::Property) return;
    // The signal gives the point in the viewport's coordinates, so the viewport, not the tree
    // widget, maps it to the screen.
    if (QAction* chosen = Prompter().RunMenu(*NodeMenu, ProfileStoreTree->viewport()->mapToGlobal(at))) chosen->trigger();
}

// Asks first, with the second button, No, preselected. The store is changed before the tree, so a
// failed deletion leaves the node in place.
void CMainWindow::DeleteNode()
{
    QTreeWidgetItem* node = ProfileStoreTree->currentItem();
    if (!node) return;
    const NodeKind kind = KindOf(node);
    if (kind != NodeKind::Group && kind != NodeKind::Folder && kind != NodeKind::Property) return;
    if (Prompter().ShowMessage(this, Text(IDS_DELETE_QUESTION), AppTitle(), Platform::Ui::MessageIcon::Question,
                               Platform::Ui::MessageButtons::YesNo, Platform::Ui::DefaultButton::Second) !=
        Platform::Ui::MessageAnswer::Yes)
        return;
    try {
        if (kind == NodeKind::Group) {
            Check(Manager().RemoveGroup(B(node->text(0))));
        } else if (kind == NodeKind::Folder) {
            // An empty name erases the whole folder.
            Check(Group(node->parent()->text(0))->EraseProperty(B(node->text(0)), Bstr(u"")));
        } else {
            Check(Group(node->parent()->parent()->text(0))->EraseProperty(B(node->parent()->text(0)), B(node->text(0))));
        }
    } catch (const Platform::ComError& error) {
        Prompter().ShowMessage(this, ErrorText(error), AppTitle(), Platform::Ui::MessageIcon::Stop);
        return;
    }
    // Takes the item out of the tree together with its children; node must not be used after this.
    delete node;
}

// The tree fills the window less a margin, unless the window is too small for it.
void CMainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    const QSize client = centralWidget()->size();
    // Height and width are applied apart, so a window too low for the tree still passes on its
    // width; a side that fails its test keeps its last size. At 15 twips a pixel, 360 twips are 24
    // pixels: a client 500 wide gives a tree 476 wide.
    const int height = client.height() - TwipsToPixels(800);
    const int width = client.width() - TwipsToPixels(360);
    if (height > TwipsToPixels(50)) ProfileStoreTree->resize(ProfileStoreTree->width(), height);
    if (width > TwipsToPixels(100)) ProfileStoreTree->resize(width, ProfileStoreTree->height());
}

void CMainWindow::closeEvent(QCloseEvent* event)
{
    // Lets go of the store as the window closes, ahead of the window's own destruction.
    manager_ = nullptr;
    event->accept();
}

} // namespace KELvo::ProfileStoreViewer
