/*
 * Prepares a report once and then replays the same data for every output. The constructor converts
 * the chosen times and makes the data reader; prepare() opens the data, builds the variables with
 * the chart axis settings, checks the required data set, and runs a measuring layout over all
 * pages to count them and gather chart points. render() and LayOutPages() run a fresh drawing
 * layout, given that page count, and skip to the requested range. saveTo() wraps the file outputs
 * in a QSaveFile. Each output clears error_ first, so it holds the reason of the last failing
 * call.
 */
#include "shell/report/PreparedReport.h"
#include "core/Db.h"
#include "core/ShownTime.h"
#include "platform/HeapRetention.h"
#include "shell/MainChart.h"
#include "shell/report/ReportCsv.h"
#include "shell/report/ReportLayout.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QSaveFile>

#include <new>

namespace {

QPageLayout pageLayout(const ReportTemplate &t)
{
    // A4 is the fallback for any size not named here, an empty one included; names compare
    // case-sensitively.
    QPageSize::PageSizeId id = QPageSize::A4;
    if (t.pageSize == QLatin1String("A3"))
        id = QPageSize::A3;
    else if (t.pageSize == QLatin1String("A5"))
        id = QPageSize::A5;
    else if (t.pageSize == QLatin1String("Letter"))
        id = QPageSize::Letter;
    // Zero margins, so the printer adds no offset of its own to the report's drawing.
    return QPageLayout(QPageSize(id), t.landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                       QPageLayout::Millimeter);
}

}  // namespace

PreparedReport::PreparedReport(const ReportTemplate &tpl, const ReportChoice &choice, const ReportSource &source)
    : tpl_(tpl), choice_(choice), source_(source), numbers_(ShownLocale())
{
    // The times are converted before the reader is made from choice_, so the reader and the
    // variables use the same converted times.
    choice_.start = FbWallClock(choice.start);
    choice_.end = FbWallClock(choice.end);
    // Made here rather than in Prepare(), so that Cancel() and PrepareProgress() from another
    // thread always find a reader.
    data_ = std::make_unique<FbReportData>(source_, choice_);
}

PreparedReport::~PreparedReport() = default;

void PreparedReport::Cancel() { data_->Cancel(); }

// Once Prepare() has returned, progress reads 1000 whatever the reader reports, so a NoData or
// failed report also shows as finished.
int PreparedReport::PrepareProgress() const { return done_ ? 1000 : data_->Progress(); }

PreparedReport::Result PreparedReport::Prepare()
{
    // r stays Failed when prepare() throws; a throw after Cancel() is then turned into Cancelled
    // below.
    Result r = Failed;
    // Whatever a template asks for, the report's thread ends with a result.
    try {
        r = prepare();
    } catch (const std::bad_alloc &) {
        error_ = QStringLiteral("out of memory");
    } catch (const std::exception &e) {
        error_ = QString::fromLocal8Bit(e.what());
    } catch (...) {
        error_ = QStringLiteral("the report failed");
    }
    if (r == Failed && data_->Cancelled())
        r = Cancelled;
    // Set last, so progress reaches 1000 only after the result is settled.
    done_ = true;
    return r;
}

PreparedReport::Result PreparedReport::prepare()
{
    error_.clear();
    warnings_.clear();
    pages_ = 0;
    rowsRead_ = 0;
    // Any error that comes after a Cancel() is reported as Cancelled, not as Failed.
    auto failed = [this] { return data_->Cancelled() ? Cancelled : Failed; };
    if (data_->Cancelled())
        return Cancelled;
    if (!data_->Begin(&error_))
        return failed();
    if (data_->Cancelled())
        return Cancelled;
    // The device-level chart settings file of the main chart.
    const QString axisFile = source_.setChartDir + ChartSettingsFileName(2, choice_.domainId, choice_.deviceId, 0);
    const ChartAxisSettings axis = ReadChartAxisSettings(axisFile);
    // A bad axis value is only a warning; the report goes on with 0 for it.
    for (const QString &p : axis.problems)
        warnings_ << QStringLiteral("%1: %2 is no number; taken as 0").arg(axisFile, p);
    vars_ = MakeReportVariables(choice_, data_->Facts(), axis);

    // One row is enough to tell data from NoData; a cursor error on that first read still fails
    // rather than passing for an empty set.
    if (!tpl_.required.isEmpty()) {
        auto c = data_->Open(tpl_.required, &error_);
        if (!c)
            return failed();
        if (!c->Next()) {
            if (!c->Error().isEmpty()) {
                error_ = c->Error();
                return failed();
            }
            return NoData;
        }
    }
    // The first pass breaks the pages and counts them; {PAGES} is known after it. The
    // charts take their points from the values table of that pass, or read the values
    // themselves when the template shows them in no table.
    charts_.clear();
    // false: the measuring layout only breaks pages; the drawing layouts made later re-read the
    // same snapshot and give the same breaks.
    ReportLayout layout(tpl_, *data_, vars_, measure_, false, numbers_);
    std::unique_ptr<ReportChartCollector> collect;
    if (HasReportChart(tpl_)) {
        // Without a values table no value rows pass through the layout, so the charts read their
        // points before paging; otherwise the collector takes each values row as this pass streams
        // it.
        if (!ReportLayout::HasValuesTable(tpl_)) {
            if (!CollectReportCharts(tpl_, *data_, vars_, choice_.start, choice_.end, charts_, &error_))
                return failed();
        } else {
            std::vector<ReportChartChannel> channels;
            if (!data_->ChartChannels(channels, &error_))
                return failed();
            collect = std::make_unique<ReportChartCollector>(std::move(channels), choice_.start, choice_.end);
            layout.ValuesRow = [&collect](const ReportCursor &row) { collect->Add(row); };
        }
    }
    ReportPage page;
    // Cancel() is noticed between pages, after the page being laid out.
    while (layout.NextPage(page)) {
        ++pages_;
        if (data_->Cancelled())
            return Cancelled;
    }
    rowsRead_ = layout.RowsRead();
    tableRows_ = layout.TableRows();
    if (!layout.Error().isEmpty()) {
        error_ = layout.Error();
        return failed();
    }
    // Built only after every page has passed, when the collector holds all the rows.
    if (collect)
        charts_ = collect->Charts(tpl_, vars_);
    return Ok;
}

void PreparedReport::DrawCharts()
{
    // Draws at most once; charts whose band lies outside the template's bands are skipped.
    if (chartsDrawn_ || !data_)
        return;
    const ReportLayout layout(tpl_, *data_, vars_, measure_, true, numbers_);
    for (const ReportChartData &c : charts_)
        if (c.band >= 0 && size_t(c.band) < tpl_.bands.size())
            chartPictures_[c.band] = DrawReportChart(c, layout.ChartSize(size_t(c.band)), numbers_);
    chartsDrawn_ = true;
}

void PreparedReport::ApplyPageLayout(QPrinter &printer) const
{
    printer.setFullPage(true);
    printer.setPageLayout(pageLayout(tpl_));
}

bool PreparedReport::render(QPagedPaintDevice &device, QPainter &painter, double dpi, int first, int last)
{
    if (!data_) {
        error_ = QStringLiteral("the report is not prepared");
        return false;
    }
    const HeapRetention keep;
    ReportLayout layout(tpl_, *data_, vars_, measure_, true, numbers_);
    // The page total from prepare() fills {PAGES}; pages before first are laid out but not
    // painted, since each break depends on the pages before it.
    layout.SetPageCount(pages_);
    ReportPage page;
    int n = 0;
    bool painted = false;
    while (layout.NextPage(page)) {
        ++n;
        if (n < first)
            continue;
        if (last > 0 && n > last)
            break;
        // New pages go only between painted pages: the device opens with a page, so starting one
        // before the first would leave a blank first page.
        if (painted && !device.newPage()) {
            error_ = QStringLiteral("a new page could not be started");
            return false;
        }
        PaintReportPage(painter, dpi, page, measure_, charts_, numbers_, chartsDrawn_ ? &chartPictures_ : nullptr);
        painted = true;
        // Told (page number, total), e.g. (3, 10); false ends the output with "stopped".
        if (Progress && !Progress(n, pages_)) {
            error_ = QStringLiteral("stopped");
            return false;
        }
    }
    if (!layout.Error().isEmpty()) {
        error_ = layout.Error();
        return false;
    }
    return true;
}

bool PreparedReport::Print(QPrinter &printer, int first, int last)
{
    error_.clear();
    QPainter painter;
    if (!painter.begin(&printer)) {
        error_ = QStringLiteral("the printer could not be started");
        // When printing to a file, its name is added so the message says where.
        if (!printer.outputFileName().isEmpty())
            error_ += QStringLiteral(" (") + printer.outputFileName() + QLatin1Char(')');
        return false;
    }
    const bool ok = render(printer, painter, printer.resolution(), first, last);
    painter.end();
    // The printer state is checked only after painter.end(), so an error reported while finishing
    // is caught.
    if (ok && printer.printerState() == QPrinter::Error) {
        error_ = QStringLiteral("the printer reported an error");
        return false;
    }
    return ok;
}

bool PreparedReport::saveTo(const QString &path, const std::function<bool(QIODevice &)> &write)
{
    error_.clear();
    if (!data_) {
        error_ = QStringLiteral("the report is not prepared");
        return false;
    }
    // The file is replaced only when everything was written.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error_ = file.errorString();
        return false;
    }
    if (!write(file)) {
        // Drops the temporary file, leaving any file already at path as it was; the writer has set
        // error_.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error_ = file.errorString();
        return false;
    }
    return true;
}

bool PreparedReport::WritePdf(const QString &path)
{
    return saveTo(path, [this](QIODevice &file) { return WritePdf(file); });
}

bool PreparedReport::WritePdf(QIODevice &file)
{
    error_.clear();
    QPdfWriter writer(&file);
    // This resolution is what render() receives as dpi.
    writer.setResolution(int(kReportDotsPerInch));
    writer.setPdfVersion(QPagedPaintDevice::PdfVersion_1_6);
    writer.setCreator(QStringLiteral("ZARVI"));
    writer.setTitle(tpl_.title);
    writer.setPageLayout(pageLayout(tpl_));
    QPainter painter;
    if (!painter.begin(&writer)) {
        error_ = QStringLiteral("the PDF could not be started");
        return false;
    }
    // 1 to -1: every page.
    const bool ok = render(writer, painter, writer.resolution(), 1, -1);
    painter.end();
    // A write the device refused is told by the file's commit.
    return ok;
}

bool PreparedReport::LayOutPages(int first, int last, const std::function<bool(ReportPage &&)> &take)
{
    error_.clear();
    if (!data_) {
        error_ = QStringLiteral("the report is not prepared");
        return false;
    }
    ReportLayout layout(tpl_, *data_, vars_, measure_, true, numbers_);
    layout.SetPageCount(pages_);
    ReportPage page;
    int n = 0;
    while (layout.NextPage(page)) {
        ++n;
        if (n < first)
            continue;
        // Only a positive last bounds the range; the pages after it are never read, so the layout
        // error check is skipped.
        if (last > 0 && n > last)
            return true;
        if (!take(std::move(page))) {
            error_ = QStringLiteral("stopped");
            return false;
        }
        // Reset after the move, so NextPage() fills a fresh page rather than a moved-from one.
        page = ReportPage();
    }
    if (!layout.Error().isEmpty()) {
        error_ = layout.Error();
        return false;
    }
    return true;
}

bool PreparedReport::WriteCsv(const QString &path)
{
    return saveTo(path, [this](QIODevice &file) { return WriteCsv(file); });
}

bool PreparedReport::WriteCsv(QIODevice &out)
{
    error_.clear();
    if (!data_) {
        error_ = QStringLiteral("the report is not prepared");
        return false;
    }
    std::function<bool(qint64)> told;
    if (Progress)
        told = [this](qint64 rows) { return Progress(rows, tableRows_); };
    return WriteReportCsv(tpl_, *data_, vars_, out, &error_, told);
}
