/*
 * Edits the parameter registers of one device through a dialog. The device description's register
 * sets appear as categories in a check tree, and choosing one builds a combo box for each of its
 * registers. Reading the checked categories and writing the edited registers run as background
 * Param::Job tasks. Their callbacks come back to the dialog with item indexes into jobRegisters_.
 * On Modbus lines a LineTask first checks the device's identity, and another reads a run-state
 * register that switches the start and stop buttons. The flags operating_, identifying_ and
 * writing_ gate every action. unwritable_ holds field texts that did not parse, and synced_ keeps
 * the values registers had before editing so that formClose can put them back. PrepareForDevice
 * must run before the handlers, which dereference EditedDevice and its description.
 */
#include "shell/tools/AdditionalParamsLoader.h"
#include "shell/MainSection.h"
#include "core/ShownTime.h"
#include "gui/Widgets.h"
#include "comm/tools/LineTask.h"
#include "comm/tools/ParamIo.h"
#include "comm/tools/ParamJob.h"
#include "comm/tools/RunState.h"
#include "comm/tools/ToolLine.h"
#include "core/ComPort.h"
#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/MessageBox.h"
#include "gui/Language.h"
#include "shell/tools/RegulatorControl.h"
#include "shell/tools/ToolHost.h"
#include "comm/WorkerFlags.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <set>

// The editor currently alive. The constructor sets it, and the destructor clears it only while it
// still points to that same editor.
TADForm *ADForm = nullptr;

namespace {

// Language section that holds this dialog's texts; every ToolText call below passes it with a key
// and a built-in fallback text.
const QString kAdditionalParamsLoaderLang = QStringLiteral("TADForm");
// Object-name prefix of each parameter combo box. BuildParameterControls appends the register's
// index within its set, and controlIndex reads that number back.
const QString kPrefix = QStringLiteral("DeviceParameters");

// The first character of the shown locale's decimal point, or '.' when the locale gives none. It
// is used both to display and to parse numbers.
QChar decimalSeparator()
{
    const QString s = ShownLocale().decimalPoint();
    return s.isEmpty() ? QLatin1Char('.') : s.at(0);
}

// A null device counts as not simulated.
bool isSimulated(const KlDevice *d)
{
    return d && d->ConnectionKind == ConnectKind::Simulated;
}

// Strips kPrefix from the object name and converts the rest. For example, "DeviceParameters7"
// gives 7. A name with no number after the prefix gives 0, because QString::toInt returns 0 on
// failure.
int controlIndex(const QObject *control)
{
    return control->objectName().mid(kPrefix.size()).toInt();
}

QString fileFilter()
{
    return QStringLiteral("Файл параметров прибора (*.ini)");
}

}  // namespace

// Copies the register's type and encoding fields into the form Param works with. The register's
// Accsess flag becomes ReadOnly.
Param::Info ParamInfoOf(const Register &r)
{
    Param::Info i;
    i.RegId = r.REG_ID;
    i.Type = r.StoredType;
    i.Divider = r.Divider;
    i.OrderHi = r.OrderHi;
    i.FormatIntel = r.FormatIntel;
    i.ReadOnly = r.Accsess;
    i.Size = r.Size;
    return i;
}

// Copies every typed value slot, so that Param can pick whichever one matches the register's type.
Param::Value ParamValueOf(const Register &r)
{
    Param::Value v;
    v.Int = r.Value;
    v.Text = r.TextValue;
    v.Int32 = r.Int32Value;
    v.UInt32 = r.UInt32Value;
    v.Float = r.FloatValue;
    v.Double = r.DoubleValue;
    return v;
}

// Stores through the setter that matches the register's stored type. Enumerations, 16-bit integers
// and any other type fall to SetValue with the Int slot.
void StoreParamValue(Register &r, const Param::Value &v)
{
    switch (r.StoredType) {
    case RegText:
        r.SetTextValue(v.Text);
        break;
    case RegInt32:
        r.SetInt32Value(v.Int32);
        break;
    case RegUInt32:
        r.SetUInt32Value(v.UInt32);
        break;
    case RegFloat:
        r.SetFloatValue(v.Float);
        break;
    case RegDouble:
        r.SetDoubleValue(v.Double);
        break;
    default:
        r.SetValue(v.Int);
        break;
    }
}

// Builds the toolbar, the category tree, the scrolling parameter area and the progress strip, then
// wires the buttons. Write, Continue and Cancel start disabled. Write is enabled once edits exist,
// and the other two while reading.
TADForm::TADForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ADForm"));
    ADForm = this;
    resize(1070, 645);
    setMinimumSize(555, 463);

    tbrMain = Named<QWidget>("tbrMain", this);
    RzLabel3 = Named<QLabel>("RzLabel3", QStringLiteral("Файл"), tbrMain);
    RzLabel7 = Named<QLabel>("RzLabel7", QStringLiteral("Параметры"), tbrMain);
    RzLabel2 = Named<QLabel>("RzLabel2", QStringLiteral("Управление"), tbrMain);
    // Toolbar buttons take strong focus so that they can be reached by keyboard, and show text
    // only.
    auto tool = [this](const char *name, const char *text, const char *hint) {
        auto *b = Named<QToolButton>(name, tbrMain);
        b->setText(QString::fromUtf8(text));
        b->setToolTip(QString::fromUtf8(hint));
        b->setFocusPolicy(Qt::StrongFocus);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        return b;
    };
    BtnOpenConfig = tool("BtnOpenConfig", "Открыть", "");
    BtnSaveConfig = tool("BtnSaveConfig", "Сохранить", "");
    BtnUpdate = tool("BtnUpdate", "Прочитать", "Прочитать параметры из прибора");
    BtnApply = tool("BtnApply", "Записать", "Сохранить параметры в прибор");
    BtnStart = tool("BtnStart", "Пуск", "Запустить процесс регулирования");
    BtnStop = tool("BtnStop", "Стоп", "Остановить процесс регулирования");
    // Start is checkable, but BtnStartClick clears the check again after each click.
    BtnStart->setCheckable(true);
    BtnApply->setEnabled(false);
    auto *bar = new QHBoxLayout(tbrMain);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(RzLabel3);
    bar->addWidget(BtnOpenConfig);
    bar->addWidget(BtnSaveConfig);
    bar->addSpacing(12);
    bar->addWidget(RzLabel7);
    bar->addWidget(BtnUpdate);
    bar->addWidget(BtnApply);
    bar->addSpacing(12);
    bar->addWidget(RzLabel2);
    bar->addWidget(BtnStart);
    bar->addWidget(BtnStop);
    bar->addStretch();

    RzSplitter1 = Named<QSplitter>("RzSplitter1", this);
    auto *left = new QWidget(RzSplitter1);
    RzPanel3 = Named<QLabel>("RzPanel3", QStringLiteral("Доступные категории"), left);
    RzCheckTreeDev = Named<QTreeWidget>("RzCheckTreeDev", left);
    RzCheckTreeDev->setHeaderHidden(true);
    RzPanel3->setBuddy(RzCheckTreeDev);
    auto *leftLay = new QVBoxLayout(left);
    leftLay->setContentsMargins(0, 0, 0, 0);
    leftLay->addWidget(RzPanel3);
    leftLay->addWidget(RzCheckTreeDev);
    RzPanel4 = Named<QGroupBox>("RzPanel4", QStringLiteral("Выберите категорию параметров"), RzSplitter1);
    RzPanel4->setEnabled(false);
    ScrollBox = Named<QScrollArea>("ScrollBox", RzPanel4);
    ScrollBox->setWidgetResizable(true);
    // An empty host widget; BuildParameterControls replaces its grid layout each time a category
    // is chosen.
    ScrollBox->setWidget(new QWidget);
    RzPanel5 = Named<QWidget>("RzPanel5", RzPanel4);
    RzLabel1 = Named<QLabel>("RzLabel1", QStringLiteral("Индикатор чтения/записи параметров"), RzPanel5);
    // The property is set on the two status labels whose text changes at run time, before
    // ApplyLanguage runs.
    RzLabel1->setProperty("zarviNoLang", true);
    OpProgress = Named<QProgressBar>("OpProgress", RzPanel5);
    BtnPause = Named<QPushButton>("BtnPause", QStringLiteral("Продолжить"), RzPanel5);
    BtnPause->setToolTip(QStringLiteral("Продолжить выполнение операции"));
    BtnCancel = Named<QPushButton>("BtnCancel", QStringLiteral("Прервать"), RzPanel5);
    BtnPause->setEnabled(false);
    BtnCancel->setEnabled(false);
    // Without this, Enter in a parameter field would trigger the dialog's default button.
    for (QPushButton *b : {BtnPause, BtnCancel})
        b->setAutoDefault(false);
    auto *bottom = new QHBoxLayout(RzPanel5);
    bottom->addWidget(RzLabel1, 1);
    bottom->addWidget(OpProgress, 1);
    bottom->addWidget(BtnPause);
    bottom->addWidget(BtnCancel);
    auto *right = new QVBoxLayout(RzPanel4);
    right->addWidget(ScrollBox, 1);
    right->addWidget(RzPanel5);
    RzSplitter1->setSizes({471, 599});
    RzStatusPane1 = Named<QLabel>("RzStatusPane1", this);
    RzStatusPane1->setProperty("zarviNoLang", true);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(tbrMain);
    lay->addWidget(RzSplitter1, 1);
    lay->addWidget(RzStatusPane1);

    connect(BtnOpenConfig, &QToolButton::clicked, this, &TADForm::ButtonOpenClick);
    connect(BtnSaveConfig, &QToolButton::clicked, this, &TADForm::ButtonSaveClick);
    connect(BtnUpdate, &QToolButton::clicked, this, &TADForm::ButtonMonitorClick);
    connect(BtnApply, &QToolButton::clicked, this, &TADForm::BtnApplyClick);
    connect(BtnStart, &QToolButton::clicked, this, &TADForm::BtnStartClick);
    connect(BtnStop, &QToolButton::clicked, this, &TADForm::BtnStopClick);
    connect(BtnPause, &QPushButton::clicked, this, &TADForm::BtnPauseClick);
    connect(BtnCancel, &QPushButton::clicked, this, &TADForm::BtnCancelClick);
    connect(RzCheckTreeDev, &QTreeWidget::currentItemChanged, this, [this] { RzCheckTreeDevChange(); });

    // FormCreate.
    ApplyLanguage(this);
    // The window says the parameters are unavailable until FillCategories puts the device
    // description in the title.
    setWindowTitle(ToolText(kAdditionalParamsLoaderLang, "MsgParamsDevNotAvailable", "Параметры прибора (НЕДОСТУПНЫ)"));
    RzLabel1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgIndicatorWritingParam", "Индикатор чтения/записи параметров"));
    // Each host callback is tested before it is called, so a host without one leaves the button
    // disabled.
    BtnStart->setEnabled(TheToolHost.StartEnabled && TheToolHost.StartEnabled());
    BtnStop->setEnabled(TheToolHost.StopEnabled && TheToolHost.StopEnabled());

    // The file chooser is a replaceable function; ButtonSaveClick and ButtonOpenClick do nothing
    // when it is empty or returns an empty path.
    ChooseFile = [this](bool save, const QString &folder) {
        const QString title = QStringLiteral("Параметры прибора");
        if (save)
            return QFileDialog::getSaveFileName(this, title, folder, fileFilter());
        return QFileDialog::getOpenFileName(this, title, folder, fileFilter());
    };
}

// A dialog destroyed without being closed still stops its tasks and restores and releases the
// device.
TADForm::~TADForm()
{
    if (!closed_)
        formClose();
    if (ADForm == this)
        ADForm = nullptr;
}

// Returns 2 for a null device and -1 when the connection does not open or the device has no
// description. In the latter case the connection it opened is closed again. It returns 0 once the
// tree is filled. The identity check on Modbus lines only starts here; its answer arrives later
// through identityChecked.
int TADForm::PrepareForDevice(KlDevice *device)
{
    if (!device)
        return 2;
    EditedDevice = device;
    edited_ = ToolDeviceRef(device);
    // A simulated device has nothing to read from.
    if (isSimulated(device))
        BtnUpdate->setEnabled(false);
    if (device->OpenConnection(true) != 0)
        return -1;
    if (!device->Descriptor) {
        // Without a description there is nothing to edit.
        ToolMessage(MsgBox::Error, MsgBox::Ok, kAdditionalParamsLoaderLang, "MsgNoDescription", "Нет описания для данного типа прибора");
        device->CloseConnection();
        return -1;
    }
    if (IsModbusLine(device->ConnectionKind))
        startIdentityCheck();
    FillCategories();
    return 0;
}

// True while the identity check runs or a run-state query has not ended.
bool TADForm::AskingDevice() const
{
    return identifying_ || (runState_ && !runState_->Ended());
}

// When no link can be opened it returns quietly: identifying_ stays false and reading remains
// possible.
void TADForm::startIdentityCheck()
{
    DeviceLinkInfo info;
    std::unique_ptr<DirectLink> link = OpenToolLink(*EditedDevice, &info);
    if (!link)
        return;
    // The device is asked on the tool's thread; reading and writing wait for its answer.
    identifying_ = true;
    BtnUpdate->setEnabled(false);
    // The tasks may finish after the dialog is gone; the QPointer turns their results into no-ops
    // then.
    QPointer<TADForm> self(this);
    const auto failed = [self](const QString &) {
        if (self)
            self->taskFailed();
    };
    identity_ = std::make_unique<LineTask>(
        std::move(link), info,
        [self](LineTask::Context &c) {
            bool answered = false;
            uint16_t w[2] = {0, 0};
            for (int t = 0; t < 4 && !answered && !c.Cancelled(); ++t)
                answered = c.Line.ReadRegisters(0, 2, w);
            const uint16_t id = w[0];
            return std::function<void()>([self, answered, id] {
                if (self)
                    self->identityChecked(answered, id);
            });
        },
        failed);
}

// True once the tracked device reference no longer resolves. The first call cancels any job and
// disables every button that talks to the device. Each job callback checks this before touching a
// register.
bool TADForm::deviceGone()
{
    if (edited_.Get())
        return false;
    // What the editor shows belongs to a device that is no more: nothing of it is asked,
    // written or put back; the window can only be closed.
    EditedDevice = nullptr;
    if (job_)
        job_->Cancel();
    for (QToolButton *b : {BtnUpdate, BtnApply, BtnStart, BtnStop, BtnOpenConfig, BtnSaveConfig})
        b->setEnabled(false);
    BtnPause->setEnabled(false);
    BtnCancel->setEnabled(false);
    return true;
}

// Also clears a pending run-state query, so none is started after the failure. Reading is
// re-enabled only for a device that still exists and is not simulated.
void TADForm::taskFailed()
{
    // The identity or run-state query ended by a fault of ours (logged with its text).
    identifying_ = false;
    runStateDue_ = false;
    const KlDevice *d = edited_.Get();
    BtnUpdate->setEnabled(d && !isSimulated(d));
    jobFailed();
}

// Shows the same text in the status label and in a message box.
void TADForm::jobFailed()
{
    RzLabel1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgToolWorkFailed", "Обмен с прибором прерван ошибкой программы; подробности в журнале"));
    ToolMessage(MsgBox::Error, MsgBox::Ok, kAdditionalParamsLoaderLang, "MsgToolWorkFailed", "Обмен с прибором прерван ошибкой программы; подробности в журнале");
}

// A device that did not answer keeps the dialog open with a message. Only an answer whose identity
// differs from the device's factory id closes it, with result -1. A run-state query deferred while
// identifying is sent now.
void TADForm::identityChecked(bool answered, uint16_t id)
{
    identifying_ = false;
    if (deviceGone())
        return;  // deleted while it was asked
    KlDevice *d = edited_.Get();
    if (answered && int(id) != d->FactoryId()) {
        MsgBox::Show(MsgBox::Information, MsgBox::Ok, ToolText(QStringLiteral("Common"), "MsgError", "Ошибка"),
                     ToolText(kAdditionalParamsLoaderLang, "MsgIdentWithExpected", "Несовпадение запрошенного идентификатора с ожидаемым"));
        // Nothing was edited yet: the window closes with the link, as a refused opening.
        formClose();
        done(-1);
        return;
    }
    BtnUpdate->setEnabled(!isSimulated(d));
    if (!answered)
        ToolMessage(MsgBox::Error, MsgBox::Ok, QStringLiteral("TComSettings"), "MsgPacketError",
                    "Не удалось считать параметры. Прибор не отвечает");
    if (runStateDue_) {
        runStateDue_ = false;
        QueryRunState();
    }
}

// Returns PrepareForDevice's non-zero code without showing the dialog, otherwise the dialog's exec
// result.
int TADForm::OpenForDevice(KlDevice *device)
{
    const int r = PrepareForDevice(device);
    if (r != 0)
        return r;
    return exec();
}

// Returns null when any link of the chain is missing: device, description, set or register.
Register *TADForm::registerOf(int category, int index) const
{
    const DDevice *d = EditedDevice && EditedDevice->Descriptor ? EditedDevice->Descriptor.get() : nullptr;
    const RegistrySet *set = d ? d->GetSet(category) : nullptr;
    return set ? set->GetRegister(index) : nullptr;
}

// Categories are the children of the single root item, created in set order, so the child's
// position is the set index. The root itself, or no selection, gives -1.
int TADForm::selectedCategory() const
{
    QTreeWidgetItem *item = RzCheckTreeDev->currentItem();
    if (!item || !item->parent())
        return -1;
    return item->parent()->indexOfChild(item);
}

// A category index beyond the tree, or an empty tree, counts as unchecked.
bool TADForm::categoryChecked(int category) const
{
    QTreeWidgetItem *root = RzCheckTreeDev->topLevelItem(0);
    QTreeWidgetItem *item = root ? root->child(category) : nullptr;
    return item && item->checkState(0) == Qt::Checked;
}

// A root in any state other than Unchecked counts as a choice, even when no child is checked.
bool TADForm::anyChecked() const
{
    QTreeWidgetItem *root = RzCheckTreeDev->topLevelItem(0);
    if (!root)
        return false;
    if (root->checkState(0) != Qt::Unchecked)
        return true;
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->checkState(0) == Qt::Checked)
            return true;
    return false;
}

// Rebuilds the tree from the description: one unchecked root named after the device and one
// unchecked child per set, with an empty caption for a missing set. Start and Stop stay off until
// a run-state answer arrives. That answer is asked for only when the description names a run
// register, meaning a non-zero value.
void TADForm::FillCategories()
{
    const DDevice *d = EditedDevice->Descriptor.get();
    RzCheckTreeDev->clear();
    auto *root = new QTreeWidgetItem(RzCheckTreeDev, {d->GetDescription()});
    root->setFlags(root->flags() | Qt::ItemIsUserCheckable);
    root->setCheckState(0, Qt::Unchecked);
    setWindowTitle(ToolText(kAdditionalParamsLoaderLang, "MsgParamsDevice", "Параметры прибора") + QLatin1Char(' ') + d->GetDescription());
    for (int i = 0; i < d->SetCount(); ++i) {
        const RegistrySet *set = d->GetSet(i);
        auto *item = new QTreeWidgetItem(root, {set ? set->GetCaption() : QString()});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    }
    RzCheckTreeDev->expandAll();
    BtnStart->setEnabled(false);
    BtnStop->setEnabled(false);
    if (d->GetManualRun() != 0)
        QueryRunState();
}

// Enables the parameter area on the first choice. The root shows the device description, and a
// category shows its registers.
void TADForm::RzCheckTreeDevChange()
{
    RzPanel4->setEnabled(true);
    RzPanel4->setTitle(QString());
    QTreeWidgetItem *item = RzCheckTreeDev->currentItem();
    if (!item || !EditedDevice || !EditedDevice->Descriptor)
        return;
    if (!item->parent())
        BuildParameterControls(nullptr);
    else
        BuildParameterControls(EditedDevice->Descriptor->GetSet(item->parent()->indexOfChild(item)));
}

// Non-red fields take the dialog's own text colour, so clearing the mark follows the dialog's
// palette.
void TADForm::markControl(QComboBox *control, bool bad)
{
    QPalette p = control->palette();
    p.setColor(QPalette::Text, bad ? QColor(255, 0, 0) : palette().color(QPalette::Text));
    control->setPalette(p);
}

// building_ stays set for the whole rebuild, so setting a field's text or index here does not
// reach OnDPControlChange as an edit. The old fields and labels are deleted and the host's layout
// is replaced before the new grid is laid out.
void TADForm::BuildParameterControls(RegistrySet *set)
{
    building_ = true;
    ScrollBox->hide();
    for (QComboBox *c : ParamControls)
        delete c;
    for (QLabel *l : ParamLabels)
        delete l;
    ParamControls.clear();
    ParamLabels.clear();
    QWidget *host = ScrollBox->widget();
    delete host->layout();
    auto *grid = new QGridLayout(host);
    grid->setColumnStretch(0, 1);
    // The root item shows only the device's description, with a stretch row beneath it.
    if (!set) {
        auto *label = new QLabel(EditedDevice->Descriptor->GetDescription(), host);
        grid->addWidget(label, 0, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->setRowStretch(1, 1);
        ParamLabels.push_back(label);
        ScrollBox->show();
        building_ = false;
        return;
    }
    const QChar sep = decimalSeparator();
    for (int i = 0; i < set->RegisterCount(); ++i) {
        Register *r = set->GetRegister(i);
        if (!r)
            continue;
        auto *label = new QLabel(r->Description, host);
        auto *control = new QComboBox(host);
        control->setObjectName(kPrefix + QString::number(i));
        control->setFixedWidth(200);
        label->setBuddy(control);
        // The label colour follows the register's state: 1 is green, 3 is blue, 4 is red and any
        // other state is black. OnDPControlChange turns the label red when an edit sets state 4.
        const char *colour = r->ValueState == 1 ? "color: rgb(0,128,0)"
                             : r->ValueState == 3 ? "color: rgb(0,0,255)"
                             : r->ValueState == 4 ? "color: rgb(255,0,0)"
                                                  : "color: black";
        label->setStyleSheet(QString::fromLatin1(colour));
        control->setEnabled(!r->Accsess);
        const Param::Info info = ParamInfoOf(*r);
        const Param::Value value = ParamValueOf(*r);
        switch (r->StoredType) {
        // Entries follow the register's item order, so a combo index equals the item index. A
        // value matching no item leaves the index at -1 and shows "---".
        case RegEnum: {
            for (int k = 0; k < r->ItemCount(); ++k)
                control->addItem(r->GetItem(k) ? r->GetItem(k)->description : QString());
            const int index = r->FindItemIndex(r->Value);
            control->setCurrentIndex(index);
            if (index < 0)
                control->setPlaceholderText(QStringLiteral("---"));
            break;
        }
        case RegUInt16:
        case RegInt16:
        case RegText:
        case RegInt32:
        case RegUInt32:
        case RegFloat:
        case RegDouble: {
            control->setEditable(true);
            // NoInsert keeps Enter from adding the typed text as a new list entry.
            control->setInsertPolicy(QComboBox::NoInsert);
            if (r->StoredType == RegText)
                control->lineEdit()->setMaxLength(qMax(0, r->Size));
            // Only the first register of a channel set is displayed with the first flag.
            const bool first = i == 0 && set->GetKind() == SetChannel;
            // Text typed earlier that did not parse is shown again instead of the register's
            // value, and stays marked red, until it is corrected or replaced by a read or a file.
            const auto typed = unwritable_.find(r->REG_ID);
            const QString text =
                typed != unwritable_.end() ? typed->second : Param::DisplayText(info, value, sep, first);
            control->setEditText(text);
            if (typed != unwritable_.end() ||
                (text == QStringLiteral("Неверное значение") && r->StoredType != RegUInt16 && r->StoredType != RegInt16))
                markControl(control, true);
            // The line edit's keystrokes pass through eventFilter, which can refuse a character
            // before it reaches the field.
            control->lineEdit()->installEventFilter(this);
            break;
        }
        default:
            break;
        }
        grid->addWidget(label, i, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(control, i, 1, Qt::AlignRight | Qt::AlignTop);
        ParamLabels.push_back(label);
        ParamControls.push_back(control);
        // Editable fields report each change of their text, and lists report each change of
        // selection.
        if (control->isEditable())
            connect(control, &QComboBox::editTextChanged, this, [this, control] { OnDPControlChange(control); });
        else
            connect(control, &QComboBox::currentIndexChanged, this, [this, control] { OnDPControlChange(control); });
    }
    // The extra stretch row keeps the fields packed at the top.
    grid->setRowStretch(set->RegisterCount(), 1);
    ScrollBox->show();
    building_ = false;
}

// Ignores changes during a rebuild and changes on read-only registers. The register is found by
// the selected category and the index in the field's object name.
void TADForm::OnDPControlChange(QComboBox *control)
{
    if (building_ || !RzCheckTreeDev->currentItem())
        return;
    const int category = selectedCategory();
    const int index = controlIndex(control);
    Register *r = registerOf(category, index);
    if (!r || r->Accsess)
        return;
    const Param::Info info = ParamInfoOf(*r);
    bool bad = false;
    if (control->isEditable()) {
        Param::Value v = ParamValueOf(*r);
        const QString text = control->currentText();
        // Parses into a copy of the register's value. Only a Stored result is written to the
        // register and puts it in state 4. Every other result leaves the register unchanged and
        // names the reason in the status label.
        const Param::Parse parsed = Param::FromText(info, text, decimalSeparator(), v);
        bad = parsed != Param::Parse::Stored;
        switch (parsed) {
        case Param::Parse::Stored:
            // The value as it was before this edit is kept first, so that closing can put it back.
            rememberSynced(r);
            StoreParamValue(*r, v);
            r->SetState(4);
            break;
        case Param::Parse::Ignored:
            RzLabel1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgValueMissing", "Введите значение параметра"));
            break;
        case Param::Parse::NotANumber:
            RzLabel1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgValueNotNumber", "Значение не является числом"));
            break;
        case Param::Parse::OutOfRange:
            RzLabel1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgValueOutOfRange", "Значение вне допустимого диапазона"));
            break;
        case Param::Parse::TooLong:
            RzLabel1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgTextTooLong", "Текст не помещается в параметр"));
            break;
        case Param::Parse::NotWhole:
            RzLabel1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgValueNotWhole",
                                       "Значение содержит больше знаков после запятой, чем вмещает параметр"));
            break;
        }
        // The register keeps its last value, which the field no longer shows: nothing is
        // written until the field holds a value again.
        if (bad)
            unwritable_[r->REG_ID] = text;
        else
            unwritable_.erase(r->REG_ID);
        markControl(control, bad);
    } else if (r->StoredType == RegEnum) {
        const int i = control->currentIndex();
        // An index outside the register's items cannot be stored, so an error is shown instead.
        if (i < 0 || i >= r->ItemCount()) {
            MsgBox::Show(MsgBox::Error, MsgBox::Ok, ToolText(QStringLiteral("Common"), "MsgError", "Ошибка"),
                         QStringLiteral("Description error"));
        } else {
            rememberSynced(r);
            r->SetValue(r->GetItemValue(i));
            r->SetState(4);
        }
    }
    // The index is checked against the label list before it is used.
    if (index >= 0 && size_t(index) < ParamLabels.size())
        ParamLabels[size_t(index)]->setStyleSheet(r->ValueState == 4 ? QStringLiteral("color: rgb(255,0,0)")
                                                                     : QStringLiteral("color: black"));
    refreshEditState();
}

// Write is switched off when no register holds a value to write. For a simulated device it is
// otherwise left as it was. For any other device it is on only while no field holds unparsed text.
// The count shown comes from the description.
void TADForm::refreshEditState()
{
    DDevice *d = EditedDevice->Descriptor.get();
    if (d->CountValuedRegisters() == 0)
        BtnApply->setEnabled(false);
    else if (!isSimulated(EditedDevice))
        BtnApply->setEnabled(unwritable_.empty());
    EditedCount = d->CountEditedRegisters();
    RzStatusPane1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgParamsChanged", " Параметров изменено:") + QLatin1Char(' ') +
                           QString::number(EditedCount));
}

// Screens only single printable characters typed into a parameter field; editing keys and pasted
// text pass. The line edit's parent is its combo box, which identifies the register. Returning
// true drops the key.
bool TADForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && !building_) {
        auto *edit = qobject_cast<QLineEdit *>(watched);
        auto *control = edit ? qobject_cast<QComboBox *>(edit->parent()) : nullptr;
        auto *key = static_cast<QKeyEvent *>(event);
        const QString typed = key->text();
        if (control && RzCheckTreeDev->currentItem() && typed.size() == 1 && typed.at(0).isPrint()) {
            const Register *r = registerOf(selectedCategory(), controlIndex(control));
            if (r && !Param::KeyAccepted(ParamInfoOf(*r), edit->text(), typed.at(0), decimalSeparator()))
                return true;  // swallowed
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Returns false when every field holds a valid value. Otherwise it names each field with unparsed
// text, by description or by register id when the id is no longer in the description, and disables
// Write. It returns true, so the caller stops.
bool TADForm::refuseUnwritable()
{
    if (unwritable_.empty())
        return false;
    QStringList names;
    if (const DDevice *d = EditedDevice->Descriptor.get())
        for (const auto &[id, text] : unwritable_) {
            const Register *r = d->FindRegister(id);
            names << (r ? r->Description : QString::number(id));
        }
    const QString list = QStringLiteral(": ") + names.join(QStringLiteral(", "));
    BtnApply->setEnabled(false);
    RzLabel1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgValuesNotWritable", "Ничего не записано: поля без допустимого значения") +
                      list);
    ToolMessage(MsgBox::Error, MsgBox::Ok, kAdditionalParamsLoaderLang, "MsgValuesNotWritable",
                "Ничего не записано: поля без допустимого значения", list);
    return true;
}

// Records the register's value and state only when it is not already in state 4. Repeated edits
// therefore keep the value from before the first one.
void TADForm::rememberSynced(Register *r)
{
    if (r && r->ValueState != 4)
        synced_[r->REG_ID] = {ParamValueOf(*r), r->ValueState};
}

// ---- reading ----------------------------------------------------------------------

void TADForm::lampTx()
{
    if (TheToolHost.LampTx)
        TheToolHost.LampTx();
}

void TADForm::lampRx()
{
    if (TheToolHost.LampRx)
        TheToolHost.LampRx();
}

// Every register of the description, not just the checked categories, is put in state 3 first; the
// read then takes only state-3 registers of checked categories.
void TADForm::ButtonMonitorClick()
{
    if (operating_ || identifying_)
        return;
    if (!anyChecked()) {
        ToolMessage(MsgBox::Error, MsgBox::Ok, kAdditionalParamsLoaderLang, "MsgNoSelectedParams", "Не выбраны группы параметров для чтения");
        return;
    }
    DDevice *d = EditedDevice->Descriptor.get();
    for (int i = 0; i < d->RegisterCount(); ++i)
        d->GetRegister(i)->SetState(3);
    BtnUpdate->setEnabled(false);
    RzLabel1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgReadingParameters", "Выполняется чтение параметров..."));
    OpProgress->setValue(0);
    ReadSelectedParameters();
}

// Continues a read stopped by Cancel. Every register the job started was moved out of state 3, so
// only those never reached are read.
void TADForm::BtnPauseClick()
{
    if (operating_ || identifying_)
        return;
    ReadSelectedParameters();
}

// Cancels the running job. Its Ended callback arrives later and sets the buttons for the outcome.
void TADForm::BtnCancelClick()
{
    CancelRequested = true;
    if (job_)
        job_->Cancel();
    BtnPause->setEnabled(true);
    BtnCancel->setEnabled(false);
    ParamEditorBusy = false;
}

// Collects the job items and the registers behind them in one pass. An item's index is its
// position in jobRegisters_, which is how the callbacks find their register.
void TADForm::ReadSelectedParameters()
{
    if (operating_)
        return;
    CancelRequested = false;
    BtnCancel->setEnabled(true);
    BtnPause->setEnabled(false);
    // The unread parameters of the checked categories in tree order, found once; each
    // result comes back with its index in this list.
    DDevice *d = EditedDevice->Descriptor.get();
    jobRegisters_.clear();
    std::vector<Param::JobItem> items;
    int total = 0;
    for (int c = 0; c < d->SetCount(); ++c) {
        if (!categoryChecked(c))
            continue;
        const RegistrySet *set = d->GetSet(c);
        for (int i = 0; set && i < set->RegisterCount(); ++i) {
            Register *r = set->GetRegister(i);
            // total counts every slot of the checked sets, including missing and already-read
            // registers, so progress also reflects what earlier reads did.
            ++total;
            if (!r || r->ValueState != 3)
                continue;
            items.push_back({int(jobRegisters_.size()), ParamInfoOf(*r), ParamValueOf(*r)});
            jobRegisters_.push_back(r);
        }
    }
    MoreToRead = !items.empty();
    // When nothing is left unread, the buttons are reset and no job starts.
    if (items.empty()) {
        BtnPause->setEnabled(true);
        BtnUpdate->setEnabled(true);
        BtnCancel->setEnabled(false);
        return;
    }
    // unread counts the same registers as the items. Progress is total minus unread. For example,
    // with 10 slots of which 4 are already read, unread starts at 6 and the first answer shows 5
    // of 10.
    auto unread = std::make_shared<int>(0);
    for (int c = 0; c < d->SetCount(); ++c)
        if (categoryChecked(c))
            if (const RegistrySet *set = d->GetSet(c))
                for (int i = 0; i < set->RegisterCount(); ++i)
                    if (set->GetRegister(i) && set->GetRegister(i)->ValueState == 3)
                        ++*unread;
    Param::JobCallbacks cb;
    // The registers belong to the device's description: what arrives after the device
    // went touches none of them.
    cb.Starting = [this](int i) {
        if (deviceGone())
            return;
        jobRegisters_[size_t(i)]->SetState(2);
        lampTx();
    };
    cb.Read = [this, total, unread](int i, const Param::Value &v) {
        if (deviceGone())
            return;
        lampRx();
        Register *r = jobRegisters_[size_t(i)];
        StoreParamValue(*r, v);
        r->MarkSynced();
        unwritable_.erase(r->REG_ID);  // the field shows the device's value now
        --*unread;
        OpProgress->setRange(0, qMax(1, total));
        OpProgress->setValue(total - *unread);
    };
    // operating_ is cleared before the device check, so a vanished device still frees the dialog.
    cb.Ended = [this](Param::JobEnd end, int) {
        operating_ = false;
        MoreToRead = false;
        if (deviceGone())
            return;
        switch (end) {
        case Param::JobEnd::Done:
            // After a full read the fields are rebuilt to show the device's values.
            RzCheckTreeDevChange();
            RzLabel1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgParamsLoaded", "Параметры успешно считаны"));
            BtnUpdate->setEnabled(true);
            BtnCancel->setEnabled(false);
            BtnPause->setEnabled(false);
            break;
        case Param::JobEnd::Cancelled:
            BtnPause->setEnabled(true);
            BtnUpdate->setEnabled(true);
            BtnCancel->setEnabled(false);
            break;
        case Param::JobEnd::NoAnswer:
            RzLabel1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgPacketError", "Не удалось считать параметры. Прибор не отвечает"));
            BtnPause->setEnabled(false);
            BtnUpdate->setEnabled(true);
            BtnCancel->setEnabled(false);
            ToolMessage(MsgBox::Error, MsgBox::Ok, kAdditionalParamsLoaderLang, "MsgPacketError",
                        "Не удалось считать параметры. Прибор не отвечает");
            break;
        case Param::JobEnd::Failed:
            BtnCancel->setEnabled(false);
            BtnPause->setEnabled(false);
            BtnUpdate->setEnabled(true);
            jobFailed();
            break;
        // Any other end, including WriteFailed, shows the invalid-value message.
        default:
            BtnCancel->setEnabled(false);
            BtnPause->setEnabled(false);
            BtnUpdate->setEnabled(true);
            ToolMessage(MsgBox::Error, MsgBox::Ok, kAdditionalParamsLoaderLang, "MsgIncorrectValue", "Неверное значение");
            break;
        }
    };
    startJob(Param::Job::Kind::Read, std::move(items), std::move(cb));
}

// Without a device or link, no job starts. Ended is called at once, with NoAnswer for a read or
// WriteFailed for a write, and the call returns false. operating_ is set only for a job that
// really starts.
bool TADForm::startJob(Param::Job::Kind kind, std::vector<Param::JobItem> items, Param::JobCallbacks cb)
{
    // The previous job has reported its end: joining it does not wait.
    job_.reset();
    KlDevice *device = edited_.Get();
    DeviceLinkInfo info;
    std::unique_ptr<DirectLink> link = device ? OpenToolLink(*device, &info) : nullptr;
    if (!link) {
        if (cb.Ended)
            cb.Ended(kind == Param::Job::Kind::Read ? Param::JobEnd::NoAnswer : Param::JobEnd::WriteFailed, -1);
        return false;
    }
    operating_ = true;
    job_ = std::make_unique<Param::Job>(kind, std::move(link), info, std::move(items), std::move(cb));
    return true;
}

// Stops and destroys the job and both line tasks, then clears the identity and pending-query
// flags. When an operation was running it re-enables reading, because Ended may never come.
void TADForm::StopJob()
{
    if (job_)
        job_->Stop();
    job_.reset();
    identity_.reset();
    runState_.reset();
    identifying_ = false;
    runStateDue_ = false;
    if (operating_) {
        operating_ = false;
        writing_ = false;
        BtnUpdate->setEnabled(true);
        BtnCancel->setEnabled(false);
    }
}

// ---- writing ----------------------------------------------------------------------

void TADForm::BtnApplyClick()
{
    // A field with unparsed text stops the whole write before anything is sent.
    if (operating_ || identifying_ || refuseUnwritable())
        return;
    BtnApply->setEnabled(false);
    // The bar's range is the edited count, with a minimum of 1 so that the range never collapses.
    OpProgress->setRange(0, qMax(1, EditedCount));
    RzLabel1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgWritingParameters", "Выполняется запись параметров..."));
    WriterTimer();
}

// Checks the same guards again, because it is also called directly.
void TADForm::WriterTimer()
{
    if (operating_ || identifying_ || refuseUnwritable())
        return;
    DDevice *d = EditedDevice->Descriptor.get();
    if (d->CountValuedRegisters() == 0) {
        OpProgress->setValue(0);
        RzLabel1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgNoChangedParams", "Нет измененных параметров"));
        ToolMessage(MsgBox::Information, MsgBox::Ok, kAdditionalParamsLoaderLang, "MsgNoChangedParams", "Нет измененных параметров");
        return;
    }
    // The edited parameters in description order; read-only ones are never written.
    jobRegisters_.clear();
    std::vector<Param::JobItem> items;
    for (int i = 0; i < d->RegisterCount(); ++i) {
        Register *r = d->GetRegister(i);
        if (!r || r->ValueState != 4 || r->Accsess)
            continue;
        items.push_back({int(jobRegisters_.size()), ParamInfoOf(*r), ParamValueOf(*r)});
        jobRegisters_.push_back(r);
    }
    // left starts at the number of items. Progress is the edited count minus what is left, clamped
    // to the bar. For example, with 5 edited and 5 items, it shows 2 after two writes.
    auto left = std::make_shared<int>(int(items.size()));
    const int edited = EditedCount;
    Param::JobCallbacks cb;
    cb.Written = [this, left, edited](int i) {
        if (deviceGone())
            return;
        // A written register is marked synced, which moves it out of state 4. writeInterrupted
        // relies on this to tell written registers from the rest.
        jobRegisters_[size_t(i)]->MarkSynced();
        --*left;
        OpProgress->setValue(qBound(0, edited - *left, OpProgress->maximum()));
    };
    cb.Ended = [this](Param::JobEnd end, int) {
        operating_ = false;
        writing_ = false;
        if (deviceGone())
            return;
        // A cancelled write lists what reached the device.
        if (end == Param::JobEnd::Cancelled) {
            writeInterrupted();
        } else if (end == Param::JobEnd::Done) {
            RzCheckTreeDevChange();
            OpProgress->setValue(0);
            EditedCount = EditedDevice->Descriptor->CountEditedRegisters();
            RzStatusPane1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgParamsChanged", " Параметров изменено:") + QLatin1Char(' ') +
                                   QString::number(EditedCount));
            RzLabel1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgParamsSaved", "Параметры успешно записаны"));
        } else if (end == Param::JobEnd::Failed) {
            jobFailed();
            BtnApply->setEnabled(true);
        } else {
            RzLabel1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgNoSaveParam", "Не удалось записать параметры. Прибор не отвечает"));
            ToolMessage(MsgBox::Error, MsgBox::Ok, kAdditionalParamsLoaderLang, "MsgNoSaveParam",
                        "Не удалось записать параметры. Прибор не отвечает");
            BtnApply->setEnabled(unwritable_.empty());
        }
    };
    // With no writable edits the Done branch runs directly and no link is opened.
    if (items.empty()) {
        cb.Ended(Param::JobEnd::Done, -1);
        return;
    }
    // writing_ holds true only when a job really started.
    writing_ = startJob(Param::Job::Kind::Write, std::move(items), std::move(cb));
}

// Registers still in state 4 are listed as not written, and all others as written; a dash stands
// for an empty list. The fields are rebuilt so that their colours match.
void TADForm::writeInterrupted()
{
    // The write stopped between two registers (the window was asked to close): which of
    // them reached the device is said, and the rest can be written again.
    QStringList written, left;
    for (const Register *r : jobRegisters_)
        (r->ValueState == 4 ? left : written) << r->Description;
    const QString none = QStringLiteral("-");
    const QString detail =
        QStringLiteral("\n") + ToolText(kAdditionalParamsLoaderLang, "MsgParamsWrittenList", "Записаны:") + QLatin1Char(' ') +
        (written.isEmpty() ? none : written.join(QStringLiteral(", "))) + QStringLiteral("\n") +
        ToolText(kAdditionalParamsLoaderLang, "MsgParamsNotWrittenList", "Не записаны:") + QLatin1Char(' ') +
        (left.isEmpty() ? none : left.join(QStringLiteral(", ")));
    OpProgress->setValue(0);
    RzLabel1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgWriteInterrupted", "Запись параметров прервана"));
    refreshEditState();
    RzCheckTreeDevChange();
    ToolMessage(MsgBox::Warning, MsgBox::Ok, kAdditionalParamsLoaderLang, "MsgWriteInterrupted", "Запись параметров прервана", detail);
}

// A read is stopped like Cancel. A write is only asked to stop, and its Ended callback reports and
// clears the flags.
void TADForm::cancelOperation()
{
    if (!writing_) {
        BtnCancelClick();
        return;
    }
    // A write ends after the register in progress; its end says what was written.
    if (job_)
        job_->Cancel();
}

// ---- parameter files ----------------------------------------------------------------

void TADForm::ButtonSaveClick()
{
    // The file would hold the register's last value, not the text the field shows.
    if (operating_ || refuseUnwritable())
        return;
    const QString folder = Param::FileFolder(EditedDevice->FactoryId());
    QDir().mkpath(folder);
    QString path = ChooseFile ? ChooseFile(true, folder) : QString();
    if (path.isEmpty())
        return;
    if (!path.endsWith(QStringLiteral(".ini"), Qt::CaseInsensitive))
        path += QStringLiteral(".ini");
    const DDevice *d = EditedDevice->Descriptor.get();
    std::vector<Param::FileEntry> entries;
    std::set<int> checked;
    for (int c = 0; c < d->SetCount(); ++c) {
        if (categoryChecked(c))
            checked.insert(c);
        const RegistrySet *set = d->GetSet(c);
        for (int i = 0; set && i < set->RegisterCount(); ++i)
            if (const Register *r = set->GetRegister(i))
                entries.push_back({c, r->Description, ParamInfoOf(*r),
                                   ParamValueOf(*r), r->ValueState});
    }
    if (!Param::SaveFile(path, d->GetIdText(), entries, checked))
        ToolMessage(MsgBox::Error, MsgBox::Ok, kAdditionalParamsLoaderLang, "MsgSaveFileError", "Ошибка записи файла");
}

// Entries and regs are built in the same order, so LoadFile's entry i belongs to register i.
// Nothing is changed when the file's device type differs.
void TADForm::ButtonOpenClick()
{
    if (operating_)
        return;
    const QString folder = Param::FileFolder(EditedDevice->FactoryId());
    QDir().mkpath(folder);
    const QString path = ChooseFile ? ChooseFile(false, folder) : QString();
    if (path.isEmpty())
        return;
    DDevice *d = EditedDevice->Descriptor.get();
    std::vector<Param::FileEntry> entries;
    std::vector<Register *> regs;
    for (int c = 0; c < d->SetCount(); ++c) {
        const RegistrySet *set = d->GetSet(c);
        for (int i = 0; set && i < set->RegisterCount(); ++i)
            if (Register *r = set->GetRegister(i)) {
                entries.push_back({c, r->Description, ParamInfoOf(*r), ParamValueOf(*r), r->ValueState});
                regs.push_back(r);
            }
    }
    const Param::LoadResult res = Param::LoadFile(path, d->GetIdText(), entries);
    if (!res.TypeMatches) {
        ToolMessage(MsgBox::Error, MsgBox::Ok, kAdditionalParamsLoaderLang, "MsgErrorTypeDevice", "Файл параметров не соответствует типу прибора");
        return;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        // Only entries in state 4 are taken. One equal to a value the register already holds in
        // state 4 is skipped, so its first remembered value is not overwritten.
        if (entries[i].State == 4 && !(entries[i].Val == ParamValueOf(*regs[i]) && regs[i]->ValueState == 4)) {
            rememberSynced(regs[i]);
            StoreParamValue(*regs[i], entries[i].Val);
            regs[i]->SetState(4);
            unwritable_.erase(regs[i]->REG_ID);  // the field shows the file's value now
        }
    }
    // Categories named in the file are checked; none is unchecked.
    QTreeWidgetItem *root = RzCheckTreeDev->topLevelItem(0);
    for (int c : res.Categories)
        if (root && root->child(c))
            root->child(c)->setCheckState(0, Qt::Checked);
    RzCheckTreeDevChange();
    // The edited count becomes the file's found count rather than the description's count.
    BtnApply->setEnabled(res.Found > 0 && unwritable_.empty());
    EditedCount = res.Found;
    RzStatusPane1->setText(ToolText(kAdditionalParamsLoaderLang, "MsgParamsChanged", " Параметров изменено:") + QLatin1Char(' ') +
                           QString::number(res.Found));
    if (!res.Refused.isEmpty())
        ToolMessage(MsgBox::Warning, MsgBox::Ok, kAdditionalParamsLoaderLang, "MsgFileValuesRefused",
                    "Значения файла, недопустимые для параметров, не загружены", QStringLiteral(": ") +
                    res.Refused.join(QStringLiteral(", ")));
}

// ---- run state ----------------------------------------------------------------------

void TADForm::QueryRunState()
{
    const ConnectKind kind = EditedDevice->ConnectionKind;
    if (!IsModbusLine(kind) && kind != ConnectKind::Simulated) {
        BtnStart->setEnabled(false);
        BtnStop->setEnabled(false);
        return;
    }
    if (kind == ConnectKind::Simulated)
        return;  // no link: nothing answers
    if (identifying_) {
        runStateDue_ = true;  // asked once the device is known
        return;
    }
    const int reg = EditedDevice->Descriptor->GetManualRun();
    DeviceLinkInfo info;
    std::unique_ptr<DirectLink> link = OpenToolLink(*EditedDevice, &info);
    if (!link)
        return;
    lampTx();
    QPointer<TADForm> self(this);
    runState_ = std::make_unique<LineTask>(
        std::move(link), info,
        [self, reg](LineTask::Context &c) {
            c.Wait(c.Line.RequestDelay());
            uint16_t v = 0;
            const bool answered = !c.Cancelled() && c.Line.ReadRegisters(reg, 1, &v);
            return std::function<void()>([self, answered, v] {
                if (self)
                    self->runStateRead(answered, v);
            });
        },
        [self](const QString &) {
            if (self)
                self->taskFailed();
        });
}

// Without an answer, or with a vanished device, both buttons keep the state they had, which is off
// after FillCategories. A value above 50 also shows an error, besides setting the buttons.
void TADForm::runStateRead(bool answered, uint16_t value)
{
    if (deviceGone() || !answered)
        return;  // both buttons stay off
    lampRx();
    const RunState::Buttons b = RunState::ButtonsFor(value);
    BtnStart->setEnabled(b.Start);
    BtnStop->setEnabled(b.Stop);
    if (value > 50)
        ToolMessage(MsgBox::Error, MsgBox::Ok, kAdditionalParamsLoaderLang, "MsgRequestFailed",
                    "Ошибка запроса. Возможно прибор не поддерживает данную команду");
}

// Produces the callback the regulator calls with the resulting button state; the QPointer makes it
// do nothing once the dialog is gone.
RegulatorControl::ShowState TADForm::runButtons()
{
    // The buttons show the state the device reports after the command, if the editor is
    // still open then.
    QPointer<TADForm> self(this);
    return [self](const RunState::Buttons &b) {
        if (!self)
            return;
        self->BtnStart->setEnabled(b.Start);
        self->BtnStop->setEnabled(b.Stop);
    };
}

void TADForm::BtnStartClick()
{
    // The Start button is only a trigger; its check is cleared so that it never stays pressed.
    if (TheRegulator)
        TheRegulator->StartRegulator(EditedDevice, runButtons());
    BtnStart->setChecked(false);
}

void TADForm::BtnStopClick()
{
    // Stopping needs a Yes; any other answer leaves regulation running.
    if (ToolMessage(MsgBox::Warning, MsgBox::YesNo, kMainSection, "MsgProcessStopped",
                    "Процесс регулирования будет остановлен. Продолжить?") != MsgBox::IdYes)
        return;
    if (TheRegulator)
        TheRegulator->StopRegulator(EditedDevice, runButtons());
}

// ---- closing ------------------------------------------------------------------------

QString TADForm::DropUnsavedWork()
{
    if (EditedCount == 0)
        return QString();
    const QString what = QStringLiteral("%1 changed values in the parameter editor of device \"%2\"")
                             .arg(EditedCount)
                             .arg(EditedDevice ? EditedDevice->NameShort : QString());
    // The close puts the registers back as the device has them.
    EditedCount = 0;
    return what;
}

// Asks only while edits exist; Yes zeroes the count before returning true.
bool TADForm::confirmClose()
{
    if (EditedCount == 0)
        return true;
    if (ToolMessage(MsgBox::Warning, MsgBox::YesNo, kAdditionalParamsLoaderLang, "MsgTADFormClose", "Параметры не сохранены. Выйти?") !=
        MsgBox::IdYes)
        return false;
    EditedCount = 0;
    return true;
}

// Runs once; later calls return at once. Tasks are stopped before any register is restored, so no
// callback writes into it afterwards. The device is looked up again and left alone when it was
// deleted.
void TADForm::formClose()
{
    if (closed_)
        return;
    closed_ = true;
    StopJob();
    // A device deleted meanwhile is neither touched nor put back.
    EditedDevice = edited_.Get();
    if (EditedDevice) {
        // The request timer is stopped, and the node's text reset to the short name, only when
        // polling is not running.
        const bool polling = EditedDevice->PollingRuns();
        if (!polling) {
            if (EditedDevice->RequestTimer)
                EditedDevice->RequestTimer->stop();
            if (EditedDevice->Node)
                EditedDevice->Node->SetText(EditedDevice->NameShort);
        }
        if (DDevice *d = EditedDevice->Descriptor.get())
            for (int i = 0; i < d->RegisterCount(); ++i) {
                Register *r = d->GetRegister(i);
                if (!r)
                    continue;
                auto it = synced_.find(r->REG_ID);
                // An edited register with a remembered value gets that value and state back field
                // by field. Every other register goes through RevertValue.
                if (r->ValueState == 4 && it != synced_.end()) {
                    const Param::Value &v = it->second.first;
                    r->Value = v.Int;
                    r->TextValue = v.Text;
                    r->Int32Value = v.Int32;
                    r->UInt32Value = v.UInt32;
                    r->FloatValue = v.Float;
                    r->DoubleValue = v.Double;
                    r->ValueState = it->second.second;
                } else {
                    r->RevertValue();
                }
            }
        EditedDevice->CloseConnection();
    }
    // The busy flag is cleared even when the device is gone.
    ParamEditorBusy = false;
}

// During an operation the close is refused and the operation is asked to end; the link stays open
// until the job reports its end. Otherwise unsaved edits need confirmation.
void TADForm::closeEvent(QCloseEvent *e)
{
    if (operating_) {
        // The link stays until the operation has ended; ask it to end instead.
        cancelOperation();
        e->ignore();
        return;
    }
    if (!closed_ && !confirmClose()) {
        e->ignore();
        return;
    }
    formClose();
    QDialog::closeEvent(e);
}

// Escape and Cancel take the same path as closing the window.
void TADForm::reject()
{
    if (operating_) {
        cancelOperation();
        return;
    }
    if (!closed_ && !confirmClose())
        return;
    formClose();
    QDialog::reject();
}
