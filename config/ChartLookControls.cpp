/*
 * Builds the vertical-scale and extra-look group boxes into a panel's layout and binds each
 * control to its handler. A panel fills the controls with FillThemes, then FillKeys, while its
 * loading flag is set. During the fill the handlers see that flag, write nothing, and at most move
 * the chart. After the fill, each user change writes one key of Section through write, which
 * reports the result on the status line. A written change then reaches the host's main chart. A
 * change not written shows the stored value again: storedLow_, storedHigh_ and storedTheme_ for
 * the bounds and theme, the opposite state for a switch.
 */
#include "config/ChartLookControls.h"

#include "config/PanelHost.h"
#include "config/PanelKit.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSignalBlocker>

namespace {
// Bounds used when the section lacks ChartAxesYMin or ChartAxesYMax, and when manual bounds have
// the maximum at or below the minimum.
constexpr double kFallbackLow = -50;
constexpr double kFallbackHigh = 500;

// A switch as its key holds it.
QString flag(const QCheckBox *box) { return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0"); }
}  // namespace

ChartLookControls::ChartLookControls(const ChartLookSpec &spec, PanelHost *host, PanelStatus *status,
                                     const bool *loading, QWidget *page, QBoxLayout *layout)
    : QObject(page), spec_(spec), host_(host), status_(status), loading_(loading)
{
    RzGroupBox6 = Named<QGroupBox>("RzGroupBox6", page);
    RzGroupBox6->setTitle(QStringLiteral("Масштаб по вертикали"));
    auto *g = new QGridLayout(RzGroupBox6);
    ChartBoardAuto = Named<QCheckBox>("ChartBoardAuto", RzGroupBox6);
    ChartBoardAuto->setText(QStringLiteral("Автомасштабирование"));
    // Automatic scale starts checked, so the bound edits start disabled; FillKeys sets the real
    // state later.
    ChartBoardAuto->setChecked(true);
    LabelHigh = Named<QLabel>("LabelHigh", RzGroupBox6);
    LabelHigh->setText(QStringLiteral("Верхняя граница"));
    ChartBoardHigh = NumberEdit("ChartBoardHigh", RzGroupBox6, 180);
    ChartBoardHigh->setEnabled(false);
    LabelLow = Named<QLabel>("LabelLow", RzGroupBox6);
    LabelLow->setText(QStringLiteral("Нижняя граница"));
    ChartBoardLow = NumberEdit("ChartBoardLow", RzGroupBox6, -40);
    ChartBoardLow->setEnabled(false);
    g->addWidget(ChartBoardAuto, 0, 0, 1, 2);
    g->addWidget(LabelHigh, 1, 0);
    g->addWidget(ChartBoardHigh, 1, 1);
    g->addWidget(LabelLow, 2, 0);
    g->addWidget(ChartBoardLow, 2, 1);

    RzGroupBox1 = Named<QGroupBox>("RzGroupBox1", page);
    RzGroupBox1->setTitle(QStringLiteral("Дополнительно"));
    auto *e = new QGridLayout(RzGroupBox1);
    LabelTheme = Named<QLabel>("LabelTheme", RzGroupBox1);
    LabelTheme->setText(QStringLiteral("Тема"));
    ComboBoxTheme = Named<QComboBox>("ComboBoxTheme", RzGroupBox1);
    CheckBox3D = Named<QCheckBox>("CheckBox3D", RzGroupBox1);
    CheckBox3D->setText(QStringLiteral("3D"));
    CheckBoxMarker = Named<QCheckBox>("CheckBoxMarker", RzGroupBox1);
    CheckBoxMarker->setText(QStringLiteral("Маркеры"));
    CheckBoxPoints = Named<QCheckBox>("CheckBoxPoints", RzGroupBox1);
    CheckBoxPoints->setText(QStringLiteral("Точки"));
    e->addWidget(LabelTheme, 0, 0);
    e->addWidget(ComboBoxTheme, 0, 1);
    e->addWidget(CheckBox3D, 1, 0, 1, 2);
    e->addWidget(CheckBoxMarker, 2, 0, 1, 2);
    e->addWidget(CheckBoxPoints, 3, 0, 1, 2);

    layout->addWidget(RzGroupBox6);
    layout->addWidget(RzGroupBox1);

    // These signals also fire for changes made in code, which is why the handlers check loading()
    // and the reverting code blocks signals.
    connect(ChartBoardAuto, &QCheckBox::toggled, this, &ChartLookControls::ChartBoardAutoClick);
    connect(ChartBoardHigh, &QDoubleSpinBox::valueChanged, this, &ChartLookControls::ChartBoardHighChange);
    connect(ChartBoardLow, &QDoubleSpinBox::valueChanged, this, &ChartLookControls::ChartBoardLowChange);
    connect(ComboBoxTheme, &QComboBox::currentIndexChanged, this, &ChartLookControls::ComboBoxThemeChange);
    connect(CheckBox3D, &QCheckBox::toggled, this, &ChartLookControls::CheckBox3DClick);
    connect(CheckBoxMarker, &QCheckBox::toggled, this, &ChartLookControls::CheckBoxMarkerClick);
    connect(CheckBoxPoints, &QCheckBox::toggled, this, &ChartLookControls::CheckBoxPointsClick);
}

// A combo box's change handler runs only for the user's choice (the fill runs the theme
// handler itself), as the platform's combo boxes did.
void ChartLookControls::FillThemes()
{
    // Without the blocker, addItems would move the current index from -1 to 0 and run
    // ComboBoxThemeChange during the fill.
    const QSignalBlocker block(ComboBoxTheme);
    ComboBoxTheme->clear();
    ComboBoxTheme->addItems(ChartThemeNames());
}

void ChartLookControls::FillKeys(const IniFile &settings)
{
    const double low = settings.ReadFloat(Section, QStringLiteral("ChartAxesYMin"), kFallbackLow);
    const double high = settings.ReadFloat(Section, QStringLiteral("ChartAxesYMax"), kFallbackHigh);
    storedLow_ = low;
    storedHigh_ = high;
    // Each setValue runs the bound's change handler, which can move the chart axis but returns
    // before writing because loading is set.
    ChartBoardLow->setValue(low);
    ChartBoardHigh->setValue(high);
    // A stored maximum not above the minimum shows the box unchecked whatever ChartAxesYAuto says;
    // for example, min 10 and max 5 give manual scale.
    ChartBoardAuto->setChecked(high > low && settings.ReadBool(Section, QStringLiteral("ChartAxesYAuto"), true));
    CheckBox3D->setChecked(settings.ReadBool(Section, spec_.Key3D, false));
    const QSignalBlocker block(ComboBoxTheme);
    // storedTheme_ is the item that a failed theme write returns the box to.
    storedTheme_ = ChartThemeItem(settings.ReadInteger(Section, spec_.KeyTheme, 0));
    ComboBoxTheme->setCurrentIndex(storedTheme_);
    CheckBoxMarker->setChecked(settings.ReadBool(Section, spec_.KeyMarker, false));
    CheckBoxPoints->setChecked(settings.ReadBool(Section, spec_.KeyPoints, false));
}

bool ChartLookControls::write(QWidget *field, const QString &key, const QString &value)
{
    // status_ may be null; the write result is still returned.
    const bool ok = WriteSettingsKey(Section, key, value);
    if (status_)
        status_->Report(ok, field, SaveTarget::SettingsFile, QStringLiteral("[%1] %2").arg(Section, key));
    return ok;
}

void ChartLookControls::showStoredSwitch(QCheckBox *box)
{
    const QSignalBlocker block(box);
    // The handler runs after the toggle, so the stored state is the opposite of what the box now
    // shows. The blocker keeps the revert from running the handler and writing again.
    box->setChecked(!box->isChecked());
}

void ChartLookControls::showStoredBounds()
{
    {
        // Blocked so that the reverting setValue calls do not run the change handlers, which would
        // write the bounds again.
        const QSignalBlocker b1(ChartBoardLow);
        const QSignalBlocker b2(ChartBoardHigh);
        ChartBoardLow->setValue(storedLow_);
        ChartBoardHigh->setValue(storedHigh_);
    }
    applyBounds(storedLow_, storedHigh_);
}

void ChartLookControls::applyBounds(double low, double high)
{
    PanelChart *chart = host_ ? host_->Chart() : nullptr;
    if (!chart)
        return;
    // Orders the two setters so the axis minimum never passes its maximum midway. Example: axis
    // 0..10 moved to 20..30; low 20 is above max 10, so the maximum becomes 30 before the minimum
    // becomes 20.
    if (low > chart->LeftMaximum()) {
        chart->SetLeftMaximum(high);
        chart->SetLeftMinimum(low);
    } else {
        chart->SetLeftMinimum(low);
        chart->SetLeftMaximum(high);
    }
}

void ChartLookControls::ChartBoardAutoClick()
{
    // While loading, nothing is written; the axis is set only for panels whose spec asks for it.
    if (loading()) {
        if (spec_.AutoActsWhileLoading)
            ApplyAutoScale();
        return;
    }
    // The key holds "1" or "0".
    if (!write(ChartBoardAuto, QStringLiteral("ChartAxesYAuto"), flag(ChartBoardAuto))) {
        showStoredSwitch(ChartBoardAuto);
        return;
    }
    ApplyAutoScale();
}

void ChartLookControls::ApplyAutoScale()
{
    PanelChart *chart = host_ ? host_->Chart() : nullptr;
    // Automatic scale disables the bound edits and hands the left axis to the chart.
    if (ChartBoardAuto->isChecked()) {
        ChartBoardHigh->setEnabled(false);
        ChartBoardLow->setEnabled(false);
        if (chart)
            chart->SetLeftAutomatic(true);
    } else {
        if (chart)
            chart->SetLeftAutomatic(false);
        const double high = ChartBoardHigh->value();
        const double low = ChartBoardLow->value();
        // Bad manual bounds show a message and put the fallback bounds on the axis only. The edits
        // keep their values and nothing is written.
        if (high <= low) {
            MsgBox::Show(MsgBox::NoIcon, MsgBox::Ok, QStringLiteral("ZARVI"),
                         LangText(spec_.MessageSection, QStringLiteral("MsgUpperLessBottom"),
                                  QStringLiteral("Верхняя граница графика меньше нижней. Используем значения по умолчанию")));
            applyBounds(kFallbackLow, kFallbackHigh);
        } else {
            applyBounds(low, high);
        }
        ChartBoardHigh->setEnabled(true);
        ChartBoardLow->setEnabled(true);
    }
}

void ChartLookControls::ChartBoardHighChange()
{
    PanelChart *chart = host_ ? host_->Chart() : nullptr;
    const double v = ChartBoardHigh->value();
    if (chart) {
        // A maximum below the axis minimum is dropped: it is not applied, not written, and
        // storedHigh_ stays the same, though the edit still shows it.
        if (v < chart->LeftMinimum())
            return;
        chart->SetLeftMaximum(v);
    }
    if (loading())
        return;
    // Written in the C locale with up to 15 significant digits, so 12.5 is stored as "12.5"
    // whatever the interface language.
    if (!write(ChartBoardHigh, QStringLiteral("ChartAxesYMax"), QLocale::c().toString(v, 'g', 15))) {
        showStoredBounds();
        return;
    }
    storedHigh_ = v;
    // Optional hook; the domain panel reloads its channels' history here.
    if (BoundWritten)
        BoundWritten();
}

void ChartLookControls::ChartBoardLowChange()
{
    PanelChart *chart = host_ ? host_->Chart() : nullptr;
    const double v = ChartBoardLow->value();
    if (chart) {
        // A minimum above the axis maximum is dropped the same way as a maximum below the minimum.
        if (v > chart->LeftMaximum())
            return;
        chart->SetLeftMinimum(v);
    }
    if (loading())
        return;
    if (!write(ChartBoardLow, QStringLiteral("ChartAxesYMin"), QLocale::c().toString(v, 'g', 15))) {
        showStoredBounds();
        return;
    }
    storedLow_ = v;
    if (BoundWritten)
        BoundWritten();
}

void ChartLookControls::ComboBoxThemeChange()
{
    // An index of -1, which an empty list gives, is stored and applied as item 0.
    const int item = std::max(ComboBoxTheme->currentIndex(), 0);
    if (!loading()) {
        if (!write(ComboBoxTheme, spec_.KeyTheme, QString::number(item))) {
            // Returns the box to the stored theme without rerunning this handler, so the chart
            // keeps its old theme.
            const QSignalBlocker block(ComboBoxTheme);
            ComboBoxTheme->setCurrentIndex(storedTheme_);
            return;
        }
        storedTheme_ = item;
    }
    // The theme reaches the chart during the fill too; loading skips only the write.
    if (PanelChart *chart = host_ ? host_->Chart() : nullptr)
        chart->ApplyTheme(ChartThemeApplied(item));
    // 3D is stored but not drawn: the chart has no 3D view.
    if (ShowChart)
        ShowChart();
}

void ChartLookControls::CheckBox3DClick()
{
    // Only stored; nothing on the chart changes.
    if (!loading() && !write(CheckBox3D, spec_.Key3D, flag(CheckBox3D)))
        showStoredSwitch(CheckBox3D);
}

void ChartLookControls::CheckBoxMarkerClick()
{
    if (loading())
        return;
    if (!write(CheckBoxMarker, spec_.KeyMarker, flag(CheckBoxMarker))) {
        showStoredSwitch(CheckBoxMarker);
        return;
    }
    // Marks reach the chart only after the key is written.
    if (PanelChart *chart = host_ ? host_->Chart() : nullptr)
        chart->SetMarks(CheckBoxMarker->isChecked());
}

void ChartLookControls::CheckBoxPointsClick()
{
    if (loading())
        return;
    if (!write(CheckBoxPoints, spec_.KeyPoints, flag(CheckBoxPoints))) {
        showStoredSwitch(CheckBoxPoints);
        return;
    }
    if (PanelChart *chart = host_ ? host_->Chart() : nullptr)
        chart->SetPoints(CheckBoxPoints->isChecked());
}
