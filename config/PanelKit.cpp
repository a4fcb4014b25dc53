/*
 * Builds the shared pieces of the property panels: named widgets and fields, a colour combo box,
 * the interval-unit and chart-theme lists in the interface's language, channel line looks read
 * from Settings.ini, and writes of single Settings.ini keys. Colours are kept as 0x00BBGGRR
 * integers throughout, with red in the low byte. The colour box keeps its chosen colour in the
 * "zarviColour" property, so ColourBoxValue reads that property rather than the current item.
 * PanelStatus is a red label for failed saves: Report picks the database or settings-file message,
 * logs it and outlines the field in red, and Clear undoes every mark.
 */
#include "config/PanelKit.h"

#include "config/NumberField.h"
#include "config/TextField.h"

#include "core/Db.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "gui/Language.h"
#include "platform/IniFile.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QLineEdit>
#include <QSpinBox>
#include <QComboBox>
#include <QIcon>
#include <QPixmap>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>
#include <QFileInfo>

#include <algorithm>
#include <random>

QLabel *NamedLabel(const char *name, const char *text, QWidget *parent)
{
    auto *l = Named<QLabel>(name, parent);
    l->setText(QString::fromUtf8(text));
    return l;
}

QCheckBox *NamedCheck(const char *name, const char *text, QWidget *parent)
{
    auto *c = Named<QCheckBox>(name, parent);
    c->setText(QString::fromUtf8(text));
    return c;
}

QSpinBox *NamedSpin(const char *name, QWidget *parent, int lo, int hi, int value)
{
    auto *s = Named<WholeField>(name, parent);
    // The range is set before the value so that the value is clamped into [lo, hi] and not into
    // the spin box's default range.
    s->setRange(lo, hi);
    s->setValue(value);
    return s;
}

const QString kSmsMask = QStringLiteral("+99(000)999-9999;_");

QString SmsText(const QLineEdit *edit)
{
    // displayText shows '_' at positions the mask has not been filled; they become blanks, e.g.
    // "+7(912)___-____" gives "+7(912)   -    ".
    QString text = edit->displayText();
    return text.replace(QLatin1Char('_'), QLatin1Char(' '));
}

QGroupBox *RangeGroup(QWidget *parent, int max, QSpinBox *&count, QComboBox *&unit)
{
    auto *range = Named<QGroupBox>("RzGroupBox4", parent);
    range->setTitle(QStringLiteral("Диапазон отображения"));
    auto *h = new QHBoxLayout(range);
    // The count runs 1..max from 1; the unit box starts with no item chosen, because
    // FillIntervalUnits leaves it at -1.
    count = NamedSpin("RzSpinEditlInterval", range, 1, max, 1);
    unit = Named<QComboBox>("RzComboBoxlMeasInterval", range);
    FillIntervalUnits(unit);
    h->addWidget(count);
    h->addWidget(unit, 1);
    return range;
}

void NameTab(QWidget *panel, const char *nameLabel, const char *nameEdit, const char *dscrLabel, const char *dscrEdit,
             TextField *&name, MemoField *&description)
{
    auto *g = new QGridLayout(panel);
    name = Named<TextField>(nameEdit, panel);
    // The name takes at most 50 characters, and the description at most 512 through LimitText.
    name->setMaxLength(50);
    description = Named<MemoField>(dscrEdit, panel);
    description->setTabChangesFocus(true);
    LimitText(description, 512);
    g->addWidget(NamedLabel(nameLabel, "Наименование", panel), 0, 0);
    g->addWidget(name, 1, 0);
    g->addWidget(NamedLabel(dscrLabel, "Описание", panel), 2, 0);
    g->addWidget(description, 3, 0);
}

void LimitText(QPlainTextEdit *memo, int max)
{
    // On every change that goes past max, the text is cut to its first max characters, so a paste
    // that makes 600 characters with max 512 keeps 512. The blocker stops setPlainText from
    // calling this handler again, the modified flag is restored because setPlainText resets it,
    // and the cursor goes to the end.
    QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [memo, max] {
        const QString text = memo->toPlainText();
        if (text.size() <= max)
            return;
        const bool typed = memo->document()->isModified();
        const QSignalBlocker block(memo);
        memo->setPlainText(text.left(max));
        memo->document()->setModified(typed);
        memo->moveCursor(QTextCursor::End);
        emit memo->textChanged();
    });
}

QStringList IntervalUnitTexts()
{
    // The order is year, month, day, hour, minute; a unit's position in this list is its combo
    // index.
    const QString common = QStringLiteral("Common");
    return {LangText(common, QStringLiteral("MsgYear"), QStringLiteral("год")),
            LangText(common, QStringLiteral("MsgMonth"), QStringLiteral("месяц")),
            LangText(common, QStringLiteral("MsgDay"), QStringLiteral("день")),
            LangText(common, QStringLiteral("MsgHour"), QStringLiteral("час(а)")),
            LangText(common, QStringLiteral("MsgMinute"), QStringLiteral("мин."))};
}

void FillIntervalUnits(QComboBox *box)
{
    box->clear();
    box->addItems(IntervalUnitTexts());
    // No unit is chosen until the caller sets one.
    box->setCurrentIndex(-1);
}

QDateTime HistoryStart(double spanDays, const QDateTime &now)
{
    // Days become milliseconds with fractions kept: 1.5 days goes 129,600,000 ms back from now.
    return now.addMSecs(-qint64(spanDays * 86400000.0));
}

QStringList ChartThemeNames()
{
    // The order of the chart package's themes; the index is what the settings keep.
    static const char *const themes[] = {"Light", "Blue Cerulean", "Dark",     "Brown Sand",
                                         "Blue NCS", "High Contrast", "Blue Icy", "Qt"};
    QStringList names;
    // Each name is looked up in [Common] as MsgChartTheme0..MsgChartTheme7, with the English name
    // as the default.
    for (size_t i = 0; i < std::size(themes); ++i)
        names << LangText(QStringLiteral("Common"), QStringLiteral("MsgChartTheme") + QString::number(i),
                          QString::fromLatin1(themes[i]));
    return names;
}

int ChartThemeItem(int stored)
{
    // A stored index outside the 8 themes falls back to 0, e.g. 9 or -1 gives 0.
    return stored >= 0 && stored < int(ChartThemeNames().size()) ? stored : 0;
}

int ChartThemeApplied(int item)
{
    item = ChartThemeItem(item);
    // Item 0 is applied as theme 5 and every other item as itself, so a stored 9 goes to item 0
    // and is applied as 5.
    return item == 0 ? 5 : item;
}

QDoubleSpinBox *NumberEdit(const char *name, QWidget *parent, double value)
{
    auto *e = Named<DecimalField>(name, parent);
    // Two decimals within ±1e9, typed only, with no arrow buttons.
    e->setDecimals(2);
    e->setRange(-1e9, 1e9);
    e->setButtonSymbols(QAbstractSpinBox::NoButtons);
    e->setValue(value);
    return e;
}

namespace {

// A platform colour (0x00BBGGRR) as the colour it is.
QColor colourOf(int colour)
{
    // The low byte is red: 0x0000FF gives pure red, 0xFF0000 pure blue.
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

QIcon swatch(int colour)
{
    QPixmap p(16, 12);
    p.fill(colourOf(colour));
    return QIcon(p);
}

// The data of the "…" item; it never clashes with a colour, since colours are masked to 24 bits
// and are never negative.
constexpr int kCustomItem = -2;

}  // namespace

QComboBox *ColourBox(const char *name, QWidget *parent)
{
    auto *box = Named<QComboBox>(name, parent);
    struct C {
        const char *name;
        int value;
    };
    // The platform's standard colours, then extended ones; shown by their names in the
    // interface's language ([Common] "Colour_" + the platform's name).
    static const C colours[] = {
        {"clBlack", 0x000000},  {"clMaroon", 0x000080},  {"clGreen", 0x008000},   {"clOlive", 0x008080},
        {"clNavy", 0x800000},   {"clPurple", 0x800080},  {"clTeal", 0x808000},    {"clGray", 0x808080},
        {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF},     {"clLime", 0x00FF00},    {"clYellow", 0x00FFFF},
        {"clBlue", 0xFF0000},   {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00},    {"clWhite", 0xFFFFFF},
        {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6}, {"clCream", 0xF0FBFF}, {"clMedGray", 0xA4A0A0},
    };
    // Marks the items for the language code: section Common, and each item's key held in
    // kLangKeyRole.
    box->setProperty(kLangItemSection, QStringLiteral("Common"));
    for (const C &c : colours) {
        const QString key = QStringLiteral("Colour_") + QLatin1String(c.name);
        // c.name + 2 drops the "cl" prefix for the default text, so "clMoneyGreen" shows as
        // "MoneyGreen" when the language file has no text.
        box->addItem(swatch(c.value), LangText(QStringLiteral("Common"), key, QString::fromLatin1(c.name + 2)), c.value);
        box->setItemData(box->count() - 1, key, kLangKeyRole);
    }
    box->addItem(QStringLiteral("…"), kCustomItem);
    // Only a user's choice of "…" opens the dialog, starting at the last chosen colour. A
    // cancelled dialog restores that colour; a chosen one is packed back to 0x00BBGGRR (red 255
    // gives 0x0000FF). Either way the selection moves off "…".
    QObject::connect(box, &QComboBox::activated, box, [box](int index) {
        if (box->itemData(index).toInt() != kCustomItem)
            return;
        const int old = box->property("zarviColour").toInt();
        const QColor c = QColorDialog::getColor(colourOf(old), box);
        SetColourBoxValue(box, c.isValid() ? (c.red() | (c.green() << 8) | (c.blue() << 16)) : old);
    });
    // The property changes only when a real colour item becomes current, so selecting "…" or no
    // item (-1) keeps the last colour.
    QObject::connect(box, &QComboBox::currentIndexChanged, box, [box](int index) {
        const int v = box->itemData(index).toInt();
        if (index >= 0 && v != kCustomItem)
            box->setProperty("zarviColour", v);
    });
    return box;
}

void SetColourBoxValue(QComboBox *box, int colour)
{
    // The top byte is dropped. A colour not in the list goes in just before "…" with #rrggbb text
    // (0x123456 shows "#563412"), and a later call with it finds that item.
    colour &= 0xFFFFFF;
    int index = box->findData(colour);
    if (index < 0) {
        index = box->count() - 1;  // before the custom item
        box->insertItem(index, swatch(colour), colourOf(colour).name(), colour);  // #rrggbb
    }
    box->setCurrentIndex(index);
}

// A box whose colour was never set answers 0, black.
int ColourBoxValue(const QComboBox *box) { return box->property("zarviColour").toInt(); }

ConnectKind ChosenConnectKind(const QComboBox *box)
{
    // An index with no connection kind, e.g. -1 with nothing chosen, yields Serial.
    return ConnectKindOf(box->currentIndex()).value_or(ConnectKind::Serial);
}

bool IsStateKind(const QString &kind)
{
    // The state kind is recognised by its text in each of the three languages.
    return kind == QStringLiteral("Состояние") || kind == QStringLiteral("Стан") || kind == QStringLiteral("State");
}

// The first channel sets "kind, unit", or just the kind when there is no unit. A channel with no
// kind, or with a different text, empties the title for good: two "Temperature, °C" keep it, and a
// following "Pressure, bar" clears it.
void AxisTitle::Add(const KlChannel &channel)
{
    const QString kind = channel.GetMeasureUnitDscr();
    if (kind.isEmpty() || mixed_) {
        text_.clear();
        mixed_ = true;
        return;
    }
    const QString unit = channel.GetMeasureUnit();
    const QString candidate = unit.isEmpty() ? kind : kind + QStringLiteral(", ") + unit;
    if (text_.isEmpty()) {
        text_ = candidate;
    } else if (text_ != candidate) {
        text_.clear();
        mixed_ = true;
    }
}

int RandomChartColour()
{
    // Seeded once per process; each component runs 0..254, red in the low byte.
    static std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> byte(0, 254);
    const int r = byte(rng);
    const int g = byte(rng);
    const int b = byte(rng);
    return r + 256 * g + 65536 * b;
}

int ChannelChartColour(int channelIdx)
{
    // A multiplicative hash: neighbouring ids get far-apart colours.
    uint32_t h = uint32_t(channelIdx) * 2654435761u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    // Each byte is taken modulo 255, so it stays within 0..254 like RandomChartColour's.
    const int r = int(h & 0xFF) % 255;
    const int g = int((h >> 8) & 0xFF) % 255;
    const int b = int((h >> 16) & 0xFF) % 255;
    return r + 256 * g + 65536 * b;
}

LineLook ReadLineLook(const IniFile &settings, int channelIdx)
{
    const QString sec = QStringLiteral("CHANNEL_") + QString::number(channelIdx);
    LineLook look;
    // -1 stands for a missing key, which gives the id's own colour.
    look.Colour = settings.ReadInteger(sec, QStringLiteral("ColorChartCh"), -1);
    if (look.Colour == -1)
        look.Colour = ChannelChartColour(channelIdx);
    look.Colour &= 0xFFFFFF;
    // The width is clamped to 1..20 (0 becomes 1, 50 becomes 20); the style is not checked, and
    // LinePenStyle draws unknown styles solid.
    look.Width = std::clamp(settings.ReadInteger(sec, QStringLiteral("WidthLineChartCh"), 2), 1, 20);
    look.Style = settings.ReadInteger(sec, QStringLiteral("StyleLineChartCh"), 0);
    return look;
}

Qt::PenStyle LinePenStyle(int style)
{
    switch (style) {
    case 1: return Qt::DashLine;
    case 2: return Qt::DotLine;
    case 3: return Qt::DashDotLine;
    case 4: return Qt::DashDotDotLine;
    default: return Qt::SolidLine;
    }
}

bool WriteSettingsKey(const QString &section, const QString &key, const QString &value)
{
    // Each call reads the file, changes one key and writes the file out; the result is
    // UpdateFile's.
    IniFile ini(SettingsIniPath);
    ini.WriteString(section, key, value);
    return ini.UpdateFile();
}

bool WriteSettingsInt(const QString &section, const QString &key, int value)
{
    return WriteSettingsKey(section, key, QString::number(value));
}

bool WriteSettingsFloat(const QString &section, const QString &key, double value)
{
    IniFile ini(SettingsIniPath);
    ini.WriteFloat(section, key, value);
    return ini.UpdateFile();
}

namespace {

// Settings.ini is saved through a temporary file beside it and a rename: it needs a
// writable folder and, when it exists, a writable file.
bool settingsWritable()
{
    const QFileInfo file(SettingsIniPath);
    const QFileInfo dir(file.absolutePath());
    // Both conditions must hold: a writable folder, and a file that is either absent or writable.
    return dir.isDir() && dir.isWritable() && (!file.exists() || file.isWritable());
}

}  // namespace

// Hidden until a failure or notice is shown; the field outlines are kept in marked_.
PanelStatus::PanelStatus(const QString &section, QWidget *parent) : QLabel(parent), section_(section)
{
    setObjectName(QStringLiteral("PanelStatus"));
    setProperty("zarviNoLang", true);
    setWordWrap(true);
    setStyleSheet(QStringLiteral("color: #b00000;"));
    hide();
}

bool PanelStatus::Report(bool ok, QWidget *field, SaveTarget target, const QString &what)
{
    // Why the database refused this save, taken so that no later failure shows it again.
    const QString refusal = TheDatabase.TakeWriteRefusal();
    if (ok) {
        if (failed_)
            Clear();
        return true;
    }
    // Message texts come from the given section, or, when that is empty and there is a parent,
    // from the section named after the parent's class.
    const QString section = !section_.isEmpty() || !parentWidget()
                                ? section_
                                : QString::fromLatin1(parentWidget()->metaObject()->className());
    bool database = target == SaveTarget::Database;
    // A model save may go to the database or to the settings file; a writable settings file means
    // the database was the one that failed.
    if (target == SaveTarget::Model)
        database = settingsWritable();
    QString text = database ? LangText(section, QStringLiteral("MsgNotSavedDb"),
                                       QStringLiteral("Изменение не сохранено: ошибка записи в базу данных"))
                            : LangText(section, QStringLiteral("MsgNotSavedIni"),
                                       QStringLiteral("Изменение не сохранено: файл настроек недоступен для записи"));
    if (database && !refusal.isEmpty())
        text += QStringLiteral(". ") + refusal;
    TheAppLog.WriteLog(QStringLiteral("Not saved: %1 (%2)").arg(what, database ? QStringLiteral("database")
                                                                                : QStringLiteral("settings file")));
    mark(field, text);
    return false;
}

void PanelStatus::Refuse(QWidget *field, const QString &reason) { mark(field, reason); }

void PanelStatus::mark(QWidget *field, const QString &text)
{
    setText(text);
    show();
    failed_ = true;
    // Each field is outlined once; QPointer lets fields that have been destroyed drop out.
    if (field && std::none_of(marked_.begin(), marked_.end(), [field](const QPointer<QWidget> &w) { return w == field; })) {
        field->setProperty("zarviSaveFailed", true);
        field->setStyleSheet(QStringLiteral("border: 1px solid #d00000;"));
        marked_.emplace_back(field);
    }
}

bool PanelStatus::SaveChannel(KlChannel *channel, QWidget *field)
{
    // Without an object nothing is saved or reported, and the result is false.
    if (!channel)
        return false;
    return Report(channel->SaveSettings(), field, SaveTarget::Model,
                  QStringLiteral("CHANNELS row %1 [%2]").arg(channel->ChannelIdx).arg(channel->SectionName()));
}

bool PanelStatus::SaveDevice(KlDevice *device, QWidget *field)
{
    if (!device)
        return false;
    return Report(device->SaveSettings(), field, SaveTarget::Model,
                  QStringLiteral("DEVICE row %1 [%2]").arg(device->DeviceIdx).arg(device->SectionName()));
}

// Shows a message without marking fields or setting failed_, and hides the label when the text is
// empty; so a later successful Report leaves a notice as it is.
void PanelStatus::Notice(const QString &text)
{
    setText(text);
    setVisible(!text.isEmpty());
}

void PanelStatus::Clear()
{
    // Fields destroyed since they were marked are skipped.
    for (const QPointer<QWidget> &w : marked_)
        if (w) {
            w->setProperty("zarviSaveFailed", false);
            w->setStyleSheet(QString());
        }
    marked_.clear();
    failed_ = false;
    setText(QString());
    hide();
}

std::vector<QWidget *> PanelStatus::Marked() const
{
    // Only fields still alive are returned.
    std::vector<QWidget *> r;
    for (const QPointer<QWidget> &w : marked_)
        if (w)
            r.push_back(w);
    return r;
}
