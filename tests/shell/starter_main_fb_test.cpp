// The starter installation as a new user first meets it: the simulated module clicked in
// the tree of a window of the default size shows a tile per channel, each with its value,
// name and time apart from one another.

#include "core/StoreValue.h"
#include "core/ZarviKlac.h"
#include "shell/MonitorFrame.h"
#include "shell/TreeNode.h"
#include "tests/shell/StarterStart.h"
#include "tests/support/Waiting.h"
#include "tests/shell/MainParts.h"

#include <QImage>
#include <QTest>
#include <QTreeWidget>

namespace {

using Starter = StarterStart;

// The pixels one marker paints on the dial, as a rectangle (empty: none): the dial drawn
// with every text in a clear colour, and again with only this one in its own.
QRect paintedBox(TMonitorGauge *g, int marker)
{
    QColor colours[MarkerCount];
    for (int i = 0; i < MarkerCount; ++i) {
        colours[i] = g->Markers[i].Color;
        g->Markers[i].Color = Qt::transparent;
    }
    const QImage bare = g->grab().toImage();
    g->Markers[marker].Color = colours[marker];
    const QImage with = g->grab().toImage();
    for (int i = 0; i < MarkerCount; ++i)
        g->Markers[i].Color = colours[i];
    QRect box;
    for (int y = 0; y < bare.height(); ++y)
        for (int x = 0; x < bare.width(); ++x)
            if (bare.pixel(x, y) != with.pixel(x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace

TEST_F(Starter, ClickedModuleShowsEachValueNameAndTimeApart)
{
    TZARVI_MAIN *m = start();
    ASSERT_EQ(m->size(), QSize(1024, 700));
    QTreeWidgetItem *module = moduleNode();
    ASSERT_NE(module, nullptr);
    // A click makes the node current before it selects it.
    TreeOf(m)->scrollToItem(module);
    QTest::mouseClick(TreeOf(m)->viewport(), Qt::LeftButton, {}, TreeOf(m)->visualItemRect(module).center());
    ASSERT_EQ(m->SelectedNode(), module);
    ASSERT_NE(MonitorOf(m), nullptr);
    ASSERT_EQ(MonitorOf(m)->TileCount(), 8);
    EXPECT_TRUE(MonitorOf(m)->isVisible());

    KlDevice *device = TTreeNode::Of(module)->Device();
    ASSERT_NE(device, nullptr);
    // The widest values the module gives, as the simulated device answers them.
    for (const uint16_t word : {uint16_t(999), uint16_t(517)}) {
        for (const auto &ch : device->Channels) {
            const uint16_t words[4] = {word, 0, 0, 0};
            ch->StoreValue(words, true, QDateTime::currentDateTime());
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);  // the tiles take their sizes
        for (int t = 0; t < MonitorOf(m)->TileCount(); ++t) {
            TMonitorGauge *g = MonitorOf(m)->Tile(t)->ChartMonitor;
            SCOPED_TRACE(g->Markers[MarkerTitle].Text.toStdString() + " " + g->Markers[MarkerValue].Text.toStdString());
            ASSERT_FALSE(g->Markers[MarkerValue].Text.isEmpty());
            QRect boxes[MarkerCount];
            for (int i = 0; i < MarkerCount; ++i)
                boxes[i] = paintedBox(g, i);
            for (const int shown : {int(MarkerValue), int(MarkerTitle), int(MarkerMeasTime)})
                EXPECT_FALSE(boxes[shown].isEmpty()) << shown;
            EXPECT_GE(boxes[MarkerValue].height(), 10);
            for (int i = 0; i < MarkerCount; ++i)
                for (int k = i + 1; k < MarkerCount; ++k)
                    EXPECT_FALSE(boxes[i].intersects(boxes[k])) << "markers " << i << " and " << k;
        }
    }
}
