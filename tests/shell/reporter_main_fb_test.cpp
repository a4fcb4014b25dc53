// The report generator as an operator reaches it: from the main window's menu, a device,
// channels and a period chosen, both shipped templates previewed, printed to PDF and
// exported through the preview's export menu. With ZARVI_SHOTS set to a folder, the
// windows are also saved there as pictures (the test is the same either way).
#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "shell/BaseForm.h"
#include "shell/ReporterFrm.h"
#include "shell/report/ReportPreview.h"
#include "shell/report/PreparedReport.h"
#include "tests/shell/ReportTestDb.h"
#include "tests/shell/MainStart.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"
#include "tests/shell/MainParts.h"
#include "platform/IniFile.h"

#include <cmath>

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QListWidget>
#include <QMenu>
#include <QPrinter>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

using namespace ReportTestDb;

// Saves a picture of the widget as name.png in the ZARVI_SHOTS folder; when the variable is unset
// or empty nothing is written, so no check ever depends on it.
void shot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("ZARVI_SHOTS");
    if (!dir.isEmpty())
        w->grab().save(dir + QStringLiteral("/") + name + QStringLiteral(".png"));
}

// Triggering the menu action opens the reporter modally and blocks until it closes, so all
// operator steps run inside a zero-delay timer, and the outcomes are collected in done and checked
// only after the window is gone.
TEST(ReporterFromMainWindow, OperatorPreviewsPrintsAndExportsBothShippedTemplates)
{
    TestHome home;
    // The fake message boxes are installed before the window exists so that every message is
    // recorded instead of shown; the CSV check below counts them.
    FakeMessageBoxes boxes;
    SetupFolders(home.ProgramDir());
    ResetMainSettings();
    // The database must open before the templates are copied and rows are added; ASSERT stops the
    // test otherwise.
    ASSERT_TRUE(Open());
    CopyShippedTemplates();
    // The program's language files, as the build puts them together.
    QDir().mkpath(LangDir);
    // With ZARVI_BUILD_DIR unset the path becomes "/Data/Lang/", the listing is empty and no
    // language file is copied.
    const QString built = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/Data/Lang/");
    for (const QString &f : QDir(built).entryList({QStringLiteral("*.lng")}))
        QFile::copy(built + f, LangDir + f);
    // Midnight of the reported day; the readings and error times below are offsets from it.
    const QDateTime day(QDate(2026, 3, 5), QTime(0, 0));
    const int domain = AddDomain(QStringLiteral("Котельная №2"), QStringLiteral("ул. Заводская, 7"));
    // Device types the descriptions do not know: the model adds no channels of its own.
    const QDateTime active(QDate(2026, 3, 5), QTime(23, 0));
    const int device = AddDevice(domain, QStringLiteral("Котел-1"), QStringLiteral("ТРМ-202"), QStringLiteral("Котел 1"),
                                 QStringLiteral("COM3"), 16, active, ModelTestDb::kTypeUnknown);
    AddDevice(domain, QStringLiteral("Насос-3"), QStringLiteral("МВ110"), QStringLiteral("Подпитка"), QStringLiteral("COM4"), 3,
              active, ModelTestDb::kTypeUnknown);
    const int supply = AddChannel(device, 1, QStringLiteral("Температура подачи"));
    const int ret = AddChannel(device, 2, QStringLiteral("Температура обратки"));
    const int pressure = AddChannel(device, 3, QStringLiteral("Давление"));
    // 288 readings per channel, which the Values CSV check counts as 2 * 288 rows for the two
    // channels left checked.
    ASSERT_TRUE(AddValues(supply, day, 288, 300, [](int i) { return 70 + 8 * std::sin(i / 20.0); }));
    ASSERT_TRUE(AddValues(ret, day, 288, 300, [](int i) { return 50 + 5 * std::cos(i / 25.0); }));
    // A constant pressure on the channel the operator unchecks, so "Давление" must be absent from
    // both PDFs.
    ASSERT_TRUE(AddValues(pressure, day, 288, 300, [](int) { return 4.5; }));
    // 3 * 3600 = 03:00, and 420 s later = 03:07, exactly the times the Errors CSV line expects.
    AddError(supply, day.addSecs(3 * 3600), day.addSecs(3 * 3600 + 420), 32753);
    AddError(ret, day.addSecs(9 * 3600), day.addSecs(9 * 3600 + 900), 32764);
    // An error with no end; the CSV shows it as "не завершен".
    AddError(supply, day.addSecs(22 * 3600), std::nullopt, 32762);

    MainSystem sys;
    TZARVI_MAIN *main = sys.start();
    // N20 is the menu action triggered below to open the reporter.
    ASSERT_TRUE(Part<QAction>(main, "N20")->isEnabled());

    // One record per template: the preview's page count, the prepared report's page count and the
    // three output paths.
    struct Outcome {
        QString template_;
        int previewPages = 0;
        int pages = 0;
        QString pdf, csv, printed;
    };
    std::vector<Outcome> done;
    QStringList offered;  // the file names the exports suggest
    bool reached = false;
    QTimer::singleShot(0, [&] {
        // The reporter is found as the active modal widget; if it is not there, reached stays
        // false and the checks after the trigger fail.
        auto *r = qobject_cast<TReporter *>(QApplication::activeModalWidget());
        reached = r != nullptr;
        if (!r)
            return;
        EXPECT_EQ(r->windowTitle(), QStringLiteral("Генератор отчетов"));
        // The operator picks the boiler, leaves out the pressure, sets the day.
        for (int row = 0; row < r->DListGrid->rowCount(); ++row)
            if (r->DListGrid->item(row, 1)->text() == QStringLiteral("Котел-1"))
                r->DListGrid->setCurrentCell(row, 0);
        // Selecting the row is what sets SelectedDeviceId; the loop only selects, so a missing
        // "Котел-1" row leaves a different id and fails here.
        EXPECT_EQ(r->SelectedDeviceId, device);
        // The third listed channel is unchecked, which the PDF checks expect to be the pressure.
        r->Channels->item(2)->setCheckState(Qt::Unchecked);
        r->DayFrom->setDate(day.date());
        r->DayTo->setDate(day.date());
        r->TimeFrom->setTime(QTime(0, 0));
        // 23:59:59 keeps the last reading and the 22:00 error inside the period.
        r->TimeTo->setTime(QTime(23, 59, 59));
        QString saveTo;
        // The dialog answers with saveTo read at call time, so each export writes to whatever path
        // RunPreview set just before triggering it.
        r->AskSaveFile = [&](const QString &, const QString &suggested, const QString &) {
            offered << suggested;
            return saveTo;
        };
        // Opening always reports success and opens nothing.
        r->OpenFile = [](const QString &) { return true; };
        // The printer writes a PDF to the current template's printed path; done.back() is valid
        // because the outcome is pushed before printing.
        r->AskPrinter = [&](QPrinter &p) {
            p.setOutputFormat(QPrinter::PdfFormat);
            p.setOutputFileName(done.back().printed);
            return true;
        };
        // The shipped templates, by their names in the window's language (Russian).
        const std::pair<QString, QString> templates[] = {{QStringLiteral("Values"), QStringLiteral("Значения")},
                                                         {QStringLiteral("Errors"), QStringLiteral("Ошибки")}};
        for (const auto &[name, shown] : templates) {
            Outcome o;
            o.template_ = name;
            o.pdf = home.Root() + name + QStringLiteral(".pdf");
            o.csv = home.Root() + name + QStringLiteral(".csv");
            o.printed = home.Root() + name + QStringLiteral("-printed.pdf");
            // Pushed before preview and print so that done.back() in the callbacks refers to this
            // template.
            done.push_back(o);
            r->TreeViewReport->setCurrentItem(r->TreeViewReport->findItems(shown, Qt::MatchExactly).value(0));
            shot(r, QStringLiteral("report-window-") + name);
            // Replaced on every pass, since it captures the preview of the template being run.
            r->RunPreview = [&](ReportPreview &d) {
                d.resize(900, 760);
                d.show();
                // Page count and picture are only meaningful once layout has finished.
                EXPECT_TRUE(WaitUntil([&] { return !d.LayingOut(); }, 60000));
                QApplication::processEvents();
                done.back().previewPages = d.PageCount();
                shot(&d, QStringLiteral("report-preview-") + done.back().template_);
                // Export through the preview's own menu.
                auto *exportButton = d.findChild<QToolButton *>(QStringLiteral("BtnExport"));
                EXPECT_TRUE(exportButton);
                if (!exportButton)
                    return;
                // PDF is exported first, then CSV, which fixes the order that offered is checked
                // in.
                saveTo = done.back().pdf;
                exportButton->menu()->findChild<QAction *>(QStringLiteral("ExportPdf"))->trigger();
                saveTo = done.back().csv;
                exportButton->menu()->findChild<QAction *>(QStringLiteral("ExportCsv"))->trigger();
                d.close();
            };
            r->BtnPreview->click();
            // Preparation may run past the preview; pages are read only once it has finished.
            EXPECT_TRUE(WaitUntil([&] { return !r->Preparing(); }, 120000));
            // A missing prepared report counts as 0 pages, which fails the check of at least one
            // page.
            done.back().pages = r->Prepared() ? r->Prepared()->PageCount() : 0;
            r->BtnPrint->click();
        }
        // Closing ends the modal loop, letting trigger() return to the checks below.
        r->close();
    });
    Part<QAction>(main, "N20")->trigger();
    EXPECT_TRUE(reached);
    ASSERT_EQ(done.size(), 2u);
    // Each CSV export says where it was written (the PDFs open in the viewer); nothing else
    // is said.
    ASSERT_EQ(boxes.boxes.size(), 2u) << (boxes.boxes.empty() ? std::string() : boxes.boxes.back().text.toStdString());
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(boxes.boxes[i].icon, MsgBox::Information);
        EXPECT_EQ(boxes.boxes[i].text, QStringLiteral("Отчет сохранен в файл: ") + done[i].csv);
    }
    // Named as the window lists the reports, in its language.
    const QDir exports(ExportDir);
    EXPECT_EQ(offered, QStringList({exports.filePath(QStringLiteral("Значения.pdf")), exports.filePath(QStringLiteral("Значения.csv")),
                                    exports.filePath(QStringLiteral("Ошибки.pdf")), exports.filePath(QStringLiteral("Ошибки.csv"))}));
    // The exported PDF, the printed PDF and the preview must all agree on the prepared page count.
    for (const Outcome &o : done) {
        EXPECT_GE(o.pages, 1) << o.template_.toStdString();
        EXPECT_EQ(o.previewPages, o.pages) << o.template_.toStdString();
        const QString pdf = PdfText(o.pdf);
        EXPECT_EQ(PdfPages(pdf), o.pages) << o.template_.toStdString();
        EXPECT_EQ(PdfPages(PdfText(o.printed)), o.pages) << o.template_.toStdString();
        EXPECT_TRUE(pdf.contains(QStringLiteral("Котел-1")));
        EXPECT_FALSE(pdf.contains(QStringLiteral("Давление")));
        // No ellipsis means no text in the PDF was cut short.
        EXPECT_FALSE(pdf.contains(QStringLiteral("…"))) << pdf.toStdString();
    }
    const QStringList values = QString::fromUtf8(home.ReadFile(done[0].csv)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    EXPECT_EQ(values.size(), 1 + 2 * 288);
    const QStringList errors = QString::fromUtf8(home.ReadFile(done[1].csv)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // Header plus the three errors, in order of start time; the 09:00 error in the middle row is
    // not checked by content.
    ASSERT_EQ(errors.size(), 1 + 3);
    EXPECT_EQ(errors[0], QStringLiteral("Начало;Конец;Канал;Код;Описание"));
    EXPECT_EQ(errors[1], QStringLiteral("05.03.2026 03:00:00;05.03.2026 03:07:00;1 - к1;32753;Обрыв цепи датчика"));
    EXPECT_EQ(errors[3], QStringLiteral("05.03.2026 22:00:00;не завершен;1 - к1;32762;Неисправность прибора"));
    // The window's state was saved when it closed.
    EXPECT_EQ(IniFile(SettingsIniPath).ReadString("Reporter", "DayFrom", ""), "2026-03-05");
    shot(main, QStringLiteral("report-main"));
    // The main window is shut before the database closes, and the settings are reset last so the
    // next test starts clean.
    sys.end();
    TheDatabase.Close();
    ResetMainSettings();
}

}  // namespace
