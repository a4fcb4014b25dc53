/*
 * Gives the panels' text fields an edit that applies only when it ends. TextField, a line, and
 * MemoField, a memo, keep the stored text beside what is typed and pass the typed text to Apply
 * only when the edit ends (Enter, the focus leaving, or FinishTypedEdits). They fall back to the
 * stored text when Apply refuses it or Escape is pressed. KeyField instead calls Apply at every
 * change and puts back the stored text and the earlier cursor when a change is refused.
 * FinishTypedEdits and DropTypedEdits walk all such fields under a root, number fields included,
 * and TypedEditsKept records open edits and the focused cursor when built and restores them when
 * destroyed.
 */
#include "config/TextField.h"

#include "config/NumberField.h"
#include "core/SysVars.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <optional>

namespace {

// Only a bare Escape counts; with Shift or any other modifier the key goes on to the base class.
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
        // The modified flag tells the two sources apart: setText clears it, so text the program
        // sets lands in stored_, while typing sets it and leaves stored_ alone until Commit takes
        // the text.
        if (!isModified())
            stored_ = text;
    });
    // Commit runs in focusOutEvent before QLineEdit emits editingFinished, so the second call
    // finds the flag clear and returns true at once.
    connect(this, &QLineEdit::editingFinished, this, [this] { Commit(); });
}

bool TextField::Commit()
{
    // With nothing typed since the last commit or restore, the call counts as success, so repeated
    // calls do nothing.
    if (!isModified())
        return true;
    // If Apply refills the panel, textChanged then sees the flag clear and stores the refilled
    // text.
    setModified(false);  // before Apply: an edit ends once, whatever Apply sets off
    const QString typed = text();
    // Without an Apply, every typed text is refused and the field falls back to its stored text.
    if (Apply && Apply(typed)) {
        // If Apply set a different text, the textChanged handler has already stored that text, so
        // only an unchanged text is recorded here.
        if (text() == typed)
            stored_ = typed;
        return true;
    }
    // The false return lets FinishTypedEdits log the typed text that was lost.
    Restore();
    return false;
}

void TextField::Restore()
{
    // Skipping setText when the texts are equal avoids a needless textChanged signal and a cursor
    // jump.
    if (text() != stored_)
        setText(stored_);
    // This also covers the equal case, where no setText cleared the flag.
    setModified(false);
}

std::optional<TypedEdit> TextField::OpenEdit() const
{
    // No edit is reported while the flag is clear, even if the cursor moved.
    return isModified() ? std::optional<TypedEdit>(TypedEditOf(this)) : std::nullopt;
}

void TextField::Reopen(const TypedEdit &edit)
{
    // The fill set the stored text (or left the typed one as it was).
    if (!isModified() || text() != edit.Text) {
        // Whatever the fill showed becomes the stored value. For example, with "Pump" stored and
        // "Pump 2" typed, a fill sets "Pump A", and afterwards the field shows "Pump 2" with
        // stored_ set to "Pump A".
        const QString stored = text();
        // setText fires textChanged with the flag clear, which overwrites stored_ with the typed
        // text, so stored_ is set back on the next line.
        setText(edit.Text);
        stored_ = stored;
        // The edit is open again, so Escape restores and the next Commit applies it.
        setModified(true);
    }
    // The cursor comes back even when the text was left as it was.
    PutCursor(this, edit);
}

void TextField::keyPressEvent(QKeyEvent *event)
{
    // Escape without an open edit goes on to QLineEdit and from there to its parents.
    if (isEscape(event) && isModified()) {
        Restore();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TextField::focusOutEvent(QFocusEvent *event)
{
    // Committing before the base class runs makes the edit end here and not in the editingFinished
    // handler.
    if (endsEdit(event))
        Commit();
    QLineEdit::focusOutEvent(event);
}

// ---- KeyField ----------------------------------------------------------------------------

KeyField::KeyField(QWidget *parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, &KeyField::changed);
    // A change moves the cursor after it tells of the text: until then this is the cursor
    // before the change.
    connect(this, &QLineEdit::cursorPositionChanged, this, [this](int, int now) {
        // While changed() writes the stored text back, the cursor moves it causes are not
        // recorded, so cursor_ keeps the position from before the change.
        if (!restoring_)
            cursor_ = now;
    });
}

void KeyField::changed(const QString &text)
{
    // The setText below re-enters through textChanged; this stops Apply from seeing the stored
    // text a second time.
    if (restoring_)
        return;
    // Without an Apply, every change is stored.
    if (!Apply || Apply(text)) {
        stored_ = text;
        return;
    }
    // Not stored: the stored text, as if the change had not come.
    const int cursor = std::min(cursor_, int(stored_.size()));
    // For example, with "COM3" stored and the cursor at 4, typing "x" gives "COM3x"; if that is
    // refused, "COM3" is set back and the cursor returns to min(4, 4) = 4.
    restoring_ = true;
    setText(stored_);
    setCursorPosition(cursor);
    restoring_ = false;
    // The handler ignored the move while restoring_ was set, so the restored position is recorded
    // by hand.
    cursor_ = cursor;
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
    // The document's modified flag does the job QLineEdit's flag does in TextField.
    if (!document()->isModified())
        return true;
    document()->setModified(false);
    const QString typed = toPlainText();
    if (Apply && Apply(typed)) {
        // Only an unchanged text is recorded; a text Apply set through setPlainText has already
        // been stored by the handler.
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
    // The flag is cleared here as well for the case where the texts were equal and setPlainText
    // was skipped.
    document()->setModified(false);
}

std::optional<TypedEdit> MemoField::OpenEdit() const
{
    if (!document()->isModified())
        return std::nullopt;
    const QTextCursor c = textCursor();
    // Position and anchor are both kept, so a selection survives along with its direction.
    return TypedEdit{toPlainText(), c.position(), c.anchor()};
}

void MemoField::Reopen(const TypedEdit &edit)
{
    if (!document()->isModified() || toPlainText() != edit.Text) {
        const QString stored = toPlainText();
        setPlainText(edit.Text);
        // setPlainText stored the typed text through the handler, so the fill's text is put back
        // as the stored one.
        stored_ = stored;
        document()->setModified(true);
    }
    QTextCursor c = textCursor();
    // Anchor first, then the position with KeepAnchor, both clamped to the text length in case the
    // text came out shorter.
    c.setPosition(std::min(edit.Anchor, int(edit.Text.size())));
    c.setPosition(std::min(edit.Cursor, int(edit.Text.size())), QTextCursor::KeepAnchor);
    setTextCursor(c);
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
    // std::nullopt means nothing was refused.
    if (!text)
        return;
    TheAppLog.WriteLoss(QStringLiteral("Not stored: \"%1\" typed into %2 of %3 is not a value it takes")
                            .arg(*text, field->objectName(), root->objectName()));
}

template <class Field>
void finishTexts(QWidget *root, const std::function<QString(const Field *)> &textOf)
{
    // The text is read before Commit because a refused Commit restores the stored text and the
    // typed text would be gone.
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
        // RefusedText is read before interpretText ends the field's edit.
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
    // WholeLineField ends its edit through Commit, not interpretText.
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
    // Number fields are dropped by DropTypedNumbers; the text fields simply show their stored text
    // again.
    DropTypedNumbers(root);
    for (TextField *f : root->findChildren<TextField *>())
        f->Restore();
    for (MemoField *f : root->findChildren<MemoField *>())
        f->Restore();
}

// ---- edits kept across a fill ------------------------------------------------------------

namespace {

template <class Field>
void keep(QWidget *root, std::vector<std::pair<QPointer<QWidget>, TypedEdit>> &out)
{
    // Only fields with an open edit are collected.
    for (Field *f : root->findChildren<Field *>())
        if (const std::optional<TypedEdit> e = f->OpenEdit())
            out.emplace_back(f, *e);
}

// The line or memo the focus is in (a spin box's own line), with its text and cursor.
std::optional<TypedEdit> cursorOf(QWidget *w)
{
    // Any line edit qualifies, so a KeyField or a spin box's inner line keeps its cursor too.
    if (auto *line = qobject_cast<QLineEdit *>(w))
        return TypedEditOf(line);
    if (auto *memo = qobject_cast<QPlainTextEdit *>(w)) {
        const QTextCursor c = memo->textCursor();
        return TypedEdit{memo->toPlainText(), c.position(), c.anchor()};
    }
    return std::nullopt;
}

void putCursor(QWidget *w, const TypedEdit &edit)
{
    if (auto *line = qobject_cast<QLineEdit *>(w)) {
        // The cursor is set only when the fill left the text as it was; a changed text would get a
        // cursor meant for other text.
        if (line->text() == edit.Text)
            PutCursor(line, edit);
    } else if (auto *memo = qobject_cast<QPlainTextEdit *>(w)) {
        if (memo->toPlainText() == edit.Text) {
            QTextCursor c = memo->textCursor();
            c.setPosition(edit.Anchor);
            c.setPosition(edit.Cursor, QTextCursor::KeepAnchor);
            memo->setTextCursor(c);
        }
    }
}

template <class Field>
bool reopen(QWidget *field, const TypedEdit &edit)
{
    // Returning whether the cast matched lets the || chain in the destructor stop at the first
    // matching type.
    Field *f = qobject_cast<Field *>(field);
    if (f)
        f->Reopen(edit);
    return f != nullptr;
}

}  // namespace

TypedEditsKept::TypedEditsKept(QWidget *root)
{
    if (!root)
        return;
    // QPointer turns null if the fill deletes the field, and the destructor then skips it.
    std::vector<std::pair<QPointer<QWidget>, TypedEdit>> found;
    keep<TextField>(root, found);
    keep<MemoField>(root, found);
    keep<DecimalField>(root, found);
    keep<WholeField>(root, found);
    keep<WholeLineField>(root, found);
    for (auto &[field, edit] : found)
        kept_.push_back({field, edit});
    QWidget *focus = QApplication::focusWidget();
    // A spin box takes the focus itself, but its cursor and text live in its inner QLineEdit.
    if (auto *box = qobject_cast<QAbstractSpinBox *>(focus))
        focus = box->findChild<QLineEdit *>();
    // A focused field whose edit is already kept is not recorded twice, since its Reopen restores
    // the cursor; the parentWidget test matches a spin box's inner line against the kept spin box.
    const bool open = std::any_of(kept_.begin(), kept_.end(), [focus](const Kept &k) {
        return focus && (k.field == focus || k.field == focus->parentWidget());
    });
    // Only a focus inside root is kept.
    if (focus && root->isAncestorOf(focus) && !open)
        if (const std::optional<TypedEdit> e = cursorOf(focus))
            focus_ = {focus, *e};
}

TypedEditsKept::~TypedEditsKept()
{
    for (const Kept &k : kept_) {
        QWidget *f = k.field.data();
        // A field deleted during the fill is skipped.
        if (f)
            reopen<TextField>(f, k.edit) || reopen<MemoField>(f, k.edit) || reopen<DecimalField>(f, k.edit)
                || reopen<WholeField>(f, k.edit) || reopen<WholeLineField>(f, k.edit);
    }
    // The focused cursor is set last, after every kept edit has been reopened.
    if (QWidget *f = focus_.field.data())
        putCursor(f, focus_.edit);
}
