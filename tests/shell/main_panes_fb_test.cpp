// The tree and the properties pane stay where the user left them: across the scheme view,
// a close in it and the next start, and with one click of their buttons.

#include "tests/shell/StarterStart.h"
#include "tests/shell/MainParts.h"

#include <QSplitter>
#include <QTest>
#include <QToolButton>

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

}  // namespace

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
