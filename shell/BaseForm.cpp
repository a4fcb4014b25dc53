#include "shell/BaseForm.h"
#include "core/SysVars.h"
#include "shell/Language.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QStatusBar>

TZARVI_MAIN *ZARVI_MAIN = nullptr;

TZARVI_MAIN::TZARVI_MAIN(QWidget *parent) : QMainWindow(parent)
{
    ZARVI_MAIN = this;
    setObjectName(QStringLiteral("ZARVI_MAIN"));
    resize(1024, 700);
    RzStatusPaneStatrUpTime = new QLabel(this);
    RzStatusPaneStatrUpTime->setObjectName(QStringLiteral("RzStatusPaneStatrUpTime"));
    statusBar()->addWidget(RzStatusPaneStatrUpTime);
    ApplyLanguage(this);
    RzStatusPaneStatrUpTime->setText(RzStatusPaneStatrUpTime->text() + QLatin1Char(' ')
                                     + DateTimeText(QDateTime::currentDateTime()));
    UpdateCaption();
    show();
}

TZARVI_MAIN::~TZARVI_MAIN()
{
    if (ZARVI_MAIN == this)
        ZARVI_MAIN = nullptr;
}

void TZARVI_MAIN::UpdateCaption()
{
    setWindowTitle(QStringLiteral("ZARVI"));
}

void TZARVI_MAIN::closeEvent(QCloseEvent *event)
{
    MainWindowClosing = true;
    event->accept();
    QApplication::quit();
}
