// The tree and the properties pane stay where the user left them: across the scheme view,
// a close in it and the next start, and with one click of their buttons. The chart and the
// tiles keep at least half the window whatever panel the properties pane shows, and every
// field, button and column of every tab can be scrolled to whole at 1024 x 700.

#include "config/PropertyPanel.h"
#include "platform/IniFile.h"
#include "shell/MainChart.h"
#include "tests/core/ModelTestDb.h"
#include "tests/shell/StarterStart.h"
#include "tests/shell/MainParts.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTabWidget>
#include <QTableView>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

namespace {

using Panes = StarterStart;

int treeWidth(TZARVI_MAIN *m) { return Part<QSplitter>(m, "SplitterLeft")->sizes().first(); }
int infoWidth(TZARVI_MAIN *m) { return Part<QSplitter>(m, "SplitterRight")->sizes().last(); }

// A click as the user makes it: the window lays itself out again before the next one.
void click(QToolButton *b)
{
    QTest::mouseClick(b, Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Lets the window lay itself out as it does between two inputs of the user.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Drags a splitter's bar by dx pixels as a person does with the mouse.
void dragBar(QSplitter *s, int dx)
{
    QWidget *bar = s->handle(1);
    const QPoint from = bar->mapToGlobal(bar->rect().center());
    QTest::mousePress(bar, Qt::LeftButton, {}, bar->mapFromGlobal(from));
    // The bar follows the mouse: each step is where the mouse is now, seen from the bar.
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(bar, bar->mapFromGlobal(from + QPoint(dx * step / 4, 0)));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, bar->mapFromGlobal(from + QPoint(dx, 0)));
    settle();
}

// The room a field needs to be seen and used: what its content takes.
int neededWidth(const QWidget *f)
{
    if (auto *e = qobject_cast<const QLineEdit *>(f))
        return std::max(e->minimumSizeHint().width(), e->fontMetrics().horizontalAdvance(e->displayText()) + 12);
    if (qobject_cast<const QAbstractSpinBox *>(f) || qobject_cast<const QComboBox *>(f))
        return f->minimumSizeHint().width();
    if (qobject_cast<const QAbstractButton *>(f))
        return f->sizeHint().width();
    return f->minimumSizeHint().width();
}

bool isField(const QWidget *w)
{
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QComboBox *>(w)
           || qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QPlainTextEdit *>(w)
           || qobject_cast<const QAbstractItemView *>(w) || qobject_cast<const QSlider *>(w);
}

// What of each field of the panel's tab cannot be seen or used in the pane, one line a fault.
QStringList faultsOfTab(QScrollArea *pane, TPropertyPanel *panel, int tab)
{
    QStringList faults;
    panel->Pages()->setCurrentIndex(tab);
    settle();
    QWidget *page = panel->Pages()->widget(tab);
    const QString where = panel->objectName() + QLatin1Char('/') + page->objectName() + QLatin1Char('/');
    // No field is reached by scrolling sideways: the tab fits the pane's width.
    if (pane->widget()->width() > pane->viewport()->width())
        faults << where + QStringLiteral(" %1 wide in a pane %2 wide").arg(pane->widget()->width()).arg(pane->viewport()->width());
    for (QWidget *f : page->findChildren<QWidget *>()) {
        const QString name = f->objectName();
        if (!isField(f) || name.isEmpty() || name.startsWith(QLatin1String("qt_")) || !f->isVisibleTo(page))
            continue;
        // Scrolled to the whole field (ensureWidgetVisible would only bring a text
        // field's cursor into view).
        // A field wider or taller than the pane is scrolled to its start.
        const QRect inPanel(f->mapTo(pane->widget(), QPoint(0, 0)), f->size());
        const QRect view = pane->viewport()->rect();
        const bool wide = inPanel.width() > view.width(), tall = inPanel.height() > view.height();
        pane->ensureVisible(wide ? inPanel.left() : inPanel.center().x(), tall ? inPanel.top() : inPanel.center().y(),
                            wide ? 0 : inPanel.width() / 2, tall ? 0 : inPanel.height() / 2);
        settle();
        const QRect shown(f->mapTo(pane->viewport(), QPoint(0, 0)), f->size());
        // Its frame's last pixel may touch the pane's edge.
        const bool seen = shown.left() >= 0 && shown.top() >= 0 && (shown.right() <= view.right() + 1 || wide)
                          && (shown.bottom() <= view.bottom() + 1 || tall);
        if (!f->isVisible() || !seen)
            faults << where + name + QStringLiteral(" out of view at %1,%2 %3x%4 in %5x%6")
                                        .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())
                                        .arg(view.width()).arg(view.height());
        if (f->width() < neededWidth(f))
            faults << where + name + QStringLiteral(" %1 wide, needs %2").arg(f->width()).arg(neededWidth(f));
        // A table shows each of its columns whole, the caption and the rows' texts.
        if (auto *t = qobject_cast<QTableView *>(f)) {
            // The history's rows are read beside the window.
            if (name == QLatin1String("DBGridTableDataChannel") && !QTest::qWaitFor([t] { return t->model()->rowCount() > 0; }, 20000))
                faults << where + name + QStringLiteral(" shows no rows");
            settle();
            for (int c = 0; c < t->model()->columnCount(); ++c) {
                const int right = t->horizontalHeader()->sectionViewportPosition(c) + t->columnWidth(c);
                const int needs = std::max(t->horizontalHeader()->sectionSizeHint(c), static_cast<const QAbstractItemView *>(t)->sizeHintForColumn(c));
                if (right > t->viewport()->width() || t->columnWidth(c) < needs)
                    faults << where + name + QStringLiteral(" column %1 cut: %2 of %3 wide, ends at %4 in %5")
                                                 .arg(c).arg(t->columnWidth(c)).arg(needs).arg(right).arg(t->viewport()->width());
            }
        }
    }
    return faults;
}

}  // namespace

// At 1024 x 700 (and 1280 x 800), in each language, every field, button and column of
// every tab of each panel can be scrolled to whole in the properties pane without
// scrolling sideways, and is as wide as its content (the Data tab's with rows in it).
TEST_F(Panes, EveryFieldOfEveryTabIsSeenWholeAt1024x700)
{
    AdminMode = true;
    {
        // Rows for the Data tab, their values as wide as a meter gives.
        FbAttachment att;
        ASSERT_TRUE(att.Open(Database::MeasurementParams()));
        for (const char *row : {"-123456.789, DATEADD(-2 MINUTE TO CURRENT_TIMESTAMP)", "98765.4321, DATEADD(-1 MINUTE TO CURRENT_TIMESTAMP)"})
            ASSERT_TRUE(ModelTestDb::Exec(att, QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) SELECT CHANNEL_IDX, %1 FROM CHANNELS")
                                                   .arg(QLatin1String(row))));
    }
    for (const char *language : {"Український", "Русский", "English"}) {
        {
            IniFile ini(SettingsIniPath);
            ini.WriteString(QStringLiteral("TZARVI_MAIN"), QStringLiteral("Language"), QString::fromUtf8(language));
        }
        TZARVI_MAIN *m = start();
        for (const QSize size : {QSize(1024, 700), QSize(1280, 800)}) {
            SCOPED_TRACE(std::string(language) + QStringLiteral(" %1x%2").arg(size.width()).arg(size.height()).toStdString());
            m->resize(size);
            settle();
            QTreeWidgetItem *module = moduleNode();
            ASSERT_TRUE(module);
            QStringList faults;
            for (QTreeWidgetItem *node : {TreeOf(m)->topLevelItem(0), TreeNodeAt(TreeOf(m), {QStringLiteral("Demo site")}),
                                          module, module->child(0)}) {
                TreeOf(m)->setCurrentItem(node);
                settle();
                auto *pane = Part<QScrollArea>(m, "RzScrollRight");
                TPropertyPanel *panel = nullptr;
                for (TPropertyPanel *p : pane->widget()->findChildren<TPropertyPanel *>())
                    if (p->isVisible())
                        panel = p;
                ASSERT_TRUE(panel) << node->text(0).toStdString();
                for (int tab = 0; tab < panel->Pages()->count(); ++tab)
                    faults << faultsOfTab(pane, panel, tab);
            }
            EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
        }
        m->close();
        end();
        MainWindowClosing = false;
    }
}

// At 1024 x 700, in each language and with each level of the tree selected, the chart and
// the tiles keep at least half the window's width: a panel wider than its pane scrolls in
// it, the room the person takes from the tree goes to the views, and a split an older
// version saved with the properties pane wider is not taken as it stands.
TEST_F(Panes, ChartAndTilesKeepHalfTheWindowInEveryLanguageWithEveryLevelSelected)
{
    const auto nodes = [this](TZARVI_MAIN *m) {
        QTreeWidgetItem *module = moduleNode();
        return std::vector<std::pair<const char *, QTreeWidgetItem *>>{
            {"network", TreeOf(m)->topLevelItem(0)},
            {"domain", TreeNodeAt(TreeOf(m), {QStringLiteral("Demo site")})},
            {"device", module},
            {"channel", module ? module->child(0) : nullptr}};
    };
    const auto expectHalf = [&](TZARVI_MAIN *m, const char *when) {
        for (const auto &[level, node] : nodes(m)) {
            SCOPED_TRACE(std::string(when) + ", " + level + " selected");
            ASSERT_NE(node, nullptr);
            TreeOf(m)->setCurrentItem(node);
            settle();
            ASSERT_EQ(m->width(), 1024);
            ASSERT_TRUE(ChartOf(m)->isVisible());
            ASSERT_TRUE(Part<QFrame>(m, "RzPanelMonitor")->isVisible());
            EXPECT_GE(ChartOf(m)->width(), m->width() / 2);
            EXPECT_GE(Part<QFrame>(m, "RzPanelMonitor")->width(), m->width() / 2);
            EXPECT_GT(infoWidth(m), 10) << "the properties pane stays open";
        }
    };
    const auto startAt1024 = [this] {
        TZARVI_MAIN *m = start();
        m->resize(1024, 700);
        settle();
        return m;
    };
    for (const char *language : {"Український", "Русский", "English"}) {
        SCOPED_TRACE(language);
        {
            IniFile ini(SettingsIniPath);
            ini.WriteString(QStringLiteral("TZARVI_MAIN"), QStringLiteral("Language"), QString::fromUtf8(language));
        }
        TZARVI_MAIN *m = startAt1024();
        ASSERT_EQ(LanguageName, QString::fromUtf8(language));
        expectHalf(m, "at the start");

        // With the device's panel shown the person narrows the tree by 100 pixels.
        TreeOf(m)->setCurrentItem(moduleNode());
        settle();
        const int tree = treeWidth(m);
        const int info = infoWidth(m);
        dragBar(Part<QSplitter>(m, "SplitterLeft"), -100);
        EXPECT_EQ(treeWidth(m), tree - 100);
        EXPECT_EQ(infoWidth(m), info) << "the room the tree gave goes to the views";
        expectHalf(m, "the tree narrowed");

        // The person drags the properties pane's bar far into the chart: it stops at half.
        dragBar(Part<QSplitter>(m, "SplitterRight"), -400);
        EXPECT_GT(infoWidth(m), info);
        expectHalf(m, "the properties pane widened");

        // An older version's split: the views 250 pixels wide, the rest the properties'.
        m->close();
        end();
        MainWindowClosing = false;
        {
            IniFile ini(SettingsIniPath);
            ini.WriteInteger(QStringLiteral("SplitterLeft"), QStringLiteral("Position"), 214);
            ini.WriteInteger(QStringLiteral("SplitterRight"), QStringLiteral("Position"), 250);
        }
        {
            IniFile pos(SetPosIniPath);
            pos.WriteInteger(QStringLiteral("RzPropertyStoreZARVI"), QStringLiteral("SplitterLeft.Position"), 214);
            pos.WriteInteger(QStringLiteral("RzPropertyStoreZARVI"), QStringLiteral("SplitterRight.Position"), 250);
            pos.WriteInteger(QStringLiteral("RzPropertyStoreZARVI"), QStringLiteral("SplitterRight.Percent"), 31);
        }
        m = startAt1024();
        expectHalf(m, "after a start with an older split");
        m->close();
        end();
        MainWindowClosing = false;
    }
}

// At 1024 x 700 with the device's panel shown, neither the tree nor the properties pane
// is squeezed below a readable width: the tree widened takes its room from the views (the
// properties pane keeps its width), the properties pane's bar stops before the pane gets
// unreadable, and a saved split that squeezed either is corrected at the next start; the
// chart keeps its half throughout, and the panel's Move button can be scrolled to.
TEST_F(Panes, NeitherPaneIsSqueezedToNothing)
{
    static constexpr int kReadableInfo = 200, kReadableTree = 90;  // in this font
    const auto startAt1024 = [this] {
        TZARVI_MAIN *m = start();
        m->resize(1024, 700);
        settle();
        TreeOf(m)->setCurrentItem(moduleNode());
        settle();
        return m;
    };
    const auto expectRoom = [](TZARVI_MAIN *m, const char *when) {
        SCOPED_TRACE(when);
        EXPECT_GE(treeWidth(m), kReadableTree);
        EXPECT_GE(infoWidth(m), kReadableInfo);
        EXPECT_GE(ChartOf(m)->width(), m->width() / 2);
        // Scrolled to, the Move button shows whole in the pane.
        auto *scroll = Part<QScrollArea>(m, "RzScrollRight");
        auto *move = Part<QPushButton>(m, "BtnMoveDevToNewDomain");
        ASSERT_TRUE(scroll && move && move->isVisible());
        scroll->ensureWidgetVisible(move);
        const QRect shown(move->mapTo(scroll->viewport(), QPoint(0, 0)), move->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << "the Move button out of reach";
    };
    TZARVI_MAIN *m = startAt1024();
    const int info = infoWidth(m);
    ASSERT_GE(info, kReadableInfo);
    expectRoom(m, "at the start");

    // The tree dragged far into the chart: it stops where the chart keeps its half, and
    // the properties pane keeps its width.
    dragBar(Part<QSplitter>(m, "SplitterLeft"), 400);
    EXPECT_EQ(infoWidth(m), info);
    expectRoom(m, "the tree widened");

    // The properties pane's bar dragged far to the right: the pane stays readable.
    dragBar(Part<QSplitter>(m, "SplitterRight"), 400);
    expectRoom(m, "the properties pane narrowed");

    // A split saved with the tree wide and the properties pane 40 pixels wide.
    m->close();
    end();
    MainWindowClosing = false;
    {
        IniFile pos(SetPosIniPath);
        pos.WriteInteger(QStringLiteral("RzPropertyStoreZARVI"), QStringLiteral("SplitterLeft.Position"), 700);
        pos.WriteInteger(QStringLiteral("RzPropertyStoreZARVI"), QStringLiteral("SplitterRight.Position"), 270);
    }
    m = startAt1024();
    expectRoom(m, "after a start with a squeezing split");
}

TEST_F(Panes, SchemeViewCloseAndRestartKeepTheTreeAndPropertiesOpen)
{
    TZARVI_MAIN *m = start();
    ASSERT_TRUE(Part<QToolButton>(m, "BtnViewTree")->isChecked());
    ASSERT_TRUE(Part<QToolButton>(m, "BtnViewInfo")->isChecked());
    // The user's own split.
    Part<QSplitter>(m, "SplitterLeft")->setSizes({260, Part<QSplitter>(m, "SplitterLeft")->sizes().first() + Part<QSplitter>(m, "SplitterLeft")->sizes().last() - 260});
    const int tree = treeWidth(m);
    const int info = infoWidth(m);
    ASSERT_GT(info, 10);

    click(Part<QToolButton>(m, "BtnViewScheme"));
    EXPECT_FALSE(Part<QSplitter>(m, "SplitterLeft")->widget(0)->isVisible());
    click(Part<QToolButton>(m, "BtnViewScheme"));
    EXPECT_TRUE(Part<QToolButton>(m, "BtnViewInfo")->isChecked());
    EXPECT_EQ(treeWidth(m), tree);
    EXPECT_GT(infoWidth(m), 10) << "the properties pane stays shut behind its pressed button";

    // Closed while the scheme view shows; the next start opens both panes as they were.
    click(Part<QToolButton>(m, "BtnViewScheme"));
    m = restart();
    EXPECT_TRUE(Part<QToolButton>(m, "BtnViewTree")->isChecked());
    EXPECT_TRUE(Part<QToolButton>(m, "BtnViewInfo")->isChecked());
    EXPECT_EQ(treeWidth(m), tree);
    EXPECT_GT(infoWidth(m), 10);

    // One click shuts a pane, one opens it again at its width.
    for (QToolButton *b : {Part<QToolButton>(m, "BtnViewTree"), Part<QToolButton>(m, "BtnViewInfo")}) {
        SCOPED_TRACE(b->objectName().toStdString());
        const int before = b == Part<QToolButton>(m, "BtnViewTree") ? treeWidth(m) : infoWidth(m);
        click(b);
        EXPECT_EQ(b == Part<QToolButton>(m, "BtnViewTree") ? treeWidth(m) : infoWidth(m), 0);
        click(b);
        EXPECT_EQ(b == Part<QToolButton>(m, "BtnViewTree") ? treeWidth(m) : infoWidth(m), before);
    }
}

TEST_F(Panes, PanesShutByTheirButtonsStayShutAndOpenWithOneClickAfterARestart)
{
    TZARVI_MAIN *m = start();
    Part<QSplitter>(m, "SplitterLeft")->setSizes({250, Part<QSplitter>(m, "SplitterLeft")->sizes().first() + Part<QSplitter>(m, "SplitterLeft")->sizes().last() - 250});
    click(Part<QToolButton>(m, "BtnViewTree"));
    click(Part<QToolButton>(m, "BtnViewInfo"));
    m = restart();
    EXPECT_FALSE(Part<QToolButton>(m, "BtnViewTree")->isChecked());
    EXPECT_FALSE(Part<QToolButton>(m, "BtnViewInfo")->isChecked());
    EXPECT_EQ(treeWidth(m), 0);
    EXPECT_EQ(infoWidth(m), 0);
    click(Part<QToolButton>(m, "BtnViewTree"));
    click(Part<QToolButton>(m, "BtnViewInfo"));
    EXPECT_EQ(treeWidth(m), 250);
    EXPECT_GT(infoWidth(m), 10);
}
