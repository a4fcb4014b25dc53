#pragma once

// Least forms of the windows that later work fills in (property panels, scheme frame,
// options window, report generator, device tools): the main window creates, shows and
// calls them through these entry points.

#include <QWidget>

class QLabel;
class QTabWidget;
class QTableView;
class QTimer;
class QSplitter;
class KlDomain;
class KlDevice;
class KlChannel;

// A property panel: a page control whose first tab is active, and a title line.
class TOptionsPanelBase : public QWidget {
    Q_OBJECT
public:
    TOptionsPanelBase(const char *name, const char *pageControl, const char *firstTab, QWidget *parent);
    void ShowIn(QWidget *host, const QString &title);
    QTabWidget *PageControl() const { return pages_; }

protected:
    QTabWidget *pages_ = nullptr;
    QLabel *title_ = nullptr;
};

class TNetOptions : public TOptionsPanelBase {
    Q_OBJECT
public:
    explicit TNetOptions(QWidget *parent = nullptr);
    void ShowRootOptions(QWidget *host);
    void PageControlNetChange() {}
};

class TDomainOptions : public TOptionsPanelBase {
    Q_OBJECT
public:
    explicit TDomainOptions(QWidget *parent = nullptr);
    void ShowDomain(QWidget *host, KlDomain *domain);
    void PageControlDomChange() {}
};

class TDeviceOptions : public TOptionsPanelBase {
    Q_OBJECT
public:
    explicit TDeviceOptions(QWidget *parent = nullptr);
    void ShowDevice(QWidget *host, KlDevice *device);
    void PageControlDevChange() {}
};

class TChanOptions : public TOptionsPanelBase {
    Q_OBJECT
public:
    explicit TChanOptions(QWidget *parent = nullptr);
    void ShowChannel(QWidget *host, KlChannel *channel);
    void PageControlChange() {}
    QTableView *DBGridTableDataChannel = nullptr;
    KlChannel *Channel = nullptr;
};

// The mimic-diagram frame laid over the chart and monitor.
class TSchemeFrame : public QWidget {
    Q_OBJECT
public:
    explicit TSchemeFrame(QWidget *parent = nullptr);
    void ClearSchemePages() {}
    bool LoadSchemeFile(const QString &path);
    void BindSchemePages() {}
    void ResetJournal() {}
    QTimer *TimerUpdate = nullptr;
    QWidget *Panel_SchemePalette = nullptr;
    QWidget *Splitter_SchemePalette = nullptr;
    QString LoadedFile;
};

extern TNetOptions *NetOptions;
extern TDomainOptions *DomainOptions;
extern TDeviceOptions *DeviceOptions;
extern TChanOptions *ChanOptions;
extern TSchemeFrame *SchemeFrame;

// Launchers of the windows that later work builds; each returns at once here.
namespace Placeholder {
void ExecuteOptions();
void ExecuteReporter();
int OpenParameterEditor(KlDevice *device);
int ShowMemoryReader(KlDevice *device);
void ExecuteDeviceSearch();
void ReadRunState();
}  // namespace Placeholder
