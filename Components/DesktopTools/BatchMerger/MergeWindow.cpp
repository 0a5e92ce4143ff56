/*
 * Builds the window of a running merge and turns the view calls it receives into widget updates.
 * The step's text and the bar's value are repainted on the spot; the script list and the bar's
 * range are only set and show with the next paint. Messages go to the prompter with this window as
 * their parent.
 */
#include "Components/DesktopTools/BatchMerger/MergeWindow.h"

#include "Platform/Ui/Prompter.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

namespace KELvo::BatchMerger {

CMergeWindow::CMergeWindow()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Merging configuration script"));
    Text1 = new QLineEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setReadOnly(true);
    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    lblFile2 = new QLabel(QStringLiteral("Preparing..."), this);
    lblFile2->setObjectName(QStringLiteral("lblFile2"));
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setMinimum(0);
    ProgressBar1->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Text1);
    // Stretch 1 gives the list the height the other rows leave over.
    layout->addWidget(List1, 1);
    layout->addWidget(lblFile2);
    layout->addWidget(ProgressBar1);
    resize(480, 240);
}

void CMergeWindow::Centre()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the window stays where it is.
    if (!screen) return;
    const QRect area = screen->geometry();
    // Counts the frame, title bar and borders included, and adds the screen's origin, which need
    // not be 0: an area from x 1920, 1000 wide, and a frame 480 wide give 1920 + 260 = 2180.
    move(area.x() + (area.width() - frameGeometry().width()) / 2, area.y() + (area.height() - frameGeometry().height()) / 2);
}

void CMergeWindow::ShowScripts(const std::vector<std::filesystem::path>& scripts)
{
    for (const std::filesystem::path& script : scripts) List1->addItem(QString::fromStdString(script.string()));
}

// Drawn at once: the merge holds the window's thread until it ends.
void CMergeWindow::ShowProgress(const std::string& text)
{
    Text1->setText(QString::fromStdString(text));
    Text1->repaint();
}

void CMergeWindow::SetProgressRange(int maximum)
{
    ProgressBar1->setMinimum(0);
    ProgressBar1->setMaximum(maximum);
}

void CMergeWindow::SetProgressValue(int value)
{
    ProgressBar1->setValue(value);
    ProgressBar1->repaint();
}

void CMergeWindow::ShowMessage(const std::vector<std::string>& lines, const std::string& title)
{
    QStringList text;
    for (const std::string& line : lines) text << QString::fromStdString(line);
    Platform::Ui::Prompter().ShowMessage(this, text.join(u'\n'), QString::fromStdString(title), Platform::Ui::MessageIcon::None);
}

} // namespace KELvo::BatchMerger
