#pragma once

// The preview of a prepared report. Its pages are laid out beside the window
// (ReportPagesJob) while the preview shows the first ones, the progress and a Stop; a page
// is drawn on the window's thread only when it is shown, one page at a time.

#include "shell/report/ReportPaint.h"

#include <QDialog>
#include <memory>

class PreparedReport;
class ReportPagesJob;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTimer;
class QToolBar;
class QToolButton;

class ReportPreview : public QDialog {
    Q_OBJECT
public:
    // pages: the job laying out the pages shown, 1..shown; both outlive the preview.
    ReportPreview(const PreparedReport &report, ReportPagesJob &pages, int shown, QWidget *parent = nullptr);
    ~ReportPreview() override;

    // Pages laid out so far, and whether the layout still runs.
    int PageCount() const { return ready_; }
    bool LayingOut() const { return !ended_; }
    // The page shown (from 1), and showing another (clamped to the pages laid out).
    int CurrentPage() const { return current_; }
    void ShowPage(int number);
    // Pages drawn so far (each time one was shown).
    int PagesDrawn() const { return drawn_; }
    // Zoom relative to the page's fit to the width of the view.
    void SetZoom(double zoom);
    double Zoom() const { return zoom_; }
    // The layout's error once it ended with one (the pages so far are shown).
    const QString &LayoutError() const { return error_; }

    // Controls (component names as the language files address them).
    QToolBar *ToolsPreview = nullptr;
    QToolButton *BtnFirstPage = nullptr;
    QToolButton *BtnPreviousPage = nullptr;
    QSpinBox *PageNumber = nullptr;
    QLabel *LabelPageOf = nullptr;
    QToolButton *BtnNextPage = nullptr;
    QToolButton *BtnLastPage = nullptr;
    QToolButton *BtnZoomIn = nullptr;
    QToolButton *BtnZoomOut = nullptr;
    QToolButton *BtnPrintReport = nullptr;
    QProgressBar *ProgressPages = nullptr;
    QPushButton *BtnStopPages = nullptr;

signals:
    void PrintRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    class PageView;
    void watch();
    void showPageCount();

    const PreparedReport &report_;
    ReportPagesJob &pages_;
    const int shown_;
    // Fonts of the window's thread: the layout's own are the job's.
    QtReportMeasurer measure_;
    // Copies of the report's charts drawn once, played on this thread while an output
    // beside it plays the report's own.
    ReportChartPictures charts_;
    PageView *view_ = nullptr;
    QScrollArea *scroll_ = nullptr;
    QTimer *timer_ = nullptr;
    int ready_ = 0;
    int current_ = 0;
    int drawn_ = 0;
    double zoom_ = 1.0;
    bool ended_ = false;
    QString error_;
};
