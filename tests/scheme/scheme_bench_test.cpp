// Measurements and the picture for the documentation; disabled in the normal run:
//   scheme_scheme_bench_test --gtest_also_run_disabled_tests
// ZARVI_DOCS_OUT names the folder for the picture.
#include "core/SysVars.h"
#include "scheme/DecorElements.h"
#include "scheme/PropertyInspector.h"
#include "scheme/SchemeFrame.h"
#include "scheme/Zarvi_Channel1.h"
#include "scheme/Zarvi_Fan1.h"
#include "scheme/Zarvi_Led2.h"
#include "scheme/Zarvi_Sensor1.h"
#include "scheme/Zarvi_Slider1.h"
#include "scheme/Zarvi_Switch1.h"
#include "tests/scheme/SchemeTestEnv.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QTabWidget>
#include <QToolButton>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// Adds up the sizes of the files directly in the folder; subfolders are not searched, and an empty
// or missing folder gives 0.
qint64 folderBytes(const QString &folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// A 64×48 test picture: the ellipse centred at (20, 50) reaches below the bottom edge, so only its
// top part shows.
QImage photo()
{
    QImage img(64, 48, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(img.rect(), QColor(120, 170, 220));
    p.setBrush(QColor(60, 140, 60));
    p.drawEllipse(QPoint(20, 50), 30, 20);
    return img;
}

}  // namespace

// Ten pages of 200 elements each: element i takes class i modulo the class count, so the whole
// element table is cycled through.
TEST(SchemeBench, DISABLED_SaveAndLoadTenPagesOfTwoHundredElements)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    const auto &classes = ElementClasses();
    for (int page = 0; page < 10; ++page) {
        f->Button_SchemeTabAddClick();
        for (int i = 0; i < 200; ++i) {
            const ElementClass &cls = classes[size_t(i) % classes.size()];
            // A grid of 20 columns, 110 px apart, with rows 90 px apart. For example, i = 45 is
            // placed at (550, 180).
            QWidget *w = t.Place(cls.PaletteTag, (i % 20) * 110, (i / 20) * 90);
            ASSERT_TRUE(w);
            // Captions and pictures give the saved files text and image data to write and read.
            if (auto *l = qobject_cast<Decor::TCaptionElement *>(w))
                l->SetCaption(QStringLiteral("Насос %1").arg(i));
            if (auto *img = qobject_cast<Decor::TImage *>(w))
                img->SetPicture(photo());
        }
    }
    const QString ini = t.SchemePath(QStringLiteral("bench.ini"));
    QElapsedTimer timer;
    std::vector<qint64> saves, loads, firstPaints;
    for (int run = 0; run < 3; ++run) {
        timer.start();
        ASSERT_TRUE(f->SaveSchemeFile(ini));
        // nsecsElapsed()/1000 gives microseconds, which are printed divided by 1000.0 as
        // milliseconds.
        saves.push_back(timer.nsecsElapsed() / 1000);
        // The frame is emptied before each load, so every load builds all ten pages from the
        // files.
        f->ClearSchemePages();
        timer.start();
        ASSERT_TRUE(f->LoadSchemeFile(ini));
        loads.push_back(timer.nsecsElapsed() / 1000);
        ASSERT_EQ(f->PageCount(), 10);
        // Any element the loader could not restore would be listed in LoadSkipped.
        ASSERT_TRUE(f->LoadSkipped.isEmpty());
        timer.start();
        // grab() paints the window once, which times the first paint of the active page.
        f->window()->grab();
        firstPaints.push_back(timer.nsecsElapsed() / 1000);
    }
    size_t count = 0;
    for (int i = 0; i < f->PageCount(); ++i)
        count += f->Page(i)->Elements.size();
    // 10 pages × 200 elements = 2000.
    EXPECT_EQ(count, 2000u);
    std::printf("scheme of 10 pages x 200 elements (%zu), %lld bytes in page files\n", count,
                static_cast<long long>(folderBytes(f->SchemePageFolder(ini))));
    for (int run = 0; run < 3; ++run)
        std::printf("run %d: save %.1f ms, load %.1f ms, first paint of the active page %.1f ms\n", run + 1,
                    saves[size_t(run)] / 1000.0, loads[size_t(run)] / 1000.0, firstPaints[size_t(run)] / 1000.0);
}

TEST(SchemeBench, DISABLED_Picture)
{
    const QString out = qEnvironmentVariable("ZARVI_DOCS_OUT");
    ASSERT_FALSE(out.isEmpty()) << "ZARVI_DOCS_OUT names the folder for the picture";
    // The frame's texts come from the Russian language file.
    SchemeTestHome t(QStringLiteral("Русский"));
    TSchemeFrame *f = t.frame;
    t.window->resize(1180, 680);
    f->Button_SchemeTabAddClick();
    f->LEdit_NameTabSheet->setText(QStringLiteral("Котельная"));
    // Each Place result is cast to the class whose setters the following lines call.
    auto *title = qobject_cast<Decor::TRzLabel *>(t.Place(3, 20, 12));
    title->SetCaption(QStringLiteral("Котельная № 2"));
    title->resize(300, 34);
    title->SetTransparent(true);
    auto *frameShape = qobject_cast<Decor::TShape *>(t.Place(2, 20, 60));
    frameShape->resize(520, 300);
    frameShape->SetBrush(QBrush(QColor(235, 240, 245)));
    frameShape->SetShape(TZarviShape::stRoundRect);
    auto *pipe = qobject_cast<Decor::TShape *>(t.Place(2, 150, 150));
    pipe->resize(260, 8);
    pipe->SetBrush(QBrush(QColor(90, 120, 200)));
    pipe->SetPen(QPen(Qt::NoPen));
    auto *t1 = qobject_cast<TZarvi_Channel1 *>(t.Place(100, 40, 90));
    t1->SetCaptionText(QStringLiteral("T1"));
    t1->SetCaptionShow(true);
    t1->SetValue(QStringLiteral("71.4"), 1);
    auto *t2 = qobject_cast<TZarvi_Channel1 *>(t.Place(100, 40, 160));
    t2->SetCaptionText(QStringLiteral("T2"));
    t2->SetCaptionShow(true);
    t2->SetValue(QStringLiteral("98.9"), 0);
    auto *p1 = qobject_cast<TZarvi_Sensor1 *>(t.Place(101, 420, 90));
    p1->SetValue(QStringLiteral("2.4"), 1);
    qobject_cast<TZarvi_Led2 *>(t.Place(104, 440, 160))->SetState(1);
    qobject_cast<TZarvi_Led2 *>(t.Place(104, 470, 160))->SetState(0);
    auto *pump = qobject_cast<TZarvi_Fan1 *>(t.Place(105, 40, 250));
    pump->SetStateState(1), pump->SetStateStop(0), pump->SetStateStart(1);
    auto *sw = qobject_cast<TZarvi_Switch1 *>(t.Place(102, 180, 250));
    sw->SetState(1);
    auto *slider = qobject_cast<TZarvi_Slider1 *>(t.Place(106, 290, 240));
    slider->SetCaptionText(QStringLiteral("Клапан, %"));
    slider->SetPos(35);
    auto *picture = qobject_cast<Decor::TImage *>(t.Place(0, 580, 70));
    picture->SetStretch(true);
    picture->SetPicture(photo());
    picture->resize(128, 96);
    auto *button = qobject_cast<Decor::TRzButton *>(t.Place(4, 580, 190));
    button->SetCaption(QStringLiteral("Журнал"));
    button->resize(128, 34);
    // The pump selected and inspected; the shape tool armed.
    ClickOn(pump, QPoint(50, 3));
    // The selection timer's handler is called directly instead of waiting for the timer, so the
    // inspector shows the selected pump.
    f->TimerSelectTimer();
    f->TimerSelectTimer();
    f->ToolButton(2)->click();
    // Pending events, including repaints, are handled before the window is grabbed.
    QApplication::processEvents();
    const QString file = QDir(out).filePath(QStringLiteral("scheme-edit.png"));
    // The .png suffix chooses the image format of the saved file.
    ASSERT_TRUE(t.window->grab().save(file));
    std::printf("picture: %s\n", qPrintable(file));
}

// The ini claims 10000 pages. The first round has only 3 page files, and the second creates all
// 10000, the first three again among them. The rounds compare loading with most page files missing
// against loading with all of them present.
TEST(SchemeBench, DISABLED_IniNamingTenThousandPages)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    const QString ini = t.SchemePath(QStringLiteral("many.ini"));
    {
        QFile i(ini);
        ASSERT_TRUE(i.open(QIODevice::WriteOnly));
        i.write("[Pages]\nCount=10000\nIndex=0\n");
    }
    const QString folder = f->SchemePageFolder(ini);
    QDir().mkpath(folder);
    for (const int files : {3, 10000}) {
        for (int i = 0; i < files; ++i) {
            QFile p(folder + QStringLiteral("Page%1.sch").arg(i));
            // Opening for writing creates an empty file, so every page file holds no elements.
            ASSERT_TRUE(p.open(QIODevice::WriteOnly));
        }
        f->ClearSchemePages();
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(f->LoadSchemeFile(ini));
        // elapsed() is in milliseconds, unlike the microsecond timing of the first benchmark.
        const qint64 load = timer.elapsed();
        timer.start();
        f->window()->grab();
        std::printf("ini naming 10000 pages, %d page files: %d pages in %lld ms, first paint %lld ms\n", files,
                    f->PageCount(), static_cast<long long>(load), static_cast<long long>(timer.elapsed()));
    }
}

// A page of labels apart from each other (so the areas they leave do not merge) loaded,
// shown and left to the event loop, then cleared with the page button; loaded again beside the empty page (so it is not the one shown) and the whole
// scheme removed, as a load or the program's end does.
TEST(SchemeBench, DISABLED_ClearingAPageOfManyElements)
{
    SchemeTestHome t;
    TSchemeFrame *f = t.frame;
    const QString ini = t.SchemePath(QStringLiteral("crowded.ini"));
    {
        QFile i(ini);
        ASSERT_TRUE(i.open(QIODevice::WriteOnly));
        i.write("[Pages]\nCount=1\nIndex=0\n[Page0]\nName=Crowded\n");
    }
    const QString folder = f->SchemePageFolder(ini);
    QDir().mkpath(folder);
    // The same page is rebuilt with 10000, 25000, 50000 and 100000 labels, one round each.
    for (const int count : {10000, 25000, 50000, 100000}) {
        {
            // Opening for writing truncates, so each round replaces the previous file.
            QFile p(folder + QStringLiteral("Page0.sch"));
            ASSERT_TRUE(p.open(QIODevice::WriteOnly));
            // Label i is at left (i mod 100)×60 and top ((i/100) mod 300)×20. For example, i = 250
            // is at (3000, 40). Positions repeat every 30000 labels: i = 30000 is at (0, 0) again.
            for (int i = 0; i < count; ++i)
                p.write(QStringLiteral("object TRzLabel\n  Left=%1\n  Top=%2\n  Width=40\n  Height=15\n  Caption=L%3\nend\n")
                            .arg((i % 100) * 60)
                            .arg((i / 100) % 300 * 20)
                            .arg(i)
                            .toUtf8());
        }
        f->ClearSchemePages();
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(f->LoadSchemeFile(ini));
        const qint64 load = timer.elapsed();
        // The load must have created one element per label written.
        ASSERT_EQ(f->ActivePage()->Elements.size(), size_t(count));
        f->window()->grab();
        // Queued events run so the page has been shown and painted before the clear is timed.
        QApplication::processEvents();
        timer.start();
        // The page button empties the active page, and the time it takes is measured.
        f->Button_SchemeClearClick();
        const qint64 clear = timer.elapsed();
        ASSERT_TRUE(f->ActivePage()->Elements.empty());
        ASSERT_TRUE(f->LoadSchemeFile(ini));
        // Loading again is expected to leave two pages: the emptied one and the freshly loaded
        // one.
        ASSERT_EQ(f->PageCount(), 2);
        f->window()->grab();
        QApplication::processEvents();
        timer.start();
        // The whole scheme is removed, and that time is measured apart from the clear.
        f->ClearSchemePages();
        const qint64 removal = timer.elapsed();
        std::printf("page of %d labels: load %lld ms, clearing the page %lld ms, removing the scheme %lld ms\n", count,
                    static_cast<long long>(load), static_cast<long long>(clear), static_cast<long long>(removal));
    }
}
