/*
 * Holds the report template editor and the progress row that it shares with the report window. The
 * dialog loads the template's text, or a new template when the text is empty. BtnCheckClick parses
 * the text and puts the result in LabelState. BtnPreviewTplClick runs that check, then passes a
 * freshly parsed template to the Preview callback. BtnSaveClick writes the text through QSaveFile
 * and checks it again. reject and DropUnsavedWork both use the document's modified flag to decide
 * whether unsaved changes remain.
 */
#include "shell/ReportDesigner.h"
#include "core/SysVars.h"
#include "gui/Language.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "shell/tools/ToolHost.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {
const QString kReportDesignerSection = QStringLiteral("TReportDesigner");
}

// Returns the row, and hands the new bar and Cancel button back through the reference arguments.
// The bar runs from 0 to 1000 and shows no text, so a job's progress is drawn in thousandths.
QHBoxLayout *ReportProgressRow(QWidget *parent, QProgressBar *&bar, QPushButton *&cancel)
{
    auto *row = new QHBoxLayout;
    bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("ProgressReport"));
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    bar->hide();
    cancel = new QPushButton(parent);
    cancel->setObjectName(QStringLiteral("BtnCancelReport"));
    cancel->hide();
    row->addWidget(bar, 1);
    row->addWidget(cancel);
    return row;
}

TReportDesigner::TReportDesigner(const QString &path, const QByteArray &text, QWidget *parent)
    : QDialog(parent), path_(path)
{
    setObjectName(QStringLiteral("ReportDesigner"));
    resize(860, 640);
    auto *l = new QVBoxLayout(this);
    TemplateText = new QPlainTextEdit(this);
    TemplateText->setObjectName(QStringLiteral("TemplateText"));
    TemplateText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    TemplateText->setLineWrapMode(QPlainTextEdit::NoWrap);
    // An empty file, or one never written, opens with the starting text from NewTemplateText.
    TemplateText->setPlainText(text.isEmpty() ? NewTemplateText() : QString::fromUtf8(text));
    // Loading the text would otherwise count as an edit, and closing an untouched template would
    // then ask whether to save it.
    TemplateText->document()->setModified(false);
    LabelState = new QLabel(this);
    LabelState->setObjectName(QStringLiteral("LabelState"));
    LabelState->setProperty("zarviNoLang", true);
    LabelState->setWordWrap(true);
    auto *buttons = new QHBoxLayout;
    auto button = [&](const char *name) {
        auto *b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
        buttons->addWidget(b);
        return b;
    };
    BtnCheck = button("BtnCheck");
    BtnPreviewTpl = button("BtnPreviewTpl");
    BtnSave = button("BtnSave");
    buttons->addStretch(1);
    BtnClose = button("BtnClose");
    // Shown while a preview of the template is prepared.
    QHBoxLayout *progress = ReportProgressRow(this, ProgressReport, BtnCancelReport);
    l->addWidget(TemplateText, 1);
    l->addWidget(LabelState);
    l->addLayout(progress);
    l->addLayout(buttons);
    connect(BtnCheck, &QPushButton::clicked, this, [this] { BtnCheckClick(); });
    connect(BtnPreviewTpl, &QPushButton::clicked, this, &TReportDesigner::BtnPreviewTplClick);
    connect(BtnSave, &QPushButton::clicked, this, [this] { BtnSaveClick(); });
    connect(BtnClose, &QPushButton::clicked, this, &TReportDesigner::reject);
    ApplyLanguage(this);
    setWindowTitle(LangText(kReportDesignerSection, QStringLiteral("Caption"), QStringLiteral("Дизайнер отчета")) +
                   QStringLiteral(" - ") + path_);
}

bool TReportDesigner::BtnCheckClick()
{
    ReportTemplate t;
    // The parse goes into a throwaway template. Only the verdict matters here.
    const TplParseResult r = ParseReportTemplate(TemplateText->toPlainText().toUtf8(), t);
    if (r.ok) {
        LabelState->setText(LangText(kReportDesignerSection, QStringLiteral("MsgTemplateSound"), QStringLiteral("Ошибок в шаблоне нет")));
        return true;
    }
    LabelState->setText(LangText(kReportDesignerSection, QStringLiteral("MsgTemplateFault"), QStringLiteral("Ошибка в шаблоне:")) +
                        QLatin1Char(' ') + r.Message());
    if (r.line > 0) {
        const QTextBlock b = TemplateText->document()->findBlockByNumber(r.line - 1);
        if (b.isValid()) {
            QTextCursor c(b);
            TemplateText->setTextCursor(c);
            TemplateText->setFocus();
        }
    }
    // Callers treat false as "do not go on". The preview, for example, stops here.
    return false;
}

void TReportDesigner::BtnPreviewTplClick()
{
    // The check also shows its verdict to the operator, so a faulty template never reaches
    // Preview.
    if (!BtnCheckClick())
        return;
    ReportTemplate t;
    // The text is parsed again to get a template for the preview, because the check keeps its own.
    ParseReportTemplate(TemplateText->toPlainText().toUtf8(), t);
    // Preview may be left empty, and the button then only checks the template.
    if (Preview)
        Preview(t);
}

bool TReportDesigner::BtnSaveClick()
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old template in place.
    QSaveFile f(path_);
    const QByteArray data = TemplateText->toPlainText().toUtf8();
    // Any failure among open, write and commit gives one message, carrying the path and
    // QSaveFile's error text.
    if (!f.open(QIODevice::WriteOnly) || !WriteWhole(f, data) || !f.commit()) {
        ToolMessage(MsgBox::Error, MsgBox::Ok, kReportDesignerSection, "MsgSaveFailed", "Не удалось сохранить шаблон:",
                    QLatin1Char(' ') + path_ + QStringLiteral(" (") + f.errorString() + QLatin1Char(')'));
        return false;
    }
    // The modified flag is cleared only after a successful commit, so a failed save still asks on
    // close.
    TemplateText->document()->setModified(false);
    saved_ = true;
    // Saving does not require a sound template. The check afterwards tells the operator whether
    // the saved text parses.
    BtnCheckClick();
    return true;
}

// Returns an empty string when nothing is unsaved. Otherwise it clears the modified flag, so a
// later close does not ask again, and returns a text naming the dropped changes.
QString TReportDesigner::DropUnsavedWork()
{
    if (!TemplateText->document()->isModified())
        return QString();
    TemplateText->document()->setModified(false);
    return QStringLiteral("the changes of the report template ") + path_;
}

// Close and Escape both land here. Cancel keeps the dialog open, and so does Yes when the save
// fails. No closes the dialog and drops the edits.
void TReportDesigner::reject()
{
    if (TemplateText->document()->isModified()) {
        const int a = ToolMessage(MsgBox::Question, MsgBox::YesNoCancel, kReportDesignerSection, "MsgSaveChanges",
                                  "Шаблон изменен. Сохранить изменения?");
        if (a == MsgBox::IdCancel)
            return;
        if (a == MsgBox::IdYes && !BtnSaveClick())
            return;
    }
    QDialog::reject();
}
