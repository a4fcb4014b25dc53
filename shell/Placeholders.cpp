#include "shell/Placeholders.h"
#include "gui/Language.h"
#include "shell/tools/ToolLaunchers.h"

#include <QLabel>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

TNetOptions *NetOptions = nullptr;
TDomainOptions *DomainOptions = nullptr;
TDeviceOptions *DeviceOptions = nullptr;
TChanOptions *ChanOptions = nullptr;

TOptionsPanelBase::TOptionsPanelBase(const char *name, const char *pageControl, const char *firstTab, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QString::fromLatin1(name));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(4, 4, 4, 4);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("LabelTitle"));
    title_->setProperty("zarviNoLang", true);
    title_->setStyleSheet(QStringLiteral("font-weight: bold;"));
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QString::fromLatin1(pageControl));
    auto *first = new QWidget;
    first->setObjectName(QString::fromLatin1(firstTab));
    pages_->addTab(first, QString::fromLatin1(firstTab));
    l->addWidget(title_);
    l->addWidget(pages_, 1);
}

void TOptionsPanelBase::ShowIn(QWidget *host, const QString &title)
{
    if (!host)
        return;
    if (parentWidget() != host) {
        setParent(host);
        if (host->layout())
            host->layout()->addWidget(this);
    }
    title_->setText(title);
    show();
}

TNetOptions::TNetOptions(QWidget *parent) : TOptionsPanelBase("NetOptions", "PageControlNet", "cxTabSheet1", parent)
{
    ApplyLanguage(this);
}

void TNetOptions::ShowRootOptions(QWidget *host) { ShowIn(host, QString()); }

TDomainOptions::TDomainOptions(QWidget *parent)
    : TOptionsPanelBase("DomainOptions", "PageControlDom", "cxTabSheet1", parent)
{
    ApplyLanguage(this);
}

void TDomainOptions::ShowDomain(QWidget *host, KlDomain *domain)
{
    if (!domain)
        return;
    ShowIn(host, QString());
}

TChanOptions::TChanOptions(QWidget *parent) : TOptionsPanelBase("ChanOptions", "PageControl", "cxTabSheet1", parent)
{
    DBGridTableDataChannel = new QTableView(pages_->widget(0));
    DBGridTableDataChannel->setObjectName(QStringLiteral("DBGridTableDataChannel"));
    auto *l = new QVBoxLayout(pages_->widget(0));
    l->addWidget(DBGridTableDataChannel);
    ApplyLanguage(this);
}

void TChanOptions::ShowChannel(QWidget *host, KlChannel *channel)
{
    if (!channel)
        return;
    ShowIn(host, QString());
}

namespace Placeholder {
int OpenParameterEditor(KlDevice *device) { return DeviceTools::OpenParameterEditor(device); }
int ShowMemoryReader(KlDevice *device) { return DeviceTools::ShowMemoryReader(device); }
void ExecuteDeviceSearch() { DeviceTools::ExecuteDeviceSearch(); }
void ReadRunState() { DeviceTools::ReadRunState(); }
}  // namespace Placeholder
