#pragma once

// The template editor: the text of a report template, checked on demand (the fault's
// line is shown and the cursor put on it), previewed over the report window's choice,
// and saved to its file.

#include "gui/UnsavedWork.h"
#include "shell/report/ReportTemplate.h"

#include <QDialog>
#include <functional>

class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The row a report window shows while a report is prepared: a bar and its Cancel button,
// both hidden until a preparation starts.
QHBoxLayout *ReportProgressRow(QWidget *parent, QProgressBar *&bar, QPushButton *&cancel);

class TReportDesigner : public QDialog, public UnsavedWork {
    Q_OBJECT
public:
    TReportDesigner(const QString &path, const QByteArray &text, QWidget *parent = nullptr);

    // Parses the text; shows the result in LabelState. True when the template is sound.
    bool BtnCheckClick();
    void BtnPreviewTplClick();
    // Writes the file (atomically); false after its message.
    bool BtnSaveClick();
    QString DropUnsavedWork() override;

    // Runs a preview of a sound template.
    std::function<void(const ReportTemplate &)> Preview;
    // True once the file was written.
    bool Saved() const { return saved_; }
    const QString &Path() const { return path_; }

    QPlainTextEdit *TemplateText = nullptr;
    QPushButton *BtnCheck = nullptr;
    QPushButton *BtnPreviewTpl = nullptr;
    QPushButton *BtnSave = nullptr;
    QPushButton *BtnClose = nullptr;
    QLabel *LabelState = nullptr;
    // The report window shows a preview's preparation here.
    QProgressBar *ProgressReport = nullptr;
    QPushButton *BtnCancelReport = nullptr;

protected:
    void reject() override;

private:
    QString path_;
    bool saved_ = false;
};
