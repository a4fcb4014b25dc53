#include "config/TextField.h"

#include "config/NumberField.h"
#include "core/SysVars.h"

#include <QKeyEvent>
#include <QTextDocument>

#include <optional>

namespace {

bool isEscape(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier;
}

// The focus going to a popup of the field's own (its context menu) leaves the edit open.
bool endsEdit(const QFocusEvent *event) { return event->reason() != Qt::PopupFocusReason; }

}  // namespace

// ---- TextField ---------------------------------------------------------------------------

TextField::TextField(QWidget *parent) : QLineEdit(parent)
{
    // Text the program sets is the stored text; a person's typing sets the modified flag.
    connect(this, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!isModified())
            stored_ = text;
    });
    connect(this, &QLineEdit::editingFinished, this, [this] { Commit(); });
}

bool TextField::Commit()
{
    if (!isModified())
        return true;
    setModified(false);  // before Apply: an edit ends once, whatever Apply sets off
    const QString typed = text();
    if (Apply && Apply(typed)) {
        if (text() == typed)
            stored_ = typed;
        return true;
    }
    Restore();
    return false;
}

void TextField::Restore()
{
    if (text() != stored_)
        setText(stored_);
    setModified(false);
}

void TextField::keyPressEvent(QKeyEvent *event)
{
    if (isEscape(event) && isModified()) {
        Restore();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TextField::focusOutEvent(QFocusEvent *event)
{
    if (endsEdit(event))
        Commit();
    QLineEdit::focusOutEvent(event);
}

// ---- MemoField ---------------------------------------------------------------------------

MemoField::MemoField(QWidget *parent) : QPlainTextEdit(parent)
{
    // Text the program sets is the stored text: setPlainText tells of it with the document's
    // undo switched off (and leaves the document unmodified); typing is undoable.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!document()->isUndoRedoEnabled())
            stored_ = toPlainText();
    });
}

bool MemoField::Commit()
{
    if (!document()->isModified())
        return true;
    document()->setModified(false);
    const QString typed = toPlainText();
    if (Apply && Apply(typed)) {
        if (toPlainText() == typed)
            stored_ = typed;
        return true;
    }
    Restore();
    return false;
}

void MemoField::Restore()
{
    if (toPlainText() != stored_)
        setPlainText(stored_);
    document()->setModified(false);
}

void MemoField::keyPressEvent(QKeyEvent *event)
{
    if (isEscape(event) && document()->isModified()) {
        Restore();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void MemoField::focusOutEvent(QFocusEvent *event)
{
    if (endsEdit(event))
        Commit();
    QPlainTextEdit::focusOutEvent(event);
}

// ---- ending typed edits ------------------------------------------------------------------

namespace {

// What was typed and not taken is a person's edit lost: said whatever LogEvents says.
void logRefused(const QWidget *root, const QWidget *field, const std::optional<QString> &text)
{
    if (!text)
        return;
    TheAppLog.WriteLoss(QStringLiteral("Not stored: \"%1\" typed into %2 of %3 is not a value it takes")
                            .arg(*text, field->objectName(), root->objectName()));
}

template <class Field>
void finishTexts(QWidget *root, const std::function<QString(const Field *)> &textOf)
{
    for (Field *f : root->findChildren<Field *>()) {
        const QString typed = textOf(f);
        if (!f->Commit())
            logRefused(root, f, typed);
    }
}

template <class Field>
void finishNumbers(QWidget *root)
{
    for (Field *f : root->findChildren<Field *>()) {
        logRefused(root, f, f->RefusedText());
        f->interpretText();
    }
}

}  // namespace

void FinishTypedEdits(QWidget *root)
{
    if (!root)
        return;
    finishNumbers<DecimalField>(root);
    finishNumbers<WholeField>(root);
    for (WholeLineField *f : root->findChildren<WholeLineField *>()) {
        logRefused(root, f, f->RefusedText());
        f->Commit();
    }
    finishTexts<TextField>(root, [](const TextField *f) { return f->text(); });
    finishTexts<MemoField>(root, [](const MemoField *f) { return f->toPlainText(); });
}

void DropTypedEdits(QWidget *root)
{
    if (!root)
        return;
    DropTypedNumbers(root);
    for (TextField *f : root->findChildren<TextField *>())
        f->Restore();
    for (MemoField *f : root->findChildren<MemoField *>())
        f->Restore();
}
