// Figures for docs/performance.md (runs only with ZARVI_BENCH=1, Release build) and the
// picture docs/scheme-widgets.png (a disabled test; ZARVI_DOCS_OUT=<folder>).

#include "scheme/ZarviColor.h"
#include "scheme/Zarvi_Channel1.h"
#include "scheme/Zarvi_Fan1.h"
#include "scheme/Zarvi_Led1.h"
#include "scheme/Zarvi_Led2.h"
#include "scheme/Zarvi_Led3.h"
#include "scheme/Zarvi_Sensor1.h"
#include "scheme/Zarvi_Slider1.h"
#include "scheme/Zarvi_Switch1.h"
#include "scheme/Zarvi_Switch2.h"
#include "tests/scheme/WidgetTesting.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <cstdio>
#include <unistd.h>

namespace {

// Resident memory in KiB, read from the second field of /proc/self/statm, which counts pages. It
// is multiplied by the page size in KiB; for example, 5000 pages of 4096 bytes give 20000. It
// returns 0 if the file cannot be opened or has fewer than two fields.
long rssKiB()
{
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

using Record = std::vector<std::pair<QByteArray, QVariant>>;

// A page record as the page writer keeps it: the values that differ from the declared defaults.
Record recordOf(const ElementClass &c, const QWidget *w)
{
    // Entries follow table order. Empty strings and values equal to a valid declared default are
    // left out. A property without a valid default is always kept unless it is an empty string.
    Record r;
    for (const StoredProperty &p : c.Properties) {
        const QVariant v = w->property(p.Name.constData());
        if ((v.metaType().id() == QMetaType::QString && v.toString().isEmpty()) || (p.Default.isValid() && v == p.Default))
            continue;
        r.emplace_back(p.Name, v);
    }
    return r;
}

// Shows a value or state of the kind each widget takes from the live refresh.
void update(QWidget *w, int i)
{
    // State 0 for every seventh i (0, 7, 14, …), otherwise 1.
    const int state = i % 7 == 0 ? 0 : 1;
    // The casts are tried in order, so the first matching class wins. The channel's value has two
    // decimals; for example, i = 6 gives "1.50". A position panel cycles through its positions.
    // The fan's start state is opposite to its state and stop. The slider cycles through 0 to 100.
    if (auto *c = qobject_cast<TZarvi_Channel1 *>(w))
        c->SetValue(QString::number(i * 0.25, 'f', 2), state);
    else if (auto *s = qobject_cast<TZarvi_Sensor1 *>(w))
        s->SetValue(QString::number(i), state);
    else if (auto *s1 = qobject_cast<TZarvi_Switch1 *>(w))
        s1->SetState(i % 2);
    else if (auto *l1 = qobject_cast<TZarvi_Led1 *>(w))
        l1->SetState(i % 2);
    else if (auto *l2 = qobject_cast<TZarvi_Led2 *>(w))
        l2->SetState(i % 2);
    else if (auto *p = qobject_cast<TZarviPositionPanel *>(w))
        p->SetState(i % p->PositionCount());
    else if (auto *f = qobject_cast<TZarvi_Fan1 *>(w)) {
        f->SetStateState(i % 2);
        f->SetStateStop(i % 2);
        f->SetStateStart(1 - i % 2);
    } else if (auto *sl = qobject_cast<TZarvi_Slider1 *>(w))
        sl->SetPos(i % 101);
}

// Counts the paint events the widgets and their parts receive.
class PaintCounter : public QObject {
public:
    int paints = 0;
    // Returning false lets each paint event reach its widget, so counting does not suppress
    // painting.
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

}  // namespace

TEST(WidgetsBench, FiveHundredFromTablesThenAThousandUpdates)
{
    // Runs only when the variable is exactly "1".
    if (qgetenv("ZARVI_BENCH") != "1")
        GTEST_SKIP() << "set ZARVI_BENCH=1 to run";
    // One record per class, from a configured widget with Cyrillic captions.
    std::vector<std::pair<const ElementClass *, Record>> records;
    // One configured record per class with a palette tag of at least 100. Caption properties are
    // set only where the widget has them. Only table names are read back by recordOf.
    for (const ElementClass &c : ElementClasses()) {
        if (c.PaletteTag < 100)
            continue;
        std::unique_ptr<QWidget> w(c.Create(nullptr));
        for (const char *p : {"CaptionText", "StateCaption", "StopCaption", "StartCaption"})
            if (w->property(p).isValid())
                w->setProperty(p, QStringLiteral("Насос %1").arg(c.PaletteTag));
        w->setProperty("DomName", QStringLiteral("Котельная"));
        w->setProperty("DevName", QStringLiteral("Регулятор"));
        records.emplace_back(&c, recordOf(c, w.get()));
    }
    QWidget page;
    // 25 columns by 20 rows of 155 by 85 cells gives exactly 500 cells.
    page.resize(25 * 155, 20 * 85);  // one cell per widget: a repaint paints just that widget
    page.show();
    QApplication::processEvents();

    const long before = rssKiB();
    QElapsedTimer t;
    t.start();
    std::vector<QWidget *> widgets;
    for (int i = 0; i < 500; ++i) {
        // Widget i takes the record of class i modulo the number of records.
        const auto &[cls, rec] = records[size_t(i) % records.size()];
        QWidget *w = cls->Create(&page);
        // Values are applied in table order, since the outer loop walks the table and searches the
        // record for each name.
        for (const StoredProperty &p : cls->Properties)
            for (const auto &[name, value] : rec)
                if (name == p.Name)
                    w->setProperty(name.constData(), value);
        // Widget i goes to column i % 25 and row i / 25. For example, i = 57 lands at (1085, 170).
        w->move((i % 25) * 155, (i / 25) * 85);
        w->show();
        widgets.push_back(w);
    }
    const qint64 buildMs = t.elapsed();
    PaintCounter counter;
    // The filter is installed only after building, so construction paints are not counted. The
    // recursive findChildren also reaches each widget's parts.
    for (QWidget *w : page.findChildren<QWidget *>())
        w->installEventFilter(&counter);
    t.restart();
    // repaint paints synchronously, so the timer measures the painting itself.
    page.repaint();  // the first paint of the page with all 500
    const qint64 firstPaintMs = t.elapsed();
    const int firstPaints = counter.paints;
    const long built = rssKiB();

    counter.paints = 0;
    t.restart();
    for (int i = 0; i < 1000; ++i) {
        // A stride of 37 through 500 widgets. Since 37 and 500 share no factor, the first 500
        // updates touch every widget once. For example, i = 14 gives 518 % 500 = 18.
        QWidget *w = widgets[size_t(i * 37) % widgets.size()];
        update(w, i);
        w->repaint();
    }
    const qint64 updateMs = t.elapsed();
    // The per-update figure is the total in milliseconds times 1000 microseconds, divided by the
    // 1000 updates.
    std::printf("500 widgets from tables: %lld ms, first paint %lld ms (%d paint events), memory +%ld KiB\n"
                "1000 updates with repaint: %lld ms (%.1f us each, %d paint events)\n",
                (long long)buildMs, (long long)firstPaintMs, firstPaints, built - before, (long long)updateMs,
                double(updateMs) * 1000.0 / 1000, counter.paints);
    EXPECT_EQ(page.findChildren<TZarviElement *>().size(), 500);
    // At least one paint per widget on the first page paint, and one per repaint in the update
    // loop.
    EXPECT_GE(firstPaints, 500);
    EXPECT_GE(counter.paints, 1000);
}

// Disabled, so it runs only when selected explicitly. It lays out every class in three rows, one
// per state, and saves a picture of the page.
TEST(WidgetsBench, DISABLED_PicturesForTheDocumentation)
{
    // Without the variable, the picture goes to the current folder.
    const QString out = qEnvironmentVariable("ZARVI_DOCS_OUT", QStringLiteral("."));
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette pal = page.palette();
    pal.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    page.setPalette(pal);
    const char *const classes[] = {"TZarvi_Channel1", "TZarvi_Sensor1", "TZarvi_Switch1", "TZarvi_Led1", "TZarvi_Led2",
                                   "TZarvi_Fan1",     "TZarvi_Slider1", "TZarvi_Switch2", "TZarvi_Led3"};
    const char *const rows[] = {"normal / on", "alarm / off", "not connected"};
    const int left = 110, top = 30, gap = 14, rowH = 100;
    int x = left;
    for (const char *cls : classes) {
        int width = 0;
        for (int row = 0; row < 3; ++row) {
            QWidget *w = FindElementClass(QString::fromLatin1(cls))->Create(&page);
            // Row 0 is state 1, row 1 is state 0, and row 2 is state -1.
            const int state = row == 0 ? 1 : row == 1 ? 0 : -1;
            if (auto *c = qobject_cast<TZarvi_Channel1 *>(w)) {
                c->SetCaptionText(QStringLiteral("T1"));
                c->SetCaptionShow(true);
                c->SetCaptionPosition(TZarvi_Channel1::lpAbove);
                c->SetHeight(70);
                // Row 2 first receives a valid value with state 1, so the later empty value with
                // state -1 has something to leave in place.
                c->SetValue(row == 1 ? QStringLiteral("98.7") : QStringLiteral("23.4"), row == 2 ? 1 : state);
                if (row == 2)
                    c->SetValue(QString(), -1);  // the last value stays, grey
            } else if (auto *s = qobject_cast<TZarvi_Sensor1 *>(w)) {
                s->SetValue(row == 1 ? QStringLiteral("E-03") : QStringLiteral("1.25"), row == 2 ? 1 : state);
                if (row == 2)
                    s->SetValue(QString(), -1);  // the value stays, grey
            } else if (auto *s1 = qobject_cast<TZarvi_Switch1 *>(w)) {
                s1->SetCaptionText(QStringLiteral("Насос"));
                s1->SetState(state);
            } else if (auto *l1 = qobject_cast<TZarvi_Led1 *>(w)) {
                l1->SetState(state);
            } else if (auto *l2 = qobject_cast<TZarvi_Led2 *>(w)) {
                l2->SetState(state);
            } else if (auto *f = qobject_cast<TZarvi_Fan1 *>(w)) {
                f->SetStateCaption(QStringLiteral("Вентилятор"));
                f->SetStopCaption(QStringLiteral("Стоп"));
                f->SetStartCaption(QStringLiteral("Пуск"));
                f->SetStateState(state);
                // Stop shows the opposite of the state, except that -1 stays -1.
                f->SetStateStop(state == -1 ? -1 : 1 - state);
                f->SetStateStart(state);
            } else if (auto *sl = qobject_cast<TZarvi_Slider1 *>(w)) {
                sl->SetCaptionText(QStringLiteral("Уставка, °C"));
                sl->SetPos(row == 1 ? 20 : 65);
                if (row == 2)
                    sl->SetPos(-1);
            } else if (auto *p = qobject_cast<TZarviPositionPanel *>(w)) {
                p->SetCaptionText(qobject_cast<TZarvi_Switch2 *>(w) ? QStringLiteral("Режим") : QStringLiteral("Состояние"));
                // The count is set before the buttons or labels are created, and texts are set by
                // index 0 to 2, which must exist.
                p->SetPositionCount(3);
                if (auto *s2 = qobject_cast<TZarvi_Switch2 *>(w)) {
                    s2->CreateButtons();
                    s2->SetButtonText(0, QStringLiteral("Ручной"));
                    s2->SetButtonText(1, QStringLiteral("Авто"));
                    s2->SetButtonText(2, QStringLiteral("Стоп"));
                } else {
                    auto *l3 = static_cast<TZarvi_Led3 *>(w);
                    l3->CreateLabels();
                    l3->SetLabelText(0, QStringLiteral("Норма"));
                    l3->SetLabelText(1, QStringLiteral("Авария"));
                    l3->SetLabelText(2, QStringLiteral("Нет связи"));
                }
                p->SetState(row == 0 ? 0 : row == 1 ? 1 : -1);
            }
            w->move(x, top + row * rowH);
            width = std::max(width, w->width());
        }
        // cls + 1 drops the leading T of the class name for the column heading.
        auto *head = new QLabel(QString::fromLatin1(cls + 1), &page);
        head->move(x, 6);
        // The column is as wide as its widest widget or its heading, whichever is wider, plus the
        // gap.
        x += std::max(width, head->sizeHint().width()) + gap;
    }
    for (int row = 0; row < 3; ++row)
        (new QLabel(QString::fromLatin1(rows[row]), &page))->move(8, top + row * rowH + 20);
    page.resize(x, top + 3 * rowH);
    page.show();
    QApplication::processEvents();
    // grab renders the shown page into a pixmap, and the assertion fails if the file cannot be
    // written.
    ASSERT_TRUE(page.grab().save(out + "/scheme-widgets.png"));
}
