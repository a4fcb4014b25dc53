/*
 * Turns a report template and its data into pages of placed items: texts, lines, boxes, fills and
 * chart rectangles, all in millimetres. Each NextPage call fills one page's body, between the
 * header and the footer, by laying out the template's bands in order. The band in progress keeps a
 * BandState, so a band split across pages resumes on the next call: text and field bands are
 * wrapped into blocks once, tables stream rows from a ReportCursor one at a time and may run side
 * by side, and charts reserve a rectangle to be drawn later. With paint_ false only positions
 * advance and no items are added; the header and footer, with the page number and count, are added
 * after the body. The first error, cancellation included, is kept and ends the layout.
 */
#include "shell/report/ReportLayout.h"
#include "core/ShownTime.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <unordered_map>

// Splits text into paragraphs at newlines. A paragraph that fits is kept whole; any other is split
// on blanks and its words joined greedily with single blanks. When stopped returns true, the lines
// so far are returned.
QStringList ReportMeasurer::Wrap(const QString &text, double pointSize, bool bold, double width,
                                 const std::function<bool()> &stopped) const
{
    QStringList out;
    // Widths of single characters, for breaking a word wider than the line.
    std::unordered_map<char32_t, double> advance;
    auto charWidth = [&](const QString &word, qsizetype at, qsizetype len) {
        // Widths are cached per code point, a surrogate pair keyed by its full UCS-4 value, so a
        // repeated character is measured only once.
        const char32_t key = len == 2 ? QChar::surrogateToUcs4(word[at], word[at + 1]) : word[at].unicode();
        auto it = advance.find(key);
        if (it == advance.end())
            it = advance.emplace(key, Width(word.mid(at, len), pointSize, bold)).first;
        return it->second;
    };
    // How many characters of word from `from` make the longest piece that fits (one at
    // least). The piece is found by adding up its characters' widths, then measured as a
    // whole, so the work stays in proportion to the word's length.
    auto fitting = [&](const QString &word, qsizetype from) {
        double sum = 0;
        qsizetype n = 0;
        while (from + n < word.size()) {
            const qsizetype len = word[from + n].isHighSurrogate() && from + n + 1 < word.size() ? 2 : 1;
            const double w = charWidth(word, from + n, len);
            // The first character is taken even when it is wider than the line, so every piece
            // holds at least one character and the breaking loop always moves on.
            if (n > 0 && sum + w > width)
                break;
            sum += w;
            n += len;
        }
        // The piece measured as a whole may come out wider than its summed characters, so it is
        // shortened one character at a time, stepping back over a low surrogate so that a pair is
        // never split.
        while (n > 1 && Width(word.mid(from, n), pointSize, bold) > width) {
            --n;
            if (n > 1 && word[from + n].isLowSurrogate())
                --n;
        }
        return n;
    };
    for (const QString &para : text.split(QLatin1Char('\n'))) {
        if (stopped && stopped())
            return out;
        // A line that fits keeps its blanks as they are.
        if (Width(para, pointSize, bold) <= width) {
            out << para;
            continue;
        }
        QString line;
        // Once a paragraph must wrap, runs of blanks collapse, because empty parts are skipped.
        for (const QString &word : para.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (!line.isEmpty()) {
                const QString candidate = line + QLatin1Char(' ') + word;
                if (Width(candidate, pointSize, bold) <= width) {
                    line = candidate;
                    continue;
                }
                out << line;
            }
            // A word wider than the line is broken where it must be; its last piece
            // starts the next line.
            qsizetype from = 0;
            if (Width(word, pointSize, bold) > width) {
                for (;;) {
                    if (stopped && stopped())
                        return out;
                    const qsizetype n = fitting(word, from);
                    // The word's last piece is not emitted here: it becomes the current line, so
                    // the words after it may still join it.
                    if (from + n >= word.size())
                        break;
                    out << word.mid(from, n);
                    from += n;
                }
            }
            line = word.mid(from);
        }
        // Every paragraph gives at least one line, which is empty when the paragraph had no words.
        out << line;
    }
    return out;
}

QSizeF ReportPaperSize(const ReportTemplate &t)
{
    // Page names other than A3, A5 and Letter fall back to A4 portrait; landscape swaps the sides,
    // so A5 landscape is 210 x 148.
    QSizeF s(210, 297);
    if (t.pageSize == QLatin1String("A3"))
        s = QSizeF(297, 420);
    else if (t.pageSize == QLatin1String("A5"))
        s = QSizeF(148, 210);
    else if (t.pageSize == QLatin1String("Letter"))
        s = QSizeF(215.9, 279.4);
    return t.landscape ? s.transposed() : s;
}

namespace {

// Every digit the value holds; plain where a meter's total or a measured value lies, so
// that a total of 12345678901.25 is written as such; exponents only far outside.
QString numberText(double d, const QLocale &numbers)
{
    const double a = std::fabs(d);
    // For example, 0.0000005 lies below 1e-6 and is written in 'g' form, and so is anything from
    // 1e16 up; the shortest precision keeps only the digits needed to read back the same double.
    const bool plain = a == 0 || (a >= 1e-6 && a < 1e16);
    return ShownNumber(numbers, d, plain ? 'f' : 'g', QLocale::FloatingPointShortest);
}

}  // namespace

QString FormatReportValue(const QVariant &v, const QString &format, const QLocale &numbers)
{
    // A null or invalid value gives empty text, so ExpandTplText uses the segment's fallback.
    if (v.isNull() || !v.isValid())
        return QString();
    switch (v.typeId()) {
    case QMetaType::QDateTime: {
        const QDateTime t = v.toDateTime();
        // Only "date" or "time" picks one part; any other format writes both.
        if (format == QLatin1String("date"))
            return ShownDate(t.date());
        if (format == QLatin1String("time"))
            return ShownTime(t.time());
        return ReportDateTimeText(t);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // A format that starts with a digit sets the decimals: "2" writes 3.14159 as 3.14, with
        // the numbers locale's decimal sign.
        if (!format.isEmpty() && format[0].isDigit())
            return numbers.toString(d, 'f', format.toInt());
        return numberText(d, numbers);
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
        if (!format.isEmpty() && format[0].isDigit())
            return numbers.toString(v.toDouble(), 'f', format.toInt());
        // Without a digit format an integer is written by QString::number, not in the numbers
        // locale.
        return QString::number(v.toLongLong());
    default:
        return v.toString();
    }
}

QString ExpandTplText(const TplText &t, const ReportCursor *row, const ReportVariables &vars, const QLocale &numbers)
{
    // The segments are expanded in order: a field segment formats the row's field at fieldIndex,
    // and a variable segment takes the variable only if it was set. An empty result, or a field
    // with no row, is replaced by the segment's fallback.
    if (t.IsLiteral())
        return t.Literal();
    QString out;
    for (const TplText::Segment &p : t.segments) {
        if (!p.field) {
            out += p.text;
            continue;
        }
        QString s;
        if (p.fieldIndex >= 0) {
            if (row)
                s = FormatReportValue(row->Value(p.fieldIndex), p.format, numbers);
        } else if (p.varIndex >= 0 && vars.present[size_t(p.varIndex)]) {
            s = vars.values[size_t(p.varIndex)];
        }
        out += s.isEmpty() ? p.fallback : s;
    }
    return out;
}

// ---- the layout ------------------------------------------------------------------------

namespace {
constexpr double kRowFactor = 1.3;   // table row height per line height
constexpr double kCellPad = 1.0;     // mm inside a cell
constexpr double kFrameGap = 2.0;    // mm between header/footer and body
constexpr double kRunGap = 5.0;      // mm at least between runs of a table side by side

PageItem shape(PageItem::Kind kind, const QRectF &r)
{
    PageItem it;
    it.kind = kind;
    it.rect = r;
    return it;
}
}  // namespace

// The state of the band being laid out; it lives across NextPage calls until the band finishes,
// and NextPage then resets it for the next band.
struct ReportLayout::BandState {
    bool started = false;
    // Text and fields: blocks of lines, placed one after another.
    struct Block {
        QStringList left, right;
        double height = 0;
    };
    std::vector<Block> blocks;
    size_t next = 0;
    // Table.
    std::unique_ptr<ReportCursor> cursor;
    bool pending = false;  // the cursor holds a row not placed yet
    bool ended = false;
    // group holds the value shown by the last group row; rows counts the table's rows placed so
    // far.
    bool haveGroup = false;
    QVariant group;
    qint64 rows = 0;
    int groupField = -1;
    std::vector<double> x, w;  // columns: left edges within the table, widths
    std::vector<QStringList> cells;  // the pending row's cells, wrapped
    int lines = 1;                   // the pending row's height in lines
    int maxLines = 1;                // a row never grows beyond a page
    double widest = 0;               // no character of the table's font is wider
    double tableWidth = 0;
    int runs = 1;              // runs of the table side by side
    double runGap = 0;
};

ReportLayout::ReportLayout(const ReportTemplate &tpl, ReportDataSource &data, const ReportVariables &vars,
                           const ReportMeasurer &measure, bool paint, const QLocale &numbers)
    : tpl_(tpl), data_(data), vars_(vars), measure_(measure), paint_(paint), numbers_(numbers)
{
    // The body lies within the margins; a header takes one line plus kFrameGap from its top, and a
    // footer the same from its bottom.
    paper_ = ReportPaperSize(tpl_);
    left_ = tpl_.margins;
    right_ = paper_.width() - tpl_.margins;
    bodyTop_ = tpl_.margins;
    bodyBottom_ = paper_.height() - tpl_.margins;
    const double frameSize = tpl_.header.fontSize > 0 ? tpl_.header.fontSize : tpl_.fontSize;
    if (!tpl_.header.IsEmpty())
        bodyTop_ += measure_.LineHeight(frameSize, false) + kFrameGap;
    const double footSize = tpl_.footer.fontSize > 0 ? tpl_.footer.fontSize : tpl_.fontSize;
    if (!tpl_.footer.IsEmpty())
        bodyBottom_ -= measure_.LineHeight(footSize, false) + kFrameGap;
    // valuesTable_ is the first table band on the values data set; the loop ends once one is
    // found.
    for (size_t i = 0; i < tpl_.bands.size() && valuesTable_ == size_t(-1); ++i)
        if (tpl_.bands[i].kind == TplBand::Table && tpl_.bands[i].dataSet == ReportCatalogue::kValues)
            valuesTable_ = i;
}

ReportLayout::~ReportLayout() = default;

bool ReportLayout::HasValuesTable(const ReportTemplate &tpl)
{
    for (const TplBand &b : tpl.bands)
        if (b.kind == TplBand::Table && b.dataSet == ReportCatalogue::kValues)
            return true;
    return false;
}

bool ReportLayout::fail(const QString &e)
{
    // Only the first error is kept; returning false lets callers write return fail(...).
    if (error_.isEmpty())
        error_ = e;
    return false;
}

bool ReportLayout::cancelled()
{
    if (!data_.Cancelled())
        return false;
    // Cancellation is recorded as an error (unless another came first), so NextPage stops at its
    // next error check.
    fail(QStringLiteral("cancelled"));
    return true;
}

QStringList ReportLayout::wrap(const QString &text, double pointSize, bool bold, double width)
{
    QStringList lines = measure_.Wrap(text, pointSize, bold, width, [this] { return data_.Cancelled(); });
    // Wrap only returns early on a stop; this call turns that stop into the error, which is why
    // callers check error_ after wrap.
    cancelled();
    return lines;
}

void ReportLayout::text(ReportPage &page, const QRectF &r, const QString &s, double sz, bool bold, bool italic, TplAlign a)
{
    if (s.isEmpty())
        return;
    PageItem it;
    it.kind = PageItem::Text;
    it.rect = r;
    it.text = s;
    it.size = sz;
    it.bold = bold;
    it.italic = italic;
    it.align = a;
    page.items.push_back(std::move(it));
}

void ReportLayout::pageFrame(ReportPage &page)
{
    // The page number and page count are set on a copy, so vars_ stays as the bands use it.
    ReportVariables v = vars_;
    v.Set(ReportCatalogue::Page, QString::number(page.number));
    v.Set(ReportCatalogue::Pages, QString::number(pageCount_));
    auto frame = [&](const TplPageText &f, double top) {
        const double sz = f.fontSize > 0 ? f.fontSize : tpl_.fontSize;
        const QRectF r(left_, top, right_ - left_, measure_.LineHeight(sz, false));
        text(page, r, ExpandTplText(f.left, nullptr, v, numbers_), sz, false, false, TplAlign::Left);
        text(page, r, ExpandTplText(f.center, nullptr, v, numbers_), sz, false, false, TplAlign::Center);
        text(page, r, ExpandTplText(f.right, nullptr, v, numbers_), sz, false, false, TplAlign::Right);
        return r;
    };
    if (!tpl_.header.IsEmpty()) {
        const QRectF r = frame(tpl_.header, tpl_.margins);
        // The header's rule lies halfway into the gap below the header line; the footer sits on
        // the bottom margin with its rule halfway into the gap above it.
        page.items.push_back(shape(PageItem::Line, QRectF(QPointF(left_, r.bottom() + kFrameGap / 2),
                                                     QPointF(right_, r.bottom() + kFrameGap / 2))));
    }
    if (!tpl_.footer.IsEmpty()) {
        const double sz = tpl_.footer.fontSize > 0 ? tpl_.footer.fontSize : tpl_.fontSize;
        const double top = paper_.height() - tpl_.margins - measure_.LineHeight(sz, false);
        frame(tpl_.footer, top);
        page.items.push_back(shape(PageItem::Line, QRectF(QPointF(left_, top - kFrameGap / 2), QPointF(right_, top - kFrameGap / 2))));
    }
}

bool ReportLayout::NextPage(ReportPage &page)
{
    page.items.clear();
    // The items are cleared even when no page follows; the result is false once every band is done
    // or after an error.
    if (done_ || !error_.isEmpty())
        return false;
    page.number = ++pageNo_;
    double y = bodyTop_;
    while (band_ < tpl_.bands.size()) {
        if (cancelled())
            return false;
        if (!state_)
            state_ = std::make_unique<BandState>();
        // top is true while nothing is on the page yet: a band then places at least something even
        // if it does not fit, so a band taller than the body cannot produce an endless run of
        // empty pages.
        const bool finished = layBand(page, y, y <= bodyTop_);
        if (!error_.isEmpty())
            return false;
        if (!finished)
            break;
        state_.reset();
        ++band_;
    }
    if (band_ >= tpl_.bands.size())
        done_ = true;
    if (paint_)
        pageFrame(page);
    return true;
}

bool ReportLayout::layBand(ReportPage &page, double &y, bool top)
{
    switch (tpl_.bands[band_].kind) {
    case TplBand::Text:
    case TplBand::Fields: return layBlocks(page, y, top);
    case TplBand::Table: return layTable(page, y, top);
    case TplBand::Chart: return layChart(page, y, top);
    }
    // The switch handles each of the four kinds, so this is reached for no kind listed there.
    return true;
}

bool ReportLayout::firstRow(const QString &dataSet, std::unique_ptr<ReportCursor> &cursor)
{
    // A band with no data set has no row, and its fields expand to their fallbacks.
    if (dataSet.isEmpty())
        return true;
    QString e;
    cursor = data_.Open(dataSet, &e);
    if (!cursor)
        return fail(e);
    if (cursor->Next()) {
        ++rowsRead_;
        return true;
    }
    if (!cursor->Error().isEmpty())
        return fail(cursor->Error());
    // Fields of an empty data set also expand to their fallbacks; an open or read error fails the
    // band instead.
    cursor.reset();  // no row: the band's fields are empty
    return true;
}

// Text and fields bands: blocks of lines, kept together on one page when they fit on one.
bool ReportLayout::layBlocks(ReportPage &page, double &y, bool top)
{
    const TplBand &b = tpl_.bands[band_];
    BandState &s = *state_;
    const bool fields = b.kind == TplBand::Fields;
    const double sz = size(b.font);
    const double lh = measure_.LineHeight(sz, !fields && b.font.bold);
    // Fields: the labels (bold) left, the values right; texts span the width.
    const double labelW = fields ? std::min(b.labelWidth, (right_ - left_) / 2) : right_ - left_;
    // On the band's first visit everything is expanded and wrapped once; the blocks stay in the
    // state, so a band continued on the next page is not read again.
    if (!s.started) {
        s.started = true;
        std::unique_ptr<ReportCursor> row;
        if (!firstRow(b.dataSet, row))
            return false;
        for (const auto &fl : b.fieldLines) {
            BandState::Block bl;
            bl.left = wrap(ExpandTplText(fl.first, row.get(), vars_, numbers_), sz, true, labelW - kCellPad);
            bl.right = wrap(ExpandTplText(fl.second, row.get(), vars_, numbers_), sz, false, right_ - left_ - labelW);
            if (!error_.isEmpty())
                return false;
            // A block is as tall as its taller side: a one-line label beside a three-line value,
            // with lh 5, gives 15.
            bl.height = lh * double(std::max(bl.left.size(), bl.right.size()));
            s.blocks.push_back(std::move(bl));
        }
        for (const TplText &t : b.texts) {
            for (const QString &l : wrap(ExpandTplText(t, row.get(), vars_, numbers_), sz, b.font.bold, labelW))
                s.blocks.push_back({{l}, {}, lh});
            if (!error_.isEmpty())
                return false;
        }
    }
    // Keep-together: a band that fits within the body but not in the room left goes wholly to the
    // next page. With 40 mm of blocks at y 250 and bodyBottom_ 277, it moves. This is checked only
    // before its first block, and only on a page that already holds something.
    if (s.next == 0 && !top) {
        double total = 0;
        for (const auto &bl : s.blocks)
            total += bl.height;
        if (total <= bodyBottom_ - bodyTop_ && y + total > bodyBottom_)
            return false;
    }
    bool placed = false;
    for (; s.next < s.blocks.size(); ++s.next) {
        // Cancellation is checked once every 1024 blocks.
        if ((s.next & 1023) == 0 && cancelled())
            return false;
        const BandState::Block &bl = s.blocks[s.next];
        // The first block on an empty page is placed even if it is taller than the body.
        if (y + bl.height > bodyBottom_ + 1e-6 && (placed || !top))
            return false;
        for (int k = 0; paint_ && k < bl.left.size(); ++k)
            text(page, QRectF(left_, y + k * lh, labelW - (fields ? kCellPad : 0), lh), bl.left[k], sz,
                 fields || b.font.bold, !fields && b.font.italic, fields ? TplAlign::Left : b.align);
        for (int k = 0; paint_ && k < bl.right.size(); ++k)
            text(page, QRectF(left_ + labelW, y + k * lh, right_ - left_ - labelW, lh), bl.right[k], sz, false,
                 b.font.italic, TplAlign::Left);
        y += bl.height;
        placed = true;
    }
    y += b.space;
    return true;
}

bool ReportLayout::cellLines()
{
    const TplBand &b = tpl_.bands[band_];
    BandState &s = *state_;
    const double sz = size(b.font);
    s.lines = 1;
    s.cells.resize(b.columns.size());
    for (size_t i = 0; i < b.columns.size(); ++i) {
        QStringList &cell = s.cells[i];
        const QString text = ExpandTplText(b.columns[i].value, s.cursor.get(), vars_, numbers_);
        const double room = s.w[i] - 2 * kCellPad;
        // Most cells are short: only a text that may not fit is measured.
        if (double(text.size()) * s.widest <= room || measure_.Width(text, sz, false) <= room) {
            cell = QStringList{text};
            continue;
        }
        cell = wrap(text, sz, false, room);
        if (!error_.isEmpty())
            return false;
        // A row may be at most maxLines lines tall, so that it fits on an empty page.
        if (cell.size() > s.maxLines) {
            // Beyond a page's height the last line that fits says the rest is left out.
            cell = cell.mid(0, s.maxLines);
            cell.last() += QChar(0x2026);
        }
        s.lines = std::max(s.lines, int(cell.size()));
    }
    return true;
}

bool ReportLayout::layTable(ReportPage &page, double &y, bool top)
{
    const TplBand &b = tpl_.bands[band_];
    BandState &s = *state_;
    const double sz = size(b.font);
    const double rh = measure_.LineHeight(sz, false) * kRowFactor;
    const double width = right_ - left_;
    auto advance = [&] {
        // Advancing hands each row of the values table to ValuesRow and wraps its cells; at the
        // end, ended is set and a cursor error fails the band.
        s.pending = s.cursor->Next();
        if (s.pending) {
            ++rowsRead_;
            if (ValuesRow && band_ == valuesTable_)
                ValuesRow(*s.cursor);
            return cellLines();
        }
        s.ended = true;
        if (!s.cursor->Error().isEmpty())
            return fail(s.cursor->Error());
        return true;
    };
    if (!s.started) {
        s.started = true;
        QString e;
        s.cursor = data_.Open(b.dataSet, &e);
        if (!s.cursor)
            return fail(e);
        if (!b.groupField.isEmpty())
            s.groupField = int(ReportCatalogue::FindDataSet(b.dataSet)->fields.indexOf(b.groupField));
        // Fixed widths first; the others share what is left; all shrink to fit the page.
        double fixed = 0;
        int shared = 0;
        for (const TplColumn &c : b.columns) {
            fixed += c.width;
            shared += c.width > 0 ? 0 : 1;
        }
        // Each shared column gets an equal part of the width the fixed columns leave, but at least
        // 10 mm. Width 190 with fixed 150 and two shared gives 20 each. With fixed 185 they get 10
        // each, the total of 205 exceeds 190, and every column is scaled by 190/205.
        const double share = shared ? std::max(width - fixed, 10.0 * shared) / shared : 0;
        double total = 0;
        for (const TplColumn &c : b.columns) {
            s.w.push_back(c.width > 0 ? c.width : share);
            total += s.w.back();
        }
        const double scale = total > width ? width / total : 1.0;
        double x = 0;
        for (double &cw : s.w) {
            cw *= scale;
            s.x.push_back(x);
            x += cw;
        }
        s.tableWidth = x;
        s.widest = measure_.WidestChar(sz, false);
        // The captions, a group row and the row itself on an empty page.
        s.maxLines = std::max(1, int((bodyBottom_ - bodyTop_) / rh) - 2);
        // Runs side by side: as many as the width holds, the room left between them.
        if (b.across && shared == 0) {
            s.runs = std::max(1, int((width + kRunGap) / (s.tableWidth + kRunGap)));
            if (s.runs > 1)
                s.runGap = (width - s.runs * s.tableWidth) / (s.runs - 1);
        }
        // The first row is read before anything is placed, so pending tells whether the table has
        // any rows at all.
        if (!advance())
            return false;
    }
    double ox = left_;  // the run's left edge
    auto rowBox = [&](double yy, bool fill, double h) {
        if (!paint_)
            return;
        if (fill)
            page.items.push_back(shape(PageItem::Fill, QRectF(ox, yy, s.tableWidth, h)));
        page.items.push_back(shape(PageItem::Box, QRectF(ox, yy, s.tableWidth, h)));
    };
    auto separators = [&](double yy, double h) {
        if (!paint_)
            return;
        for (size_t i = 1; i < s.x.size(); ++i)
            page.items.push_back(shape(PageItem::Line, QRectF(QPointF(ox + s.x[i], yy), QPointF(ox + s.x[i], yy + h))));
    };
    auto groupRow = [&](double yy) {
        rowBox(yy, false, rh);
        if (paint_)
            text(page, QRectF(ox + kCellPad, yy, s.tableWidth - 2 * kCellPad, rh),
                 b.groupText.IsEmpty() ? FormatReportValue(s.group, QString(), numbers_)
                                       : ExpandTplText(b.groupText, s.cursor.get(), vars_, numbers_),
                 sz, true, false, TplAlign::Left);
    };
    auto startsGroup = [&] {
        // A row starts a group when grouping is on and its value differs from the last group
        // row's, or when no group row has been placed yet.
        return s.pending && s.groupField >= 0 && (!s.haveGroup || s.cursor->Value(s.groupField) != s.group);
    };
    auto fits = [&](double need) { return y + need <= bodyBottom_ + 1e-6; };
    const double runTop = y;
    double bottom = y;
    for (int run = 0;; ++run) {
        // Run 0 always goes ahead; once the runs are used up the page is full, and y moves below
        // the tallest run.
        if (run > 0 && run >= s.runs) {
            y = bottom;
            return false;  // the page is full: the next page goes on
        }
        ox = left_ + run * (s.tableWidth + s.runGap);
        y = runTop;
        // A run starts with the captions, the group its rows go on with, and one row (or
        // the text of an empty table): neither captions nor a group row are left alone
        // at the foot of a run.
        const bool repeatGroup = s.pending && s.haveGroup && !startsGroup();
        // For example, a repeated group with a 2-line row and rh 6 needs 6 for the captions, 6 for
        // the group and 12 for the row: 24 in all.
        double lead = rh * (repeatGroup ? 2 : 1);
        if (s.pending)
            lead += rh * (startsGroup() ? 1 : 0) + rh * s.lines;
        else if (s.rows == 0 && !b.emptyText.IsEmpty())
            lead += rh;
        // The first run on an empty page is placed even without room; otherwise a run without room
        // for its lead ends the page.
        if (!fits(lead) && !(top && run == 0)) {
            y = std::max(bottom, runTop);
            return false;
        }
        rowBox(y, true, rh);
        separators(y, rh);
        if (paint_)
            for (size_t i = 0; i < b.columns.size(); ++i)
                text(page, QRectF(ox + s.x[i] + kCellPad, y, s.w[i] - 2 * kCellPad, rh), b.columns[i].caption, sz, true,
                     false, TplAlign::Center);
        y += rh;
        // A group that goes on from an earlier run or page repeats its group row under the
        // captions.
        if (repeatGroup) {
            groupRow(y);
            y += rh;
        }
        bool placed = false;
        while (s.pending) {
            const bool newGroup = startsGroup();
            const double h = rh * s.lines;
            // A row that does not fit ends the run, unless nothing has been placed yet and the
            // page is empty; a new group needs room for its group row as well.
            if (!fits(newGroup ? rh + h : h) && (placed || !top))
                break;
            if (newGroup) {
                s.haveGroup = true;
                s.group = s.cursor->Value(s.groupField);
                groupRow(y);
                y += rh;
            }
            rowBox(y, false, h);
            separators(y, h);
            for (size_t i = 0; paint_ && i < b.columns.size(); ++i)
                for (int k = 0; k < s.cells[i].size(); ++k)
                    text(page, QRectF(ox + s.x[i] + kCellPad, y + k * rh, s.w[i] - 2 * kCellPad, rh), s.cells[i][k],
                         sz, false, false, b.columns[i].align);
            y += h;
            placed = true;
            ++s.rows;
            ++tableRows_;
            // Cancellation is checked once every 256 rows.
            if ((s.rows & 255) == 0 && cancelled())
                return false;
            if (!advance())
                return false;
        }
        bottom = std::max(bottom, y);
        if (!s.pending)
            break;
    }
    y = bottom;
    // The empty table's text spans the whole table width from the body's left edge, in italics.
    if (s.rows == 0 && !b.emptyText.IsEmpty()) {
        ox = left_;
        rowBox(y, false, rh);
        if (paint_)
            text(page, QRectF(left_ + kCellPad, y, s.tableWidth - 2 * kCellPad, rh),
                 ExpandTplText(b.emptyText, nullptr, vars_, numbers_), sz, false, true, TplAlign::Left);
        y += rh;
    }
    // The cursor is released as soon as the table has ended.
    s.cursor.reset();
    y += b.space;
    return true;
}

QSizeF ReportLayout::ChartSize(size_t band) const
{
    // A chart is never taller than the body, so it fits on an empty page.
    return QSizeF(right_ - left_, std::min(tpl_.bands[band].height, bodyBottom_ - bodyTop_));
}

bool ReportLayout::layChart(ReportPage &page, double &y, bool top)
{
    const TplBand &b = tpl_.bands[band_];
    const double h = ChartSize(band_).height();
    // A chart that does not fit goes to the next page, unless this page is still empty.
    if (!top && y + h > bodyBottom_ + 1e-6)
        return false;
    if (paint_) {
        PageItem it;
        it.kind = PageItem::Chart;
        it.rect = QRectF(left_, y, right_ - left_, h);
        // The band's index lets the painting find the chart this rectangle is for.
        it.chart = int(band_);
        page.items.push_back(std::move(it));
    }
    y += h + b.space;
    return true;
}
