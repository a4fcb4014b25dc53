/*
 * Builds and runs the network property panel's three tabs: the network's name and description, the
 * display range of the network level, and the look of the all-channel chart. ShowRootOptions fills
 * every field while Loading is true, so the change handlers write nothing during the fill; it then
 * shows the panel and loads the chart. After that, each edit is written at once. The name and
 * description go to the Net section of the settings file, and the range goes through the host,
 * which keeps and saves it; a range that fails to save is put back to the stored one. Chart lines
 * and history queries cover the channels found by walking the tree's domains, devices and
 * channels.
 */
#include "config/NetOptionsFrame.h"

#include "config/ChartLookControls.h"
#include "config/PanelHost.h"
#include "config/PanelKit.h"
#include "config/TextField.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "gui/Language.h"
#include "platform/IniFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

// The panel reached through this global; the destructor clears it only while it still points at
// that panel.
TNetOptions *NetOptions = nullptr;

namespace {
// kNetSection is the message section handed to the chart look controls; kNet is the section of the
// settings file that the panel writes.
const QString kNetSection = QStringLiteral("TNetOptions");
const QString kNet = QStringLiteral("Net");
}  // namespace

TNetOptions::TNetOptions(PanelHost *host, QWidget *parent) : TPropertyPanel("NetOptions", "PageControlNet", host, parent)
{
    RzPanelInfo = addTab("cxTabSheet1", QStringLiteral("Информация"), "RzPanelInfo");
    NameTab(RzPanelInfo, "Label8", "NetName", "Label3", "NetDscr", NetName, NetDscr);
    RzPanelParam = addTab("cxTabSheet3", QStringLiteral("Параметры"), "RzPanelParam");
    {
        auto *v = new QVBoxLayout(RzPanelParam);
        QGroupBox *range = RangeGroup(RzPanelParam, 1000, RzSpinEditlInterval, RzComboBoxlMeasInterval);
        v->addWidget(range);
        v->addStretch(1);
    }
    RzPanelGraph = addTab("cxTabSheet2", QStringLiteral("График"), "RzPanelGraph");
    {
        auto *v = new QVBoxLayout(RzPanelGraph);
        ChartLookSpec spec;
        spec.MessageSection = kNetSection;
        spec.Key3D = QStringLiteral("3DChartNet");
        spec.KeyTheme = QStringLiteral("ThemeNet");
        spec.KeyMarker = QStringLiteral("MarkerChartNet");
        spec.KeyPoints = QStringLiteral("PointsChartNet");
        // Look is given the address of Loading rather than its value, so it always sees whether
        // the panel is being filled at that moment.
        Look = new ChartLookControls(spec, host_, status_, &Loading, RzPanelGraph, v);
        Look->Section = kNet;
        // A change to the chart look rebuilds the series from the current settings.
        Look->ShowChart = [this] { BuildChartSeries(); };
        v->addStretch(1);
    }
    connect(pages_, &QTabWidget::currentChanged, this, &TNetOptions::PageControlNetChange);
    NetName->Apply = [this](const QString &) { return NetNameChange(); };
    NetDscr->Apply = [this](const QString &) { return NetDscrChange(); };
    connect(RzSpinEditlInterval, &QSpinBox::valueChanged, this, &TNetOptions::RzSpinEditlIntervalChange);
    // The number and its unit share one handler, which saves both together as one window.
    connect(RzComboBoxlMeasInterval, &QComboBox::currentIndexChanged, this, &TNetOptions::RzSpinEditlIntervalChange);
    ApplyLanguage(this);
}

// Clears the global only when it names this panel, so a panel stored there later is left alone.
TNetOptions::~TNetOptions()
{
    if (NetOptions == this)
        NetOptions = nullptr;
}

void TNetOptions::ShowRootOptions(QWidget *hostPanel)
{
    // Without a host panel nothing is filled or shown.
    if (!hostPanel)
        return;
    Loading = true;
    // All three tabs follow administrator mode, which is read once per fill.
    const bool admin = AdminMode.load();
    for (QWidget *p : {RzPanelInfo, RzPanelParam, RzPanelGraph})
        p->setEnabled(admin);
    Look->FillThemes();
    {
        IniFile ini(SettingsIniPath);
        NetName->setText(NetworkName(ini));
        NetDscr->setPlainText(NetworkDescription(ini));
        Look->FillKeys(ini);
    }
    // The host's intervals are loaded first, so that NetIntervalMeas and NetInterval below return
    // the stored pair.
    if (host_)
        host_->LoadNetIntervals();
    Look->ComboBoxThemeChange();
    {
        const QSignalBlocker b1(RzComboBoxlMeasInterval);
        const QSignalBlocker b2(RzSpinEditlInterval);
        FillIntervalUnits(RzComboBoxlMeasInterval);
        // Without a host, the unit index defaults to 2 and the value to 1. A unit index outside
        // 0..4 selects nothing: a stored 7, for example, gives -1.
        const int meas = host_ ? host_->NetIntervalMeas() : 2;
        RzComboBoxlMeasInterval->setCurrentIndex(meas >= 0 && meas < 5 ? meas : -1);
        RzSpinEditlInterval->setValue(host_ ? host_->NetInterval() : 1);
    }
    // Called by hand because the blockers held back the signals. It only clamps the value here,
    // since Loading is still true and it saves nothing.
    RzSpinEditlIntervalChange();
    Loading = false;
    showIn(hostPanel);
    Look->ApplyAutoScale();
    LoadChartData();
}

void TNetOptions::PageControlNetChange()
{
    // The information tab follows the mode too: without it a non-administrator could
    // rename the network after administrator mode ended.
    const bool admin = AdminMode.load();
    for (QWidget *p : {RzPanelInfo, RzPanelParam, RzPanelGraph})
        p->setEnabled(admin);
}

// Reports the outcome of writing the key to status_, with the field to mark and the label "[Net]
// key". Returns Report's answer, which the handlers pass on as "taken".
bool TNetOptions::writeKey(QWidget *field, const QString &key, const QString &value)
{
    return status_->Report(WriteSettingsKey(kNet, key, value), field, SaveTarget::SettingsFile, QStringLiteral("[Net] ") + key);
}

bool TNetOptions::NetNameChange()
{
    // While filling, the field is being set, not edited, so nothing is written and false is
    // returned.
    if (Loading)
        return false;
    const bool saved = writeKey(NetName, QStringLiteral("NetName"), NetName->text());
    // Not stored: the node keeps the stored name, which the field shows again.
    if (host_)
        host_->SetNetworkText(saved ? NetName->text() : NetName->Stored());
    return saved;
}

bool TNetOptions::NetDscrChange()
{
    if (Loading)
        return false;
    // Its lines are kept: a value of the settings file is one line.
    IniFile ini(SettingsIniPath);
    ini.WriteLines(kNet, QStringLiteral("NetDscr"), NetDscr->toPlainText());
    return status_->Report(ini.UpdateFile(), NetDscr, SaveTarget::SettingsFile, QStringLiteral("[Net] NetDscr"));
}

// Clamps the value, stores the pair in the host and saves it. If the save fails, the host's copy
// and both widgets go back to the pair read before the change.
void TNetOptions::RzSpinEditlIntervalChange()
{
    if (RzSpinEditlInterval->value() > RzSpinEditlInterval->maximum())
        RzSpinEditlInterval->setValue(RzSpinEditlInterval->maximum());
    // The fill shows the network's window as read; only a value set here is taken.
    if (!host_ || Loading)
        return;
    // Read before SetNetIntervals overwrites them; these are the only values left to restore from.
    const int stored = host_->NetInterval();
    const int storedMeas = host_->NetIntervalMeas();
    host_->SetNetIntervals(RzSpinEditlInterval->value(), RzComboBoxlMeasInterval->currentIndex());
    if (!status_->Report(host_->SaveNetIntervals(), RzSpinEditlInterval, SaveTarget::SettingsFile,
                         QStringLiteral("[GLOBAL_NET]"))) {
        // Not stored: the window stays the stored one.
        host_->SetNetIntervals(stored, storedMeas);
        showStoredRange(RzSpinEditlInterval, RzComboBoxlMeasInterval, stored, storedMeas);
        return;
    }
    // After a successful save, the queries and chart window are moved to the new span, and then
    // the series are rebuilt.
    LoadChartData();
    BuildChartSeries();
}

// Empty without a host or root domain. Null channel pointers are skipped, and the order is domain,
// then device, then channel.
std::vector<TNetOptions::Reached> TNetOptions::channels() const
{
    std::vector<Reached> r;
    KlDomain *root = host_ ? host_->RootDomain() : nullptr;
    if (!root)
        return r;
    for (const auto &domain : root->Domains)
        for (KlDevice *d : host_->DomainDevices(domain.get()))
            for (KlChannel *c : host_->DeviceChannels(d))
                if (c)
                    r.push_back({domain.get(), d, c});
    return r;
}

// Does nothing unless a chart exists and is shown. Otherwise it clears the chart and adds one
// series for each channel that is not hidden and is on the network chart. Each series is titled
// "domain: device: channel" and takes its line look from the channel's settings.
void TNetOptions::BuildChartSeries()
{
    PanelChart *chart = host_ ? host_->Chart() : nullptr;
    if (!chart || !host_->ChartShown())
        return;
    chart->ClearSeries();
    const IniFile ini(SettingsIniPath);
    for (const Reached &r : channels()) {
        if (r.channel->GetHide() || !r.channel->GetChartNet())
            continue;
        const LineLook line = ReadLineLook(ini, r.channel->ChannelIdx);
        ChannelSeriesLook look;
        look.Title = r.domain->GetName() + QStringLiteral(": ") + r.device->NameShort + QStringLiteral(": ") + r.channel->GetName();
        look.Colour = line.Colour;
        look.Width = line.Width;
        look.Style = line.Style;
        look.Marks = Look->CheckBoxMarker->isChecked();
        look.Points = Look->CheckBoxPoints->isChecked();
        chart->AddChannelSeries(*r.channel, look);
    }
}

// The period comes from the host's stored unit and value, and its start is counted back from one
// moment, now. The chart window below uses that same moment, so the queries and the chart cover
// one span.
void TNetOptions::LoadChartData()
{
    if (!host_)
        return;
    host_->SetChartPeriod(SpanOf(host_->NetIntervalMeas(), host_->NetInterval()));
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime from = HistoryStart(host_->ChartPeriod(), now);
    PanelChart *chart = host_->Chart();
    AxisTitle title;
    for (const Reached &r : channels()) {
        KlChannel *c = r.channel;
        // Every channel found gets its history query moved to the new start, hidden ones included.
        c->SetHistoryQuery(from);
        // A line on the chart reads the window itself, off the window's thread.
        if (chart && !c->GetHide() && c->GetChartNet())
            chart->LoadChannelSeries(*c, from, now);
        // Every channel found adds to the axis title, including hidden channels and channels not
        // on the network chart.
        title.Add(*c);
    }
    if (chart) {
        chart->SetLeftTitle(title.Text());
        chart->SetTimeWindow(from, now);
    }
}

#include "moc_NetOptionsFrame.cpp"
