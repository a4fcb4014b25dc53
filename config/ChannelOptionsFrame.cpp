/*
 * Shows and edits one channel's settings in five tabs inside a host panel. ShowChannel fills every
 * control while Loading is set, and the change handlers return at once while it is. Otherwise a
 * handler writes the value into the channel and saves it through the status object. When the save
 * is refused, the handler puts the stored value back in the channel, the settings and the control,
 * and registers a callback that applies the value should the database store the row later. The
 * data tab's chosen row is kept across model resets by its time. Chart line looks are written to
 * the settings file before being drawn.
 */
#include "config/ChannelOptionsFrame.h"

#include "config/ChartLookControls.h"
#include "config/HistoryTable.h"
#include "config/PanelHost.h"
#include "config/PanelKit.h"
#include "config/TextField.h"
#include "config/PollingSwitch.h"
#include "core/AlarmSound.h"
#include "core/Db.h"
#include "core/ShownTime.h"
#include "core/StoreValue.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "gui/Language.h"
#include "platform/IniFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

// The shown instance, or null. The destructor clears it only when it still points at the object
// being destroyed.
TChanOptions *ChanOptions = nullptr;

namespace {

const QString kChanSection = QStringLiteral("TChanOptions");
// The colour box's value until ShowChannel sets the channel's stored colour.
constexpr int kNavy = 8388608;

void setBold(QWidget *w)
{
    QFont f = w->font();
    f.setBold(true);
    w->setFont(f);
}

// A group of check boxes whose texts are the group's ".Items".
QGroupBox *checkGroup(const char *name, const char *title, const std::vector<const char *> &items, QCheckBox **out,
                      QWidget *parent)
{
    auto *g = Named<QGroupBox>(name, parent);
    g->setTitle(QString::fromUtf8(title));
    g->setProperty("zarviItems", true);
    auto *l = new QVBoxLayout(g);
    for (size_t i = 0; i < items.size(); ++i) {
        out[i] = new QCheckBox(QString::fromUtf8(items[i]), g);
        l->addWidget(out[i]);
    }
    return g;
}

}  // namespace

// The tabs are added in this order; the page indexes that ActivePage and PageControlChange compare
// with TabParams and TabData depend on it.
TChanOptions::TChanOptions(PanelHost *host, QWidget *parent) : TPropertyPanel("ChanOptions", "PageControl", host, parent)
{
    buildInfo(addTab("cxTabSheet1", QStringLiteral("Информация"), "RzPanelInfo"));
    buildParams(addTab("TabSheetParams", QStringLiteral("Параметры"), "RzPanel2"));
    buildChart(addTab("cxTabSheet3", QStringLiteral("График"), "RzPanel3"));
    buildData(addTab("TabSheetChData", QStringLiteral("Данные"), "TabSheetChDataPanel"));
    buildAlarm(addTab("cxTabSheetAlarm", QStringLiteral("Сигнализация"), "RzPanelAlarm"));
    connect(pages_, &QTabWidget::currentChanged, this, &TChanOptions::PageControlChange);
    // A replaceable picker, used only by SoundButtonClick. A null picker makes the browse action
    // do nothing, and an empty result leaves the field as it was.
    PickSoundFile = [this](const QString &folder) {
        return QFileDialog::getOpenFileName(
            this, LangText(kChanSection, QStringLiteral("OpenDialogFile.Title"), QStringLiteral("Выберите звуковой файл")),
            folder, LangText(kChanSection, QStringLiteral("OpenDialogFile.Filter"),
                             QStringLiteral("Звуковые файлы (wav) (*.wav);;Все файлы (*)")));
    };
    // Runs after every tab is built, so that every named child can be reached.
    ApplyLanguage(this);
}

TChanOptions::~TChanOptions()
{
    if (ChanOptions == this)
        ChanOptions = nullptr;
}

void TChanOptions::buildInfo(QWidget *panel)
{
    RzPanelInfo = panel;
    auto *g = new QGridLayout(panel);
    // Shown only: read-only, with no buttons. DevChannelChange still cuts a value above 32767 to
    // fit the channel's 16-bit field.
    DevChannel = NamedSpin("DevChannel", panel, 1, 86400, 1);
    DevChannel->setReadOnly(true);
    DevChannel->setButtonSymbols(QAbstractSpinBox::NoButtons);
    setBold(DevChannel);
    RegModbus = NamedSpin("RegModbus", panel, 1, 86400, 1);
    RegModbus->setReadOnly(true);
    RegModbus->setButtonSymbols(QAbstractSpinBox::NoButtons);
    ChName = Named<TextField>("ChName", panel);
    ChName->setMaxLength(50);
    setBold(ChName);
    FactoryNameChannel = Named<QPlainTextEdit>("FactoryNameChannel", panel);
    FactoryNameChannel->setTabChangesFocus(true);
    FactoryNameChannel->setMaximumHeight(48);
    LimitText(FactoryNameChannel, 50);
    RzEditSerialNumbCh = Named<KeyField>("RzEditSerialNumbCh", panel);
    RzEditSerialNumbCh->setMaxLength(20);
    ChDescr = Named<MemoField>("ChDescr", panel);
    ChDescr->setTabChangesFocus(true);
    LimitText(ChDescr, 512);
    RzComboBoxParam = Named<QComboBox>("RzComboBoxParam", panel);
    RzComboBoxParam->setEditable(true);
    RzComboBoxParam->setMaxVisibleItems(10);
    RzComboBoxParam->setInsertPolicy(QComboBox::NoInsert);
    RzEditUnit = Named<KeyField>("RzEditUnit", panel);
    LabelOn = NamedLabel("LabelOn", "Состояние On =", panel);
    LabelOff = NamedLabel("LabelOff", "Состояние Off =", panel);
    EditStateOn = NumberEdit("EditStateOn", panel, 0);
    EditStateOff = NamedSpin("EditStateOff", panel, -1000000000, 1000000000, 0);
    EditStateOff->setButtonSymbols(QAbstractSpinBox::NoButtons);
    // The state fields stay hidden until RzComboBoxParamChange meets a state kind.
    for (QWidget *w : {static_cast<QWidget *>(LabelOn), static_cast<QWidget *>(LabelOff),
                       static_cast<QWidget *>(EditStateOn), static_cast<QWidget *>(EditStateOff)})
        w->hide();

    int r = 0;
    // r is captured by reference, so each call takes the next grid row; the state rows and the
    // stretch follow after it.
    auto row = [&](const char *name, const char *text, QWidget *field) {
        g->addWidget(NamedLabel(name, text, panel), r, 0);
        g->addWidget(field, r++, 1);
    };
    row("LabelDevChannel", "Номер канала", DevChannel);
    row("LabelRegModbus", "Регістр", RegModbus);
    row("LabelChName", "Название канала", ChName);
    row("LabelFactoryName", "Заводское наименование ", FactoryNameChannel);
    row("LabelSerialNumbCh", "Серийный номер", RzEditSerialNumbCh);
    row("LabelChDescr", "Описание", ChDescr);
    row("LabelParam", "Измеряемый параметр", RzComboBoxParam);
    row("LabelUnit", "Единица измерения", RzEditUnit);
    g->addWidget(LabelOn, r, 0);
    g->addWidget(EditStateOn, r++, 1);
    g->addWidget(LabelOff, r, 0);
    g->addWidget(EditStateOff, r++, 1);
    g->setRowStretch(r, 1);

    // The handlers ignore the text passed in and read their field themselves; their bool result
    // reports whether the value was stored.
    ChName->Apply = [this](const QString &) { return ChNameChange(); };
    connect(FactoryNameChannel, &QPlainTextEdit::textChanged, this, &TChanOptions::FactoryNameChannelChange);
    RzEditSerialNumbCh->Apply = [this](const QString &) { return RzEditSerialNumbChChange(); };
    ChDescr->Apply = [this](const QString &) { return ChDescrChange(); };
    connect(RzComboBoxParam, &QComboBox::currentTextChanged, this, &TChanOptions::RzComboBoxParamChange);
    RzEditUnit->Apply = [this](const QString &) { return RzEditUnitChange(); };
    connect(DevChannel, &QSpinBox::valueChanged, this, &TChanOptions::DevChannelChange);
    // Both spins route to DevChannelChange, which takes DevChannel's value only.
    connect(RegModbus, &QSpinBox::valueChanged, this, &TChanOptions::DevChannelChange);
    connect(EditStateOn, &QDoubleSpinBox::valueChanged, this, &TChanOptions::EditStateOnChange);
    connect(EditStateOff, &QSpinBox::valueChanged, this, &TChanOptions::EditStateOffChange);
}

void TChanOptions::buildParams(QWidget *panel)
{
    RzPanel2 = panel;
    auto *v = new QVBoxLayout(panel);
    auto *request = Named<QGroupBox>("GroupBoxRequest", panel);
    request->setTitle(QStringLiteral("Опрос"));
    auto *rg = new QGridLayout(request);
    ChRequest = NamedCheck("ChRequest", "Опрашивать канал", request);
    RqstPeriod = NamedSpin("RqstPeriod", request, 1, 10000000, 60);
    WaitAnswer = NamedSpin("WaitAnswer", request, 0, 10000, 500);
    LastRequest = Named<QLineEdit>("LastRequest", request);
    LastRequest->setEnabled(false);
    rg->addWidget(ChRequest, 0, 0, 1, 2);
    rg->addWidget(NamedLabel("LabelRqstPeriod", "Период опроса, с", request), 1, 0);
    rg->addWidget(RqstPeriod, 1, 1);
    rg->addWidget(NamedLabel("LabelWaitAnswer", "Ожидание ответа, мс", request), 2, 0);
    rg->addWidget(WaitAnswer, 2, 1);
    rg->addWidget(NamedLabel("LabelLastRequest", "Последний опрос", request), 3, 0);
    rg->addWidget(LastRequest, 3, 1);

    GroupBoxWriteDB = Named<QGroupBox>("GroupBoxWriteDB", panel);
    GroupBoxWriteDB->setTitle(QStringLiteral("Запись в БД"));
    auto *wg = new QGridLayout(GroupBoxWriteDB);
    ChSaveToDB = NamedCheck("ChSaveToDB", "Вести запись в БД", GroupBoxWriteDB);
    SaveToDBPeriod = NamedSpin("SaveToDBPeriod", GroupBoxWriteDB, 0, 10000000, 60);
    // Disabled: ShowChannel sets it to the request interval, so it mirrors the polling period.
    SaveToDBPeriod->setEnabled(false);
    LastSaveToDB = Named<QLineEdit>("LastSaveToDB", GroupBoxWriteDB);
    LastSaveToDB->setEnabled(false);
    wg->addWidget(ChSaveToDB, 0, 0, 1, 2);
    wg->addWidget(NamedLabel("LabelSaveToDBPeriod", "Период записи, с", GroupBoxWriteDB), 1, 0);
    wg->addWidget(SaveToDBPeriod, 1, 1);
    wg->addWidget(NamedLabel("LabelLastSaveToDB", "Последняя запись", GroupBoxWriteDB), 2, 0);
    wg->addWidget(LastSaveToDB, 2, 1);

    GroupMonitor = checkGroup("GroupMonitor", "Канал на мониторах",
                              {"глобальной сети", "родительского домена", "родительского прибора", "каналов текущего прибора"},
                              MonitorItems, panel);

    QGroupBox *range = RangeGroup(panel, 1000, RzSpinEditlInterval, RzComboBoxlMeasInterval);

    v->addWidget(request);
    v->addWidget(GroupBoxWriteDB);
    v->addWidget(GroupMonitor);
    v->addWidget(range);
    v->addStretch(1);

    connect(ChRequest, &QCheckBox::toggled, this, &TChanOptions::ChRequestClick);
    connect(RqstPeriod, &QSpinBox::valueChanged, this, &TChanOptions::DevRqstIntChange);
    connect(WaitAnswer, &QSpinBox::valueChanged, this, &TChanOptions::WaitAnswerChange);
    connect(ChSaveToDB, &QCheckBox::toggled, this, &TChanOptions::ChSaveToDBClick);
    for (int i = 0; i < 4; ++i)
        connect(MonitorItems[i], &QCheckBox::toggled, this, [this, i](bool on) { GroupMonitorChange(i, on); });
    connect(RzSpinEditlInterval, &QSpinBox::valueChanged, this, &TChanOptions::RzSpinEditlIntervalChange);
    connect(RzComboBoxlMeasInterval, &QComboBox::currentIndexChanged, this, &TChanOptions::RzSpinEditlIntervalChange);
}

void TChanOptions::buildChart(QWidget *panel)
{
    RzPanel3 = panel;
    auto *v = new QVBoxLayout(panel);
    GroupChart = checkGroup("GroupChart", "Канал на графике", {"глобальной сети", "родительского домена", "родительского прибора"},
                            ChartItems, panel);
    v->addWidget(GroupChart);
    for (int i = 0; i < 3; ++i)
        connect(ChartItems[i], &QCheckBox::toggled, this, [this, i](bool on) { GroupChartChange(i, on); });

    ChartLookSpec spec;
    spec.MessageSection = kChanSection;
    spec.Key3D = QStringLiteral("3DChartCh");
    spec.KeyTheme = QStringLiteral("ThemeCh");
    spec.KeyMarker = QStringLiteral("MarkerChartCh");
    spec.KeyPoints = QStringLiteral("PointsChartCh");
    spec.AutoActsWhileLoading = false;
    // The controls get a pointer to Loading, so they see the same fill state as this panel's
    // handlers.
    Look = new ChartLookControls(spec, host_, status_, &Loading, panel, v);
    // Redraws the channel's series when a chart look changes there.
    Look->ShowChart = [this] { ShowChannelChart(); };

    auto *lines = Named<QGroupBox>("RzGroupBox5", panel);
    lines->setTitle(QStringLiteral("Линии графика"));
    auto *lg = new QGridLayout(lines);
    cbColorChartCh = ColourBox("cbColorChartCh", lines);
    SetColourBoxValue(cbColorChartCh, kNavy);
    WidthLineChartCh = Named<QSlider>("WidthLineChartCh", lines);
    WidthLineChartCh->setOrientation(Qt::Horizontal);
    WidthLineChartCh->setRange(1, 10);
    WidthLineChartCh->setValue(2);
    LabelWidth = Named<QLabel>("LabelWidth", lines);
    LabelWidth->setProperty("zarviNoLang", true);
    LabelWidth->setText(QStringLiteral("2"));
    ComboBoxStyle = Named<QComboBox>("ComboBoxStyle", lines);
    // Its items are pictures without words: as wide as the picture.
    ComboBoxStyle->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ComboBoxStyle->setMinimumContentsLength(0);
    setPenStyleIcons();
    lg->addWidget(NamedLabel("LabelColor", "Цвет", lines), 0, 0);
    lg->addWidget(cbColorChartCh, 0, 1, 1, 2);
    lg->addWidget(NamedLabel("LabelWidthCaption", "Ширина", lines), 1, 0);
    lg->addWidget(WidthLineChartCh, 1, 1);
    lg->addWidget(LabelWidth, 1, 2);
    lg->addWidget(NamedLabel("LabelStyle", "Стиль", lines), 2, 0);
    lg->addWidget(ComboBoxStyle, 2, 1, 1, 2);
    // Inserted at position 2 of the tab's layout, among the items the group and ChartLookControls
    // have already added, rather than at the end.
    v->insertWidget(2, lines);
    v->addStretch(1);

    connect(cbColorChartCh, &QComboBox::currentIndexChanged, this, &TChanOptions::cbColorChartChChange);
    connect(WidthLineChartCh, &QSlider::valueChanged, this, &TChanOptions::WidthLineChartChChange);
    connect(ComboBoxStyle, &QComboBox::currentIndexChanged, this, &TChanOptions::ComboBoxStyleChange);
}

// Item index and item data both equal the style number that LinePenStyle draws and that
// ComboBoxStyleChange stores as StyleLineChartCh.
void TChanOptions::setPenStyleIcons()
{
    // The five line styles drawn: a black line of width 1 five pixels below the item's
    // top, five pixels in from either side.
    const QSize size(72, 11);
    ComboBoxStyle->setIconSize(size);
    for (int i = 0; i < 5; ++i) {
        QPixmap p(size);
        p.fill(Qt::white);
        QPainter painter(&p);
        painter.setPen(QPen(Qt::black, 1, LinePenStyle(i)));
        painter.drawLine(5, 5, size.width() - 5, 5);
        painter.end();
        ComboBoxStyle->addItem(QIcon(p), QString(), i);
    }
}

void TChanOptions::buildData(QWidget *panel)
{
    auto *l = new QVBoxLayout(panel);
    l->setContentsMargins(0, 0, 0, 0);
    LabelDataServer = Named<QLabel>("LabelDataServer", panel);
    LabelDataServer->setProperty("zarviNoLang", true);  // the state's own text
    LabelDataServer->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
    LabelDataServer->setWordWrap(true);
    LabelDataServer->hide();
    l->addWidget(LabelDataServer);
    DBGridTableDataChannel = Named<QTableView>("DBGridTableDataChannel", panel);
    DBGridTableDataChannel->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridTableDataChannel->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridTableDataChannel->verticalHeader()->hide();
    QFont bold = DBGridTableDataChannel->horizontalHeader()->font();
    bold.setBold(true);
    DBGridTableDataChannel->horizontalHeader()->setFont(bold);
    History = new HistoryTableModel(DBGridTableDataChannel);
    // When the table needs older rows, the host reads them beside the window's thread; with no
    // host, nothing more is asked.
    History->SetAskMore([this](KlChannel &ch) {
        if (host_)
            host_->ReadHistoryBeside(ch, true);
    });
    DBGridTableDataChannel->setModel(History);
    // Records the chosen cell's time, column and channel, so that keepChosenRow and
    // restoreChosenRow can find the row again. Moves made during a restore, and invalid indexes,
    // are not recorded.
    connect(DBGridTableDataChannel->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &now) {
        if (restoring_ || !now.isValid())
            return;
        keptTime_ = History->RowTime(now.row());
        keptColumn_ = now.column();
        keptChannel_ = History->Channel() ? History->Channel()->ChannelIdx : -1;
    });
    // The chosen row is kept before a reset and looked for after it, and again each time fetched
    // rows arrive.
    connect(History, &QAbstractItemModel::modelAboutToBeReset, this, [this] { keepChosenRow(); });
    connect(History, &QAbstractItemModel::modelReset, this, [this] { restoreChosenRow(); });
    connect(History, &QAbstractItemModel::rowsInserted, this, [this] { restoreChosenRow(); });
    // The time as wide as its text (a fixed width cut it in some fonts); the value takes
    // the rest.
    DBGridTableDataChannel->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    DBGridTableDataChannel->horizontalHeader()->setStretchLastSection(true);
    l->addWidget(DBGridTableDataChannel);
}

void TChanOptions::buildAlarm(QWidget *panel)
{
    RzPanelAlarm = panel;
    auto *g = new QGridLayout(panel);
    // Start values until ShowChannel sets the channel's range.
    WRH = NumberEdit("WRH", panel, 500);
    WRL = NumberEdit("WRL", panel, -50);
    g->addWidget(NamedLabel("LabelWRH", "Верхняя граница рабочего диапазона", panel), 0, 0, 1, 2);
    g->addWidget(WRH, 0, 2, 1, 2);
    g->addWidget(NamedLabel("LabelWRL", "Нижняя граница рабочего диапазона", panel), 1, 0, 1, 2);
    g->addWidget(WRL, 1, 2, 1, 2);
    AlarmSoundChn = NamedCheck("AlarmSoundChn", "Звуковое оповещение", panel);
    g->addWidget(AlarmSoundChn, 2, 0, 1, 4);
    const char *labels[3][2] = {{"LabelSoundHigh", "Превышение верхней границы"},
                                {"LabelSoundLow", "Превышение нижней границы"},
                                {"LabelSoundDamage", "Авария датчика"}};
    const char *edits[3] = {"SoundHigh", "SoundLow", "SoundDamage"};
    const char *plays[3] = {"PlaySoundHigh", "PlaySoundLow", "PlaySoundDamage"};
    const char *stops[3] = {"btStopPlayHigh", "btStopPlayLow", "btStopPlayAlarm"};
    // The rows 0 to 2 above hold the range and the switch. Each sound then takes two rows, a label
    // row and a field-and-buttons row: sound 0 takes rows 3 and 4, sound 1 rows 5 and 6, sound 2
    // rows 7 and 8, and the e-mail switch starts at row 9.
    int r = 3;
    for (int i = 0; i < 3; ++i) {
        SoundLabels[i] = NamedLabel(labels[i][0], labels[i][1], panel);
        SoundEdits[i] = Named<KeyField>(edits[i], panel);
        QAction *browse = SoundEdits[i]->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
        browse->setObjectName(QString::fromLatin1(edits[i]) + QStringLiteral("Button"));
        browse->setProperty("zarviNoLang", true);
        PlayButtons[i] = Named<QToolButton>(plays[i], panel);
        PlayButtons[i]->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
        StopButtons[i] = Named<QToolButton>(stops[i], panel);
        StopButtons[i]->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
        g->addWidget(SoundLabels[i], r++, 0, 1, 4);
        g->addWidget(SoundEdits[i], r, 0, 1, 2);
        g->addWidget(PlayButtons[i], r, 2);
        g->addWidget(StopButtons[i], r++, 3);
        for (QWidget *w : {static_cast<QWidget *>(SoundLabels[i]), static_cast<QWidget *>(SoundEdits[i]),
                           static_cast<QWidget *>(PlayButtons[i]), static_cast<QWidget *>(StopButtons[i])})
            w->setEnabled(false);
        SoundEdits[i]->Apply = [this, i](const QString &) { return SoundChange(i); };
        connect(browse, &QAction::triggered, this, [this, i] { SoundButtonClick(i); });
        connect(PlayButtons[i], &QToolButton::clicked, this, [this, i] { PlaySoundClick(i); });
        // All three stop buttons call the same handler, which stops whatever the player is
        // playing.
        connect(StopButtons[i], &QToolButton::clicked, this, &TChanOptions::btStopPlayHighClick);
    }
    AlarmEmailChn = NamedCheck("AlarmEmailChn", "Оповещение по e-mail", panel);
    RzMaskEditAlarmEmailCh = Named<KeyField>("RzMaskEditAlarmEmailCh", panel);
    RzMaskEditAlarmEmailCh->setEnabled(false);
    AlarmSMSChn = NamedCheck("AlarmSMSChn", "СМС-оповещение", panel);
    RzMaskEditAlarmSMSCh = Named<KeyField>("RzMaskEditAlarmSMSCh", panel);
    RzMaskEditAlarmSMSCh->setInputMask(kSmsMask);
    RzMaskEditAlarmSMSCh->setEnabled(false);
    // Each switch above its field: side by side they would not fit a narrow pane.
    g->addWidget(AlarmEmailChn, r++, 0, 1, 4);
    g->addWidget(RzMaskEditAlarmEmailCh, r++, 0, 1, 4);
    g->addWidget(AlarmSMSChn, r++, 0, 1, 4);
    g->addWidget(RzMaskEditAlarmSMSCh, r++, 0, 1, 4);
    g->setRowStretch(r, 1);

    connect(WRH, &QDoubleSpinBox::valueChanged, this, &TChanOptions::WRHChange);
    connect(WRL, &QDoubleSpinBox::valueChanged, this, &TChanOptions::WRLChange);
    connect(AlarmSoundChn, &QCheckBox::toggled, this, &TChanOptions::AlarmSoundChnClick);
    connect(AlarmEmailChn, &QCheckBox::toggled, this, &TChanOptions::AlarmEmailChnClick);
    connect(AlarmSMSChn, &QCheckBox::toggled, this, &TChanOptions::AlarmSMSChnClick);
    RzMaskEditAlarmEmailCh->Apply = [this](const QString &) { return RzMaskEditAlarmEmailChChange(); };
    RzMaskEditAlarmSMSCh->Apply = [this](const QString &) { return RzMaskEditAlarmSMSChChange(); };
}

// Empty with no channel shown; Look->Section and the settings keys are written under this name.
QString TChanOptions::section() const { return Channel_ ? Channel_->SectionName() : QString(); }

bool TChanOptions::save(QWidget *field) { return status_->SaveChannel(Channel_, field); }

void TChanOptions::resave()
{
    // What of the change reached the settings file or the row is put back. The part that
    // refused the change refuses this too and holds the stored value still, so the outcome
    // tells nothing new (the failure is on the status line and in the log already).
    if (Channel_)
        (void)Channel_->SaveSettings();
}

// stored is taken by value, as it was before set ran; a reference to a field such as FactoryNumb
// would see the typed value once set wrote it. On a refused save, a late store (only when inRow)
// re-applies typed, and the channel and its settings return to stored. The result is whether the
// save succeeded.
bool TChanOptions::takeText(QWidget *field, const QString &typed, QString stored,
                            const std::function<void(KlChannel &, const QString &)> &set, bool inRow)
{
    KlChannel &channel = *Channel_;
    set(channel, typed);
    if (save(field))
        return true;
    if (inRow)
        whenStoredLate(field, [set, typed](KlChannel &c) { set(c, typed); }, typed);
    set(channel, stored);
    resave();
    return false;
}

// The live channel is found again by device key and row, not by the pointer held now, because the
// channel may have been replaced or the panel gone by the time the callback runs. A channel with
// no device registers nothing.
void TChanOptions::whenStoredLate(std::function<void(KlChannel &)> set, std::function<void()> show)
{
    if (!Channel_->Device)
        return;
    // Only an update of this channel's row counts: a new unit's row written before it
    // changes no channel, and the write left may be an earlier one when this save wrote
    // nothing.
    TheDatabase.WhenLastWriteStoredLate(QStringLiteral("UPDATE CHANNELS"), [panel = QPointer<TChanOptions>(this),
                                                                            device = Channel_->Device->DeviceIdx,
                                                                            row = Channel_->ChannelIdx, set = std::move(set),
                                                                            show = std::move(show)](int key) {
        if (key != row)
            return;
        // The dispatcher is reached only while the panel lives, so panel is non-null in the loop
        // below.
        KlDispatcher *dispatcher = panel && panel->host_ ? panel->host_->Dispatcher() : nullptr;
        KlDevice *owner = dispatcher ? dispatcher->FindDeviceByKey(device) : nullptr;
        if (!owner)
            return;
        for (const auto &channel : owner->Channels)
            if (channel && channel->ChannelIdx == key) {
                set(*channel);
                // The value goes into the live channel in any case, but it is shown only if this
                // panel still shows that channel.
                if (panel->Channel_ == channel.get() && show)
                    show();
                return;
            }
    });
}

void TChanOptions::whenStoredLate(QWidget *field, std::function<void(KlChannel &)> set, const QVariant &shown)
{
    // The field is guarded separately: it may be destroyed before a late store arrives.
    whenStoredLate(std::move(set), [this, f = QPointer<QWidget>(field), shown] {
        if (f)
            showStoredLate(f, shown);
    });
}

void TChanOptions::showKindLate(const QString &kind, const QString &unit)
{
    // Loading is set so that RzComboBoxParamChange shows the channel's own unit and saves nothing;
    // the previous value is restored afterwards.
    const bool loading = std::exchange(Loading, true);
    {
        const QSignalBlocker block(RzComboBoxParam);
        RzComboBoxParam->setCurrentIndex(RzComboBoxParam->findText(kind));
        RzComboBoxParam->setEditText(kind);
    }
    // The fill's steps for a kind: the unit box, the state fields, the chart's title.
    RzComboBoxParamChange();
    Loading = loading;
    showStoredLate(RzEditUnit, unit);
}

// ---- fill ------------------------------------------------------------------------------

void TChanOptions::ShowChannel(QWidget *hostPanel, KlChannel *channel)
{
    if (!hostPanel || !channel)
        return;
    // Another channel: nothing is known yet of a read of its rows.
    if (channel != Channel_)
        dataServer_ = DbServerState::Answers;
    Channel_ = channel;
    showDataServer();
    KlChannel *ch = channel;
    const bool admin = AdminMode.load();
    for (QWidget *p : {RzPanelInfo, RzPanel2, RzPanel3, RzPanelAlarm})
        p->setEnabled(admin);
    // Set before any control is filled, and cleared only after the last control below, so no
    // handler saves a filled value back.
    Loading = true;
    // The channel's values are taken first: while Loading, no handler writes them back.
    const float accuracy = ch->Accuracy;
    const int digitization = ch->Digitization;
    const bool massRequest = ch->Device && ch->Device->MassRequest;

    // The kind list is filled under a signal block, so clearing and refilling it fires no kind
    // change.
    LoadChannelKinds();
    {
        const QSignalBlocker block(RzComboBoxParam);
        RzComboBoxParam->clear();
        RzComboBoxParam->addItems(ChannelKinds);
    }
    FactoryNameChannel->setPlainText(ch->NameShort);
    ChName->setText(ch->GetName());
    ChDescr->setPlainText(ch->GetDescription());
    DevChannel->setValue(ch->DevChannel);
    RegModbus->setValue(ch->RegisterAddress);
    WRH->setValue(ch->WorkingRangeHi);
    WRL->setValue(ch->WorkingRangeLo);
    AlarmSoundChn->setChecked(ch->AlarmNotificationSound);
    AlarmEmailChn->setChecked(ch->AlarmNotificationEmail);
    AlarmSMSChn->setChecked(ch->AlarmNotificationSMS);
    RzMaskEditAlarmEmailCh->setText(ch->AlarmNotificationAddrEmail);
    RzMaskEditAlarmSMSCh->setText(ch->AlarmNotificationAddrSMS);
    RzEditSerialNumbCh->setText(TrimRight(ch->FactoryNumb));
    EditStateOn->setValue(accuracy);
    EditStateOff->setValue(digitization);

    // Under the device's mass request, polling is on and its controls are locked; applyGating
    // keeps them locked on later page changes.
    if (massRequest) {
        ChRequest->setChecked(true);
        ChRequest->setEnabled(false);
        RqstPeriod->setEnabled(false);
        WaitAnswer->setEnabled(false);
    } else {
        ChRequest->setChecked(ch->DoRequest);
        for (QWidget *w : {static_cast<QWidget *>(ChRequest), static_cast<QWidget *>(RqstPeriod), static_cast<QWidget *>(WaitAnswer)})
            w->setEnabled(true);
    }
    // Storing to the database is offered only while the channel is polled; ChRequestClick updates
    // this.
    GroupBoxWriteDB->setEnabled(ch->DoRequest);
    ChSaveToDB->setChecked(ch->SaveToDB);

    const bool monitor[4] = {ch->MonitorNet, ch->MonitorDom, ch->MonitorDev, ch->MonitorCh};
    const bool chart[3] = {ch->ChartNet, ch->ChartDom, ch->ChartDev};
    for (int i = 0; i < 4; ++i)
        MonitorItems[i]->setChecked(monitor[i]);
    for (int i = 0; i < 3; ++i)
        ChartItems[i]->setChecked(chart[i]);

    const int requestInterval = ch->RequestInterval;
    const int waitInterval = ch->WaitInterval;
    RqstPeriod->setValue(requestInterval);
    // Shows the polling period: the disabled storage-period box has no value of its own.
    SaveToDBPeriod->setValue(requestInterval);
    WaitAnswer->setValue(waitInterval);
    LastRequest->setText(ch->LastRequestTime.isValid() ? ShownDateTime(ch->LastRequestTime) : QString());
    LastSaveToDB->setText(ch->LastSaveToDB.isValid() ? ShownDateTime(ch->LastSaveToDB) : QString());

    const int intervalMeas = ch->IntervalMeas;
    const int interval = ch->Interval;
    {
        const QSignalBlocker block(RzComboBoxlMeasInterval);
        FillIntervalUnits(RzComboBoxlMeasInterval);
    }
    History->SetTitles(LangText(QStringLiteral("Common"), QStringLiteral("MsgDate"), QStringLiteral("Дата")),
                       LangText(QStringLiteral("Common"), QStringLiteral("MsgValue"), QStringLiteral("Значение")));

    {
        const QSignalBlocker block(pages_);
        // The host's remembered tab is clamped to the existing tabs: 7 with five tabs gives 4. The
        // block keeps PageControlChange from running, so showDataTab is called directly below.
        pages_->setCurrentIndex(host_ ? std::clamp(host_->PageNumbChannel(), 0, pages_->count() - 1) : 0);
    }
    History->SetChannel(ch);
    showDataTab(pages_->currentIndex() == TabData);

    {
        const QSignalBlocker block(RzComboBoxParam);
        RzComboBoxParam->setCurrentIndex(RzComboBoxParam->findText(ch->GetMeasureUnitDscr()));
        RzComboBoxParam->setEditText(ch->GetMeasureUnitDscr());
    }
    // Under Loading this shows the stored unit, the state fields and the chart title, and stores
    // nothing.
    RzComboBoxParamChange();

    {
        const QSignalBlocker b1(RzComboBoxlMeasInterval);
        const QSignalBlocker b2(RzSpinEditlInterval);
        // Indexes 0 to 4 select an interval unit; anything else leaves the box with no selection
        // (-1).
        RzComboBoxlMeasInterval->setCurrentIndex(intervalMeas >= 0 && intervalMeas < 5 ? intervalMeas : -1);
        RzSpinEditlInterval->setValue(interval);
    }
    // Under Loading it only passes the stored window to the host's chart period.
    RzSpinEditlIntervalChange();
    Look->FillThemes();

    // Set before FillKeys, which reads under this section.
    Look->Section = section();
    {
        IniFile ini(SettingsIniPath);
        const QString s = section();
        SoundEdits[0]->setText(ini.ReadString(s, QStringLiteral("AlarmHigh"), QString()));
        SoundEdits[1]->setText(ini.ReadString(s, QStringLiteral("AlarmLow"), QString()));
        SoundEdits[2]->setText(ini.ReadString(s, QStringLiteral("AlarmDamage"), QString()));
        Look->FillKeys(ini);
        // The colour the channel's line is drawn in on every chart.
        storedColour_ = ReadLineLook(ini, ch->ChannelIdx).Colour;
        // Clamped to the slider's range: 0 becomes 1 and 15 becomes 10. A style outside 0 to 4
        // becomes 0.
        storedWidth_ = std::clamp(ini.ReadInteger(s, QStringLiteral("WidthLineChartCh"), 2), 1, 10);
        const int style = ini.ReadInteger(s, QStringLiteral("StyleLineChartCh"), 0);
        storedStyle_ = style >= 0 && style < 5 ? style : 0;
        SetColourBoxValue(cbColorChartCh, storedColour_);
        WidthLineChartCh->setValue(storedWidth_);
        // The style box is blocked; the colour box and the slider still signal, but their handlers
        // return while Loading is set.
        const QSignalBlocker block(ComboBoxStyle);
        ComboBoxStyle->setCurrentIndex(storedStyle_);
    }
    // Set here because WidthLineChartChChange skipped its own label update under Loading.
    LabelWidth->setText(QString::number(WidthLineChartCh->value()));
    Look->ComboBoxThemeChange();

    // Cleared before the panel is shown and the chart loaded, so from here user edits are taken.
    Loading = false;
    showIn(hostPanel);
    Look->ApplyAutoScale();
    // The line shows the channel's window whatever else is shown.
    const QDateTime now = QDateTime::currentDateTime();
    loadChart(HistoryStart(ch->HistorySpan(), now), now);
}

// Drops the channel and the model's link to it, so no late read or handler refers to a channel
// that has gone.
void TChanOptions::Forget()
{
    Channel_ = nullptr;
    History->SetChannel(nullptr);
    dataServer_ = DbServerState::Answers;
    showDataServer();
}

// ---- ChannelPanelView ------------------------------------------------------------------

ChannelPanelView::Page TChanOptions::ActivePage() const
{
    if (isHidden())  // the selection handler hides the panel of another level
        return Page::Other;
    switch (pages_->currentIndex()) {
    case TabParams: return Page::Params;
    case TabData: return Page::ChData;
    default: return Page::Other;
    }
}

void TChanOptions::SetLastRequest(const QString &text) { LastRequest->setText(text); }

void TChanOptions::SetLastSaveToDB(const QString &text) { LastSaveToDB->setText(text); }

void TChanOptions::ReloadHistory()
{
    // The query is reopened only with a channel; the model reloads either way.
    if (Channel_)
        openHistory();
    History->Reload();
}

void TChanOptions::HistoryRead(KlChannel *channel, bool more, DbServerState state)
{
    // A read of a channel no longer shown is ignored, along with its server state.
    if (!channel || channel != Channel_)
        return;
    dataServer_ = state;
    showDataServer();
    // Rows that follow and still wait for a silent server stay asked for.
    if (!more)
        History->Reload();
    else if (state != DbServerState::Silent)
        History->MoreRowsCame();
}

void TChanOptions::openHistory()
{
    // The host reads beside the window's thread when it can; otherwise, with no host or the host
    // declining, the channel opens its own query.
    if (!(host_ && host_->ReadHistoryBeside(*Channel_, false)))
        Channel_->OpenHistoryQuery();
}

// Clears the kept row and marks no channel (-1), so a later restore finds nothing to do.
void TChanOptions::ForgetChosenRow()
{
    keptPending_ = false;
    keptTime_ = {};
    keptChannel_ = -1;
}

void TChanOptions::keepChosenRow()
{
    // Already waiting to be shown again: the view's rows are not the person's any more.
    if (keptPending_ || restoring_)
        return;
    const QModelIndex chosen = DBGridTableDataChannel->currentIndex();
    if (!chosen.isValid() || !keptTime_.isValid())
        return;
    const int top = DBGridTableDataChannel->rowAt(0);
    // The offset from the top visible row keeps the row's place on screen: chosen row 12 with row
    // 10 at the top gives 2. An empty view (rowAt -1) gives 0.
    keptFromTop_ = top >= 0 ? chosen.row() - top : 0;
    keptPending_ = true;
}

void TChanOptions::restoreChosenRow()
{
    if (!keptPending_ || restoring_)
        return;
    KlChannel *ch = History->Channel();
    // No rows of the channel's query shown yet: the row waits for them.
    if (!ch || !History->Showing() || History->rowCount() == 0)
        return;
    // Rows of another channel: the kept row cannot be there.
    if (ch->ChannelIdx != keptChannel_) {
        ForgetChosenRow();
        return;
    }
    restoring_ = true;
    // Newest first: the row is found by its time, fetching as scrolling would, until a
    // row older than it shows it is gone.
    int found = -1;
    bool gone = false;
    for (int r = 0; found < 0 && !gone;) {
        if (r >= History->rowCount()) {
            // At the end of the loaded rows: more rows are fetched, as scrolling would. With none
            // left to fetch, the row is gone.
            const int had = History->rowCount();
            if (!History->canFetchMore({})) {
                gone = true;
                break;
            }
            History->fetchMore({});
            if (History->rowCount() == had)
                break;  // asked of a reader off the window's thread: they come as rows inserted
            // Rows came at once: the loop looks at them from r on.
            continue;
        }
        const QDateTime t = History->RowTime(r);
        if (t == keptTime_)
            found = r;
        else if (t < keptTime_)
            gone = true;
        ++r;
    }
    if (found >= 0) {
        QTableView *grid = DBGridTableDataChannel;
        // The view lays out the new rows first, so that setCurrentIndex and scrollTo see them.
        grid->doItemsLayout();
        grid->setCurrentIndex(History->index(found, keptColumn_));
        // The row goes back to its place on screen: found 40 with offset 2 puts row 38 at the top;
        // the clamp keeps the top within 0 and the last row.
        const int top = std::clamp(found - keptFromTop_, 0, History->rowCount() - 1);
        grid->scrollTo(History->index(top, 0), QAbstractItemView::PositionAtTop);
        keptPending_ = false;
    }
    // When neither found nor gone (rows still on their way), keptPending_ stays set and the next
    // rowsInserted tries again.
    restoring_ = false;
    if (gone)
        ForgetChosenRow();
}

void TChanOptions::showDataServer()
{
    // The label shows only for a state other than Answers; its text comes from the host, and
    // without a host it stays empty.
    const bool shown = dataServer_ != DbServerState::Answers;
    LabelDataServer->setText(shown && host_ ? host_->ServerStateText(dataServer_) : QString());
    LabelDataServer->setVisible(shown);
}

// ---- tabs and gating ---------------------------------------------------------------------

void TChanOptions::applyGating()
{
    const bool admin = AdminMode.load();
    for (QWidget *p : {RzPanelInfo, RzPanel2, RzPanel3, RzPanelAlarm})
        p->setEnabled(admin);
    // Request controls are free only for an administrator, and only when the channel's device has
    // no mass request.
    const bool free = admin && !(Channel_ && Channel_->Device && Channel_->Device->MassRequest);
    for (QWidget *w : {static_cast<QWidget *>(ChRequest), static_cast<QWidget *>(RqstPeriod), static_cast<QWidget *>(WaitAnswer)})
        w->setEnabled(free);
}

void TChanOptions::showDataTab(bool active)
{
    if (active && Channel_) {
        // Entering the tab restarts the query at the channel's window, counted back from now.
        Channel_->SetHistoryQuery(HistoryStart(Channel_->HistorySpan()));
        openHistory();
    }
    History->SetEnabled(active);
    History->Reload();
}

void TChanOptions::PageControlChange()
{
    const int index = pages_->currentIndex();
    if (host_)
        host_->SetPageNumbChannel(index);
    if (index == TabData) {
        showDataTab(true);
    } else {
        History->SetEnabled(false);
        // Leaving the data tab closes the channel's query unless the host's chart is shown.
        if (Channel_ && !(host_ && host_->ChartShown()))
            Channel_->CloseQuery();
    }
    applyGating();
}

// ---- change handlers -------------------------------------------------------------------

void TChanOptions::FlipRequest() { ChRequest->toggle(); }

void TChanOptions::ChRequestClick()
{
    if (Loading || !Channel_)
        return;
    // On a refused switch the box shows the channel's stored state again.
    if (!SwitchChannelPolling(*Channel_, ChRequest->isChecked(), [this] { return save(ChRequest); }))
        showStored(ChRequest, Channel_->DoRequest);
    // The tree caption and the storage group follow the stored state, not the box.
    const bool on = Channel_->DoRequest;
    if (host_)
        host_->SetTreeEnableCaption(on ? LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("TreeRequestOn"), QStringLiteral("Опрос Включен"))
                                       : LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("TreeRequestOff"), QStringLiteral("Опрос Выключен")));
    GroupBoxWriteDB->setEnabled(on);
}

void TChanOptions::RzComboBoxParamChange()
{
    if (!Channel_)
        return;
    KlChannel *ch = Channel_;
    const QString storedKind = ch->GetMeasureUnitDscr();
    const QString storedUnit = ch->GetMeasureUnit();
    // The fill shows the channel's own kind; only a choice made here is taken.
    if (!Loading)
        ch->SetMeasureUnitDscr(RzComboBoxParam->currentText());
    const QString kind = ch->GetMeasureUnitDscr();
    if (host_)
        host_->SetIndicatorTexts(ch->MonitorRow, QStringLiteral("0"), ch->GetMeasureUnit(), kind, QStringLiteral("0"));
    // The fill shows the channel's own unit; a kind chosen here brings the kind's usual
    // unit, which is then stored.
    const int i = ChannelKinds.indexOf(kind);
    // Outside the fill, the unit comes from the kind's position: a kind at index 3 of ChannelKinds
    // brings ChannelUnits[3]; a typed kind not in the list brings an empty unit.
    RzEditUnit->setText(Loading ? ch->GetMeasureUnit() : i >= 0 && i < ChannelUnits.size() ? ChannelUnits.at(i) : QString());
    const bool state = IsStateKind(kind);
    if (state) {
        RzEditUnit->setEnabled(false);
        RzEditUnit->clear();
    } else {
        RzEditUnit->setEnabled(true);
    }
    for (QWidget *w : {static_cast<QWidget *>(EditStateOn), static_cast<QWidget *>(EditStateOff),
                       static_cast<QWidget *>(LabelOn), static_cast<QWidget *>(LabelOff)})
        w->setVisible(state);
    if (PanelChart *chart = host_ ? host_->Chart() : nullptr) {
        const QString k = ch->GetMeasureUnitDscr();
        const QString unit = ch->GetMeasureUnit();
        // The chart's left title is "kind, unit", the kind alone when there is no unit, or empty
        // when there is no kind.
        chart->SetLeftTitle(k.isEmpty() ? QString() : unit.isEmpty() ? k : k + QStringLiteral(", ") + unit);
    }
    if (host_)
        host_->SetIndicatorTexts(ch->MonitorRow, QStringLiteral("0"), ch->GetMeasureUnit(), kind, QStringLiteral("0"));
    if (Loading || save(RzComboBoxParam))
        return;
    // Not stored: the kind and its unit as stored, in the channel, its row and its settings;
    // the box shows them as the fill does (the cursor where it stood before the change).
    QLineEdit *line = RzComboBoxParam->lineEdit();
    // The cursor keeps its place relative to the end of the text: stored "abc", typed "abcd",
    // cursor 4 gives 4 + 3 - 4 = 3, clamped to 0 through 3.
    const int typed = int(RzComboBoxParam->currentText().size());
    const int cursor = line ? line->cursorPosition() + int(storedKind.size()) - typed : 0;
    // A row the engine stores after all holds the kind and its unit: the channel takes them.
    whenStoredLate(
        [kind, unit = ch->GetMeasureUnit()](KlChannel &c) {
            c.SetMeasureUnitDscr(kind);
            c.SetMeasureUnit(unit);
        },
        [this, kind, unit = ch->GetMeasureUnit()] { showKindLate(kind, unit); });
    ch->SetMeasureUnitDscr(storedKind);
    ch->SetMeasureUnit(storedUnit);
    resave();
    // Loading was false to get here, so setting it back to false afterwards restores it. The
    // nested call then only shows the stored kind and unit.
    Loading = true;
    {
        const QSignalBlocker block(RzComboBoxParam);
        RzComboBoxParam->setCurrentIndex(RzComboBoxParam->findText(storedKind));
        RzComboBoxParam->setEditText(storedKind);
        if (line)
            line->setCursorPosition(std::clamp(cursor, 0, int(storedKind.size())));
    }
    RzComboBoxParamChange();
    Loading = false;
}

bool TChanOptions::RzEditUnitChange()
{
    // Nothing to store counts as stored.
    if (Loading || !Channel_)
        return true;
    // The row holds the kind beside the unit: a kind chosen brings its unit here first.
    const QString kind = Channel_->GetMeasureUnitDscr();
    const QString unit = RzEditUnit->text();
    const QString storedUnit = Channel_->GetMeasureUnit();
    Channel_->SetMeasureUnit(unit);
    const bool saved = save(RzEditUnit);
    if (!saved) {
        // A late row holds the typed unit beside the current kind, so both go into the channel.
        whenStoredLate(
            [kind, unit](KlChannel &c) {
                c.SetMeasureUnitDscr(kind);
                c.SetMeasureUnit(unit);
            },
            [this, kind, unit] { showKindLate(kind, unit); });
        Channel_->SetMeasureUnit(storedUnit);
        resave();
    }
    if (host_)
        host_->SetIndicatorTexts(Channel_->MonitorRow, QStringLiteral("0"), Channel_->GetMeasureUnit(), QStringLiteral("0"),
                                 QStringLiteral("0"));
    return saved;
}

bool TChanOptions::ChDescrChange()
{
    if (Loading || !Channel_)
        return false;
    return takeText(ChDescr, ChDescr->toPlainText(), Channel_->GetDescription(),
                    [](KlChannel &c, const QString &text) { c.SetDescription(text); });
}

bool TChanOptions::ChNameChange()
{
    if (Loading || !Channel_)
        return false;
    // The channel's node, tile and line show the name stored.
    const bool saved = takeText(ChName, ChName->text(), Channel_->GetName(),
                                [](KlChannel &c, const QString &name) { c.SetName(name); });
    if (host_)
        host_->SetIndicatorTexts(Channel_->MonitorRow, QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"),
                                 Channel_->GetName());
    PanelChart *chart = host_ ? host_->Chart() : nullptr;
    if (chart && chart->IsVisible() && chart->SeriesCount() > 0)
        chart->SetSeriesTitle(0, (Channel_->Device ? Channel_->Device->NameShort : QString()) + QStringLiteral(": ")
                                     + Channel_->GetName());
    return saved;
}

void TChanOptions::FactoryNameChannelChange()
{
    if (Loading || !Channel_)
        return;
    // This runs on each keystroke, so each keystroke is saved.
    const QString typed = FactoryNameChannel->toPlainText();
    const QString stored = Channel_->NameShort;
    if (takeText(FactoryNameChannel, typed, stored, [](KlChannel &c, const QString &name) { c.SetShortName(name); }))
        return;
    // Not stored: the stored name, the cursor where it stood before the change.
    const int moved = int(stored.size()) - int(typed.size());
    // Example: stored "abc", typed "abxc", cursor at 3 gives moved -1 and cursor 2, inside 0
    // through 3.
    const int cursor = std::clamp(FactoryNameChannel->textCursor().position() + moved, 0, int(stored.size()));
    // Blocked so that restoring the text does not call this handler again.
    const QSignalBlocker block(FactoryNameChannel);
    FactoryNameChannel->setPlainText(stored);
    QTextCursor c = FactoryNameChannel->textCursor();
    c.setPosition(cursor);
    FactoryNameChannel->setTextCursor(c);
}

bool TChanOptions::RzEditSerialNumbChChange()
{
    if (Loading || !Channel_)
        return true;
    return takeText(RzEditSerialNumbCh, RzEditSerialNumbCh->text(), Channel_->FactoryNumb,
                    [](KlChannel &c, const QString &serial) { c.SetSerial(serial); });
}

void TChanOptions::DevChannelChange()
{
    if (Loading || !Channel_)
        return;
    // The value is cut to the 16-bit field: 40000 becomes 32767.
    takeRow(DevChannel, &KlChannel::DevChannel, int16_t(std::min(DevChannel->value(), 32767)));
}

void TChanOptions::EditStateOnChange()
{
    if (Loading || !Channel_)
        return;
    takeRow(EditStateOn, &KlChannel::Accuracy, float(EditStateOn->value()));
}

void TChanOptions::EditStateOffChange()
{
    if (Loading || !Channel_)
        return;
    takeRow(EditStateOff, &KlChannel::Digitization, EditStateOff->value());
}

void TChanOptions::WRHChange()
{
    if (Loading || !Channel_)
        return;
    takeRow(WRH, &KlChannel::WorkingRangeHi, float(WRH->value()));
}

void TChanOptions::WRLChange()
{
    if (Loading || !Channel_)
        return;
    takeRow(WRL, &KlChannel::WorkingRangeLo, float(WRL->value()));
}

void TChanOptions::WaitAnswerChange()
{
    if (Loading || !Channel_)
        return;
    // Under a mass request the box is disabled and the channel's interval is left as it is; only a
    // save runs.
    if (!(Channel_->Device && Channel_->Device->MassRequest))
        take(WaitAnswer, Channel_->WaitInterval, WaitAnswer->value());
    else
        save(WaitAnswer);
}

void TChanOptions::DevRqstIntChange()
{
    if (Loading || !Channel_)
        return;
    if (!(Channel_->Device && Channel_->Device->MassRequest)) {
        // The countdown restarts at the new period only when the period was taken.
        if (take(RqstPeriod, Channel_->RequestInterval, RqstPeriod->value()))
            Channel_->Countdown = RqstPeriod->value();
    } else {
        save(RqstPeriod);
    }
}

void TChanOptions::ChSaveToDBClick()
{
    if (Loading || !Channel_)
        return;
    take(ChSaveToDB, Channel_->SaveToDB, ChSaveToDB->isChecked());
}

void TChanOptions::AlarmSoundChnClick()
{
    // Enabling runs even under Loading, so a filled channel shows the sound controls in its own
    // state.
    const bool on = AlarmSoundChn->isChecked();
    for (int i = 0; i < 3; ++i)
        for (QWidget *w : {static_cast<QWidget *>(SoundLabels[i]), static_cast<QWidget *>(SoundEdits[i]),
                           static_cast<QWidget *>(PlayButtons[i]), static_cast<QWidget *>(StopButtons[i])})
            w->setEnabled(on);
    if (Loading || !Channel_)
        return;
    take(AlarmSoundChn, Channel_->AlarmNotificationSound, on);
}

void TChanOptions::AlarmEmailChnClick()
{
    // As with sound, the field's enabling follows the box during the fill too.
    RzMaskEditAlarmEmailCh->setEnabled(AlarmEmailChn->isChecked());
    if (Loading || !Channel_)
        return;
    take(AlarmEmailChn, Channel_->AlarmNotificationEmail, AlarmEmailChn->isChecked());
}

void TChanOptions::AlarmSMSChnClick()
{
    RzMaskEditAlarmSMSCh->setEnabled(AlarmSMSChn->isChecked());
    if (Loading || !Channel_)
        return;
    take(AlarmSMSChn, Channel_->AlarmNotificationSMS, AlarmSMSChn->isChecked());
}

bool TChanOptions::RzMaskEditAlarmEmailChChange()
{
    if (Loading || !Channel_)
        return true;
    // The settings section holds the address, not the row: a row stored late changes none of it.
    return takeText(
        RzMaskEditAlarmEmailCh, RzMaskEditAlarmEmailCh->text(), Channel_->AlarmNotificationAddrEmail,
        [](KlChannel &c, const QString &address) { c.SetAlarmAddrEmail(address); }, false);
}

// The mask's placeholders are handled by the shared SmsText; the handler below stores its result,
// not the raw field text.
QString TChanOptions::SmsText() const { return ::SmsText(RzMaskEditAlarmSMSCh); }

bool TChanOptions::RzMaskEditAlarmSMSChChange()
{
    if (Loading || !Channel_)
        return true;
    return takeText(
        RzMaskEditAlarmSMSCh, SmsText(), Channel_->AlarmNotificationAddrSMS,
        [](KlChannel &c, const QString &number) { c.SetAlarmAddrSMS(number); }, false);
}

void TChanOptions::GroupMonitorChange(int index, bool checked)
{
    if (!Channel_)
        return;
    if (Loading)
        return;
    bool *flags[4] = {&Channel_->MonitorNet, &Channel_->MonitorDom, &Channel_->MonitorDev, &Channel_->MonitorCh};
    // The view is refreshed only when the flag was taken and there is a host.
    if (!take(MonitorItems[index], *flags[index], checked) || !host_)
        return;
    host_->SetMonitorView(0x8088);
    // Refills this panel (re-entry): nothing of this handler runs after it.
    host_->RefreshSelection();
}

void TChanOptions::GroupChartChange(int index, bool checked)
{
    if (Loading || !Channel_)
        return;
    bool *flags[3] = {&Channel_->ChartNet, &Channel_->ChartDom, &Channel_->ChartDev};
    take(ChartItems[index], *flags[index], checked);
}

bool TChanOptions::SoundChange(int which)
{
    if (Loading || !Channel_)
        return true;
    // Key order matches SoundEdits and the reads in ShowChannel: high, low, damage. which must be
    // 0 to 2.
    static const char *keys[3] = {"AlarmHigh", "AlarmLow", "AlarmDamage"};
    const QString key = QString::fromLatin1(keys[which]);
    // Written to the settings file, not to the channel's row; the report names the section and
    // key.
    return status_->Report(WriteSettingsKey(section(), key, SoundEdits[which]->text()), SoundEdits[which],
                           SaveTarget::SettingsFile, QStringLiteral("[%1] %2").arg(section(), key));
}

void TChanOptions::SoundButtonClick(int which)
{
    if (!PickSoundFile)
        return;
    const QString file = PickSoundFile(SoundsDir);
    if (!file.isEmpty())
        SoundEdits[which]->setText(file);
}

void TChanOptions::PlaySoundClick(int which)
{
    SoundPlayer *player = TheSoundPlayer();
    const QString file = SoundEdits[which]->text();
    // A file played successfully ends here, with no notice.
    if (player && player->PlayFile(file))
        return;
    // What the platform's call did for a file it cannot find: the system's default sound;
    // the panel says why.
    if (player)
        player->PlayWav(ToneWav(880, 250));
    // The notice shows even when there is no player.
    status_->Notice(LangText(kChanSection, QStringLiteral("MsgSoundNotFound"), QStringLiteral("Звуковой файл не найден: ")) + file);
}

void TChanOptions::btStopPlayHighClick()
{
    if (SoundPlayer *player = TheSoundPlayer())
        player->Stop();
}

// ---- history and chart ------------------------------------------------------------------

void TChanOptions::RzSpinEditlIntervalChange()
{
    if (!Channel_)
        return;
    // The maximum is checked explicitly, before the value is read below.
    if (RzSpinEditlInterval->value() > RzSpinEditlInterval->maximum())
        RzSpinEditlInterval->setValue(RzSpinEditlInterval->maximum());
    // The fill shows the channel's window (an edit may cut it to its range); only a value
    // set here is taken.
    const int storedMeas = Channel_->IntervalMeas;
    const int stored = Channel_->Interval;
    if (!Loading) {
        Channel_->IntervalMeas = RzComboBoxlMeasInterval->currentIndex();
        Channel_->Interval = RzSpinEditlInterval->value();
    }
    if (host_)
        host_->SetChartPeriod(Channel_->HistorySpan());
    // The fill only passes the stored window to the chart period; nothing is saved or reloaded.
    if (Loading)
        return;
    if (!save(RzSpinEditlInterval)) {
        // Not stored: the window stays the stored one.
        Channel_->IntervalMeas = storedMeas;
        Channel_->Interval = stored;
        resave();
        // The boxes and the chart period go back to the stored window.
        showStoredRange(RzSpinEditlInterval, RzComboBoxlMeasInterval, stored, storedMeas);
        if (host_)
            host_->SetChartPeriod(Channel_->HistorySpan());
        return;
    }
    // A window that was taken reloads both the data rows and the chart series.
    LoadChannelHistory();
    ShowChannelChart();
}

void TChanOptions::LoadChannelHistory()
{
    if (!Channel_)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime from = HistoryStart(Channel_->HistorySpan(), now);
    Channel_->SetHistoryQuery(from);
    // The rows newest first are the data tab's; the chart reads its own off the window's
    // thread.
    if (pages_->currentIndex() == TabData)
        openHistory();
    History->Reload();
    loadChart(from, now);
}

void TChanOptions::loadChart(const QDateTime &from, const QDateTime &to)
{
    PanelChart *chart = host_ ? host_->Chart() : nullptr;
    if (!chart || !Channel_)
        return;
    chart->LoadChannelSeries(*Channel_, from, to);
    // Loads the series for the window and sets the chart's time axis to the same window.
    chart->SetTimeWindow(from, to);
}

void TChanOptions::ShowChannelChart()
{
    PanelChart *chart = host_ ? host_->Chart() : nullptr;
    // Drawn only while the host's chart is shown.
    if (!Channel_ || !chart || !host_->ChartShown())
        return;
    // The chart holds this channel's one series, which is why the look handlers change series 0.
    chart->ClearSeries();
    ChannelSeriesLook look;
    look.Title = (Channel_->Device ? Channel_->Device->NameShort : QString()) + QStringLiteral(": ") + Channel_->GetName();
    look.Colour = ColourBoxValue(cbColorChartCh);
    look.Width = WidthLineChartCh->value();
    // With no item chosen (-1), style 0 is drawn.
    look.Style = std::max(ComboBoxStyle->currentIndex(), 0);
    look.Marks = Look->CheckBoxMarker->isChecked();
    look.Points = Look->CheckBoxPoints->isChecked();
    chart->AddChannelSeries(*Channel_, look);
}

bool TChanOptions::writeLook(QWidget *field, const QString &key, int value, bool fraction)
{
    // The colour key keeps the float form it has always had.
    const bool written = fraction ? WriteSettingsFloat(section(), key, value) : WriteSettingsInt(section(), key, value);
    const bool ok = status_->Report(written, field, SaveTarget::SettingsFile, QStringLiteral("[%1] %2").arg(section(), key));
    // A refused write puts every look control back to the last values written.
    if (!ok)
        showStoredLook();
    return ok;
}

void TChanOptions::showStoredLook()
{
    const bool loading = Loading;
    // Loading is raised while the controls are reset, so their handlers return without writing;
    // the width label is set by hand afterwards.
    Loading = true;
    SetColourBoxValue(cbColorChartCh, storedColour_);
    WidthLineChartCh->setValue(storedWidth_);
    ComboBoxStyle->setCurrentIndex(storedStyle_);
    Loading = loading;
    LabelWidth->setText(QString::number(storedWidth_));
}

// Each look is written first and then drawn: one not written leaves the line as it was.
void TChanOptions::cbColorChartChChange()
{
    // An item whose data is negative is not taken.
    if (Loading || !Channel_ || cbColorChartCh->currentData().toInt() < 0)
        return;
    const int colour = ColourBoxValue(cbColorChartCh);
    if (!writeLook(cbColorChartCh, QStringLiteral("ColorChartCh"), colour, true))
        return;
    // The stored colour changes only after a successful write, so showStoredLook goes back to the
    // last colour written.
    storedColour_ = colour;
    PanelChart *chart = host_ ? host_->Chart() : nullptr;
    if (chart && chart->SeriesCount() > 0)
        chart->SetSeriesColour(0, colour);
}

void TChanOptions::ComboBoxStyleChange()
{
    if (Loading || !Channel_)
        return;
    const int style = std::max(ComboBoxStyle->currentIndex(), 0);
    if (!writeLook(ComboBoxStyle, QStringLiteral("StyleLineChartCh"), style, false))
        return;
    // Kept as the last style written, for showStoredLook.
    storedStyle_ = style;
    PanelChart *chart = host_ ? host_->Chart() : nullptr;
    if (chart && chart->SeriesCount() > 0)
        chart->SetSeriesStyle(0, style);
}

void TChanOptions::WidthLineChartChChange()
{
    if (Loading || !Channel_)
        return;
    const int width = WidthLineChartCh->value();
    if (!writeLook(WidthLineChartCh, QStringLiteral("WidthLineChartCh"), width, false))
        return;
    // The label and the kept width follow the slider only after a successful write.
    storedWidth_ = width;
    LabelWidth->setText(QString::number(width));
    PanelChart *chart = host_ ? host_->Chart() : nullptr;
    if (chart && chart->SeriesCount() > 0)
        chart->SetSeriesWidth(0, width);
}

#include "moc_ChannelOptionsFrame.cpp"
