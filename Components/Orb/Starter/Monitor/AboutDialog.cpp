#include "Components/Orb/Starter/Monitor/AboutDialog.h"

#include "Components/Common/Module/ModuleVersion.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Orb/Starter/Monitor/MonitorText.h"
#include "Components/Orb/Starter/Monitor/TrayMonitor.h"
#include "Platform/Ui/Prompter.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>

namespace KELvo::Starter::Monitor {

namespace {

#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

// A link field: the hand cursor, the link colour, underlined; a click opens the address.
class CLinkLabel final : public QLabel {
public:
    CLinkLabel(const QString& text, const QString& address, QWidget* owner) : QLabel(text, owner), address_(address)
    {
        setCursor(Qt::PointingHandCursor);
        QFont f = font();
        f.setUnderline(true);
        setFont(f);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, p.color(QPalette::Link));
        setPalette(p);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            Platform::Ui::Prompter().OpenUrl(QUrl(address_));
        QLabel::mouseReleaseEvent(event);
    }

private:
    QString address_;
};

} // namespace

std::string InstalledServicePack()
{
    Platform::Registry::Key suite;
    std::string pack;
    if (OpenSuiteKey({}, Platform::Registry::KEY_READ, suite) != 0 || suite.QueryString("SP_KELVO", pack) != 0)
        return {};
    return pack;
}

CAboutDialog::CAboutDialog(int language, QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("210"));
    setWindowTitle(MonitorText(kTextAboutTitle, language));
    auto* grid = new QGridLayout(this);
    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("211"));
    logo->setPixmap(QPixmap(MonitorPicture(211)));
    grid->addWidget(logo, 0, 0, 5, 1, Qt::AlignTop);
    auto* name = new QLabel(MonitorText(kTextProductName, language), this);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    grid->addWidget(name, 0, 1);
    version = new QLabel(QString::fromStdString(AboutVersionLine(MonitorString(kTextVersionTemplate, language),
                                                                 KELVO_VERSION_MAJOR, KELVO_VERSION_MINOR,
                                                                 KELVO_VERSION_BUILD, kDebugBuild,
                                                                 InstalledServicePack())),
                         this);
    version->setObjectName(QStringLiteral("version"));
    grid->addWidget(version, 1, 1);
    legal = new QLabel(QStringLiteral(KELVO_LEGAL_COPYRIGHT), this);
    legal->setObjectName(QStringLiteral("legal"));
    grid->addWidget(legal, 2, 1);
    const QString webAddress = QLatin1String(kMakerWebAddress);
    const QString mailAddress = QLatin1String(kMakerMailAddress);
    web = new CLinkLabel(webAddress, webAddress, this);
    mail = new CLinkLabel(mailAddress.mid(mailAddress.indexOf(QLatin1Char(':')) + 1), mailAddress, this);
    web->setObjectName(QStringLiteral("web"));
    mail->setObjectName(QStringLiteral("mail"));
    grid->addWidget(web, 3, 1);
    grid->addWidget(mail, 4, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ok = new QPushButton(MonitorText(kTextOk, language), this);
    ok->setDefault(true);
    buttons->addWidget(ok);
    grid->addLayout(buttons, 5, 0, 1, 2);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace KELvo::Starter::Monitor
