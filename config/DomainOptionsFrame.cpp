/*
 * Builds and drives the domain property panel, whose edits write into the shown KlDomain and then
 * store it: name and description go to the domain's DOMAINS row, the display window and the
 * polling switch go to the settings file. ShowDomain fills every widget while Loading is true, and
 * each handler wired in the constructor returns early on Loading or on no Domain, so filling
 * writes nothing back. A store that fails sets the domain and its widgets back to the stored
 * values. A text the database stores late after all is applied then through its late-write
 * callback. The chart side rebuilds the domain's lines from channels marked for the domain chart
 * and loads their history over the domain's window.
 */
#include "config/DomainOptionsFrame.h"

#include "config/ChartLookControls.h"
#include "config/PanelHost.h"
#include "config/PanelKit.h"
#include "config/PollingSwitch.h"
#include "config/TextField.h"
#include "core/Db.h"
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
#include <QPointer>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <type_traits>
#include <utility>

// Cleared by the destructor only while it still points at that panel, so a different panel held
// here is kept.
TDomainOptions *DomainOptions = nullptr;

namespace {
// Language section for this panel's messages; the chart look controls use it for theirs too.
const QString kDomainOptionsFrameSection = QStringLiteral("TDomainOptions");
}

TDomainOptions::TDomainOptions(PanelHost *host, QWidget *parent)
    : TPropertyPanel("DomainOptions", "PageControlDom", host, parent)
{
    RzPanelParam = addTab("cxTabSheet1", QStringLiteral("Информация"), "RzPanelParam");
    NameTab(RzPanelParam, "LabelDomainName", "DomainName", "LabelDomainDscr", "DomainDscr", DomainName, DomainDscr);
    RzPanelRequest = addTab("cxTabSheet3", QStringLiteral("Параметры"), "RzPanelRequest");
    {
        auto *v = new QVBoxLayout(RzPanelRequest);
        QGroupBox *range = RangeGroup(RzPanelRequest, 59, RzSpinEditlInterval, RzComboBoxlMeasInterval);
        auto *request = Named<QGroupBox>("RzGroupBoxRequest", RzPanelRequest);
        request->setTitle(QStringLiteral(" Опрос "));
        auto *rl = new QVBoxLayout(request);
        DomRqst = Named<QCheckBox>("DomRqst", request);
        DomRqst->setText(QStringLiteral("Вкл/Выкл"));
        rl->addWidget(DomRqst);
        v->addWidget(range);
        v->addWidget(request);
        v->addStretch(1);
    }
    RzPanelGraph = addTab("cxTabSheet2", QStringLiteral("График"), "RzPanelGraph");
    {
        auto *v = new QVBoxLayout(RzPanelGraph);
        ChartLookSpec spec;
        spec.MessageSection = kDomainOptionsFrameSection;
        spec.Key3D = QStringLiteral("3DChartDom");
        spec.KeyTheme = QStringLiteral("ThemeDom");
        spec.KeyMarker = QStringLiteral("MarkerChartDom");
        spec.KeyPoints = QStringLiteral("PointsChartDom");
        // The look controls get the panel's Loading flag by pointer, so they see the same flag
        // ShowDomain sets.
        Look = new ChartLookControls(spec, host_, status_, &Loading, RzPanelGraph, v);
        Look->ShowChart = [this] { ShowDomainChart(); };
        Look->BoundWritten = [this] { LoadDomainHistory(); };
        v->addStretch(1);
    }
    // Handlers are connected only after every tab's widgets exist; the text fields' Apply
    // callbacks return whether the edit was taken.
    connect(pages_, &QTabWidget::currentChanged, this, &TDomainOptions::PageControlDomChange);
    DomainName->Apply = [this](const QString &) { return DomainNameChange(); };
    DomainDscr->Apply = [this](const QString &) { return DomainDscrChange(); };
    connect(RzSpinEditlInterval, &QSpinBox::valueChanged, this, &TDomainOptions::RzSpinEditlIntervalChange);
    connect(RzComboBoxlMeasInterval, &QComboBox::currentIndexChanged, this, &TDomainOptions::RzSpinEditlIntervalChange);
    connect(DomRqst, &QCheckBox::toggled, this, &TDomainOptions::DomRqstClick);
    ApplyLanguage(this);
}

TDomainOptions::~TDomainOptions()
{
    // Only this panel's own entry is cleared.
    if (DomainOptions == this)
        DomainOptions = nullptr;
}

std::vector<KlChannel *> TDomainOptions::channels() const
{
    std::vector<KlChannel *> r;
    // Empty when no domain is shown or there is no host; null channels are skipped.
    if (!Domain || !host_)
        return r;
    for (KlDevice *d : host_->DomainDevices(Domain))
        for (KlChannel *c : host_->DeviceChannels(d))
            if (c)
                r.push_back(c);
    return r;
}

void TDomainOptions::ShowDomain(QWidget *hostPanel, KlDomain *domain)
{
    // A null host panel or domain changes nothing: the domain shown before stays shown.
    if (!hostPanel || !domain)
        return;
    Domain = domain;
    PageControlDomChange();
    // A name refused for the domain shown before is not this one's.
    if (nameRefused_) {
        status_->Clear();
        nameRefused_ = false;
    }
    Loading = true;
    // The window and polling flag are copied from the domain before any widget is filled; the
    // widgets are set from these copies.
    const int intervalMeas = domain->IntervalMeas;
    const int interval = domain->Interval;
    const bool doRequest = domain->DoRequest;
    DomainDscr->setPlainText(domain->Description);
    DomainName->setText(domain->GetName());
    Look->FillThemes();
    Look->Section = domain->SectionName();
    {
        IniFile ini(SettingsIniPath);
        Look->FillKeys(ini);
    }
    Look->ComboBoxThemeChange();
    {
        // Signals are blocked while the unit list is refilled and set, so the change handler runs
        // once, explicitly, below. An index outside 0..4 selects nothing: IntervalMeas 7 shows an
        // empty unit box.
        const QSignalBlocker b1(RzComboBoxlMeasInterval);
        const QSignalBlocker b2(RzSpinEditlInterval);
        FillIntervalUnits(RzComboBoxlMeasInterval);
        RzComboBoxlMeasInterval->setCurrentIndex(intervalMeas >= 0 && intervalMeas < 5 ? intervalMeas : -1);
        RzSpinEditlInterval->setValue(interval);
    }
    // Loading is still true here, so this only sets the host's chart period from the domain's span
    // and stores nothing.
    RzSpinEditlIntervalChange();
    // Loading still set, so DomRqstClick returns without switching polling or saving.
    DomRqst->setChecked(doRequest);
    Loading = false;
    showIn(hostPanel);
    Look->ApplyAutoScale();
    // The lines show the domain's window whatever else is shown.
    LoadDomainHistory();
}

void TDomainOptions::PageControlDomChange()
{
    const bool admin = AdminMode.load();
    // The request tab itself is not in the list, but its three controls are, so outside admin mode
    // all of the panel's inputs are disabled.
    for (QWidget *w : {RzPanelParam, RzPanelGraph, static_cast<QWidget *>(DomRqst),
                       static_cast<QWidget *>(RzSpinEditlInterval), static_cast<QWidget *>(RzComboBoxlMeasInterval)})
        w->setEnabled(admin);
}

bool TDomainOptions::saveRow(QWidget *field)
{
    // True only when UpdateDomain succeeds; the status reports the result against the field that
    // was edited.
    return status_->Report(TheDatabase.UpdateDomain(Domain), field, SaveTarget::Database,
                    QStringLiteral("DOMAINS row %1").arg(Domain->DomainIdx));
}

QString TDomainOptions::nameRefusal(const QString &name) const
{
    // Two domains of one name cannot be told apart in the tree or the device panel's
    // list of domains to move to; a blank name leaves a node without text. Spaces at
    // either end tell no two names apart.
    const QString wanted = name.trimmed();
    if (wanted.isEmpty())
        return LangText(kDomainOptionsFrameSection, QStringLiteral("MsgEnterNameSubnet"), QStringLiteral("Введите наименование домена"));
    // Only the root's direct subdomains are compared, after trimming and case-sensitively: "
    // Plant " is refused when another domain is named "Plant", "plant" is not.
    if (KlDomain *root = host_ ? host_->RootDomain() : nullptr)
        for (const auto &other : root->Domains)
            if (other && other.get() != Domain && other->GetName().trimmed() == wanted)
                return LangText(kDomainOptionsFrameSection, QStringLiteral("MsgDomainNameUsed"),
                                QStringLiteral("Домен с таким наименованием уже есть"));
    return QString();
}

bool TDomainOptions::DomainNameChange()
{
    if (Loading || !Domain)
        return false;
    // Refused: the domain keeps its stored name, which the field shows again.
    const QString refusal = nameRefusal(DomainName->text());
    // Remembered so that ShowDomain clears the refusal message once another domain is shown.
    nameRefused_ = !refusal.isEmpty();
    if (nameRefused_) {
        status_->Refuse(DomainName, refusal);
        return false;
    }
    // The setter also renames the domain's tree node when it has one, so a refused save restores
    // the node as well.
    return takeText(DomainName, DomainName->text(), Domain->GetName(), [](KlDomain &domain, const QString &name) {
        domain.SetName(name);
        if (domain.Node)
            domain.Node->SetText(name);
    });
}

bool TDomainOptions::DomainDscrChange()
{
    if (Loading || !Domain)
        return false;
    return takeText(DomainDscr, DomainDscr->toPlainText(), Domain->Description,
                    [](KlDomain &domain, const QString &text) { domain.SetDescription(text); });
}

KlDomain *TDomainOptions::domainOfKey(int key) const
{
    // Depth-first search with an explicit stack from the root; the first domain with a matching
    // DomainIdx wins, and null comes back without a host, root or match.
    KlDomain *root = host_ ? host_->RootDomain() : nullptr;
    if (!root)
        return nullptr;
    std::vector<KlDomain *> todo{root};
    while (!todo.empty()) {
        KlDomain *d = todo.back();
        todo.pop_back();
        if (d->DomainIdx == key)
            return d;
        for (const auto &sub : d->Domains)
            if (sub)
                todo.push_back(sub.get());
    }
    return nullptr;
}

template <class Field>
bool TDomainOptions::takeText(Field *field, const QString &typed, QString stored,
                              const std::function<void(KlDomain &, const QString &)> &set)
{
    set(*Domain, typed);
    // stored is a copy taken before set ran; set changes the domain's own text, which is the text
    // restored below.
    if (saveRow(field))
        return true;
    // Not stored: the domain and its node show the stored text, and so does the field.
    set(*Domain, stored);
    // A commit the engine still holds may yet be stored: then the domain holds what is
    // stored, so that its next save does not write the old text back.
    // The write left may be an earlier one (this save wrote nothing): only this row's counts.
    TheDatabase.WhenLastWriteStoredLate(QStringLiteral("UPDATE DOMAINS"), [panel = QPointer<TDomainOptions>(this),
                                                                           key = Domain->DomainIdx, f = QPointer<Field>(field),
                                                                           typed, set](int row) {
        if (!panel || row != key)
            return;
        KlDomain *domain = panel->domainOfKey(key);
        if (!domain)
            return;
        set(*domain, typed);
        // The field is updated only while it still shows that same domain.
        if (panel->Domain != domain || !f)
            return;
        // What is being typed there stays, over the stored text the field now holds.
        const auto edit = f->OpenEdit();
        // Loading is raised while the field's text is replaced so its handlers do not store again;
        // the earlier value is restored rather than false, since this can run while a domain is
        // being filled.
        const bool loading = std::exchange(panel->Loading, true);
        // Chosen at compile time: the description field takes plain text, the name field takes a
        // line of text.
        if constexpr (std::is_same_v<Field, MemoField>)
            f->setPlainText(typed);
        else
            f->setText(typed);
        panel->Loading = loading;
        if (edit)
            f->Reopen(*edit);
    });
    return false;
}

void TDomainOptions::RzSpinEditlIntervalChange()
{
    if (!Domain)
        return;
    if (RzSpinEditlInterval->value() > RzSpinEditlInterval->maximum())
        RzSpinEditlInterval->setValue(RzSpinEditlInterval->maximum());
    // The fill shows the domain's window (an edit may cut it to its range); only a value
    // set here is taken.
    const int storedMeas = Domain->IntervalMeas;
    const int stored = Domain->Interval;
    // Only when not loading are the widgets taken into the domain; while loading, the domain's own
    // window sets the chart period.
    if (!Loading) {
        Domain->IntervalMeas = RzComboBoxlMeasInterval->currentIndex();
        Domain->Interval = RzSpinEditlInterval->value();
    }
    if (host_)
        host_->SetChartPeriod(Domain->HistorySpan());
    if (Loading)
        return;
    // On failure the domain, the spin box, the unit box and the chart period all go back to the
    // stored window; on success history is reloaded first and the chart rebuilt from it.
    if (!status_->Report(Domain->SaveSettings(), RzSpinEditlInterval, SaveTarget::SettingsFile,
                         QStringLiteral("[%1]").arg(Domain->SectionName()))) {
        // Not stored: the window stays the stored one.
        Domain->IntervalMeas = storedMeas;
        Domain->Interval = stored;
        showStoredRange(RzSpinEditlInterval, RzComboBoxlMeasInterval, stored, storedMeas);
        if (host_)
            host_->SetChartPeriod(Domain->HistorySpan());
        return;
    }
    LoadDomainHistory();
    ShowDomainChart();
}

void TDomainOptions::FlipRequest() { DomRqst->toggle(); }

void TDomainOptions::DomRqstClick()
{
    if (Loading || !Domain)
        return;
    const PollingSituation polling{host_ && host_->PollingRuns(), host_ && host_->ClientMode()};
    // SwitchDomainPolling gets the wanted state, the domain's devices, whether polling runs and
    // whether this is a client, plus a save that reports to the status. When it returns false the
    // check box shows the domain's DoRequest again.
    if (!SwitchDomainPolling(*Domain, DomRqst->isChecked(), host_ ? host_->DomainDevices(Domain) : std::vector<KlDevice *>{},
                             polling, [this] {
                                 return status_->Report(Domain->SaveSettings(), DomRqst, SaveTarget::SettingsFile,
                                                        QStringLiteral("[%1]").arg(Domain->SectionName()));
                             }))
        showStored(DomRqst, Domain->DoRequest);
    // The tree caption follows the domain's DoRequest whether or not the switch succeeded.
    const bool on = Domain->DoRequest;
    const QString main = QStringLiteral("TZARVI_MAIN");
    if (host_)
        host_->SetTreeEnableCaption(on ? LangText(main, QStringLiteral("TreeRequestOn"), QStringLiteral("Опрос включен"))
                                       : LangText(main, QStringLiteral("TreeRequestOff"), QStringLiteral("Опрос выключен")));
}

void TDomainOptions::ShowDomainChart()
{
    PanelChart *chart = host_ ? host_->Chart() : nullptr;
    // Nothing is drawn without a domain, a chart, or while the chart is not shown.
    if (!Domain || !chart || !host_->ChartShown())
        return;
    chart->ClearSeries();
    AxisTitle title;
    const IniFile ini(SettingsIniPath);
    for (KlDevice *d : host_->DomainDevices(Domain)) {
        for (KlChannel *c : host_->DeviceChannels(d)) {
            // Hidden channels and channels not marked for the domain chart get no line and, unlike
            // LoadDomainHistory, do not count in the axis title.
            if (!c || c->GetHide() || !c->GetChartDom())
                continue;
            title.Add(*c);
            // Colour, width and style of each line are read from the settings file by the
            // channel's ChannelIdx; marks and points follow the panel's check boxes.
            const LineLook line = ReadLineLook(ini, c->ChannelIdx);
            ChannelSeriesLook look;
            look.Title = d->NameShort + QStringLiteral(": ") + c->GetName();
            look.Colour = line.Colour;
            look.Width = line.Width;
            look.Style = line.Style;
            look.Marks = Look->CheckBoxMarker->isChecked();
            look.Points = Look->CheckBoxPoints->isChecked();
            chart->AddChannelSeries(*c, look);
        }
    }
    chart->SetLeftTitle(title.Text());
}

void TDomainOptions::LoadDomainHistory()
{
    if (!Domain || !host_)
        return;
    host_->SetChartPeriod(Domain->HistorySpan());
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime from = HistoryStart(host_->ChartPeriod(), now);
    PanelChart *chart = host_->Chart();
    AxisTitle title;
    // Every channel's history query starts at from, hidden or not; only visible channels marked
    // for the domain chart load a line.
    for (KlChannel *c : channels()) {
        c->SetHistoryQuery(from);
        // A line on the chart reads the window itself, off the window's thread.
        if (chart && !c->GetHide() && c->GetChartDom())
            chart->LoadChannelSeries(*c, from, now);
        title.Add(*c);
    }
    if (chart) {
        chart->SetLeftTitle(title.Text());
        // The chart's time window is derived from the domain's span and the same now used for the
        // query start.
        chart->SetTimeWindow(HistoryStart(Domain->HistorySpan(), now), now);
    }
}

#include "moc_DomainOptionsFrame.cpp"
