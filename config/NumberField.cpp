#include "config/NumberField.h"

#include "core/ShownTime.h"
#include "core/TypedNumber.h"

#include <QKeyEvent>
#include <QPalette>

#include <cmath>

namespace {

// Longer text is no number a field holds; it is not let in.
constexpr int kMaxChars = 40;

// A number the field can hold is acceptable; anything else is let in (the person sees
// what was typed, marked) but never taken.
QValidator::State stateOf(const QString &text, bool kept)
{
    if (text.size() > kMaxChars)
        return QValidator::Invalid;
    return kept ? QValidator::Acceptable : QValidator::Intermediate;
}

std::optional<double> wholeIn(const QString &text, double lo, double hi)
{
    double v = 0;
    if (!ParseTypedNumber(text, v))
        return std::nullopt;
    v = std::trunc(v);
    if (v < lo || v > hi)
        return std::nullopt;
    return v;
}

// Red text while the field holds what it will not take; only the text's role is set, the
// rest follows the window.
void markRefused(QLineEdit *line, bool refused)
{
    if (!line || line->property("zarviRefused").toBool() == refused)
        return;
    line->setProperty("zarviRefused", refused);
    QPalette p;
    if (refused) {
        p.setColor(QPalette::Active, QPalette::Text, QColor(0xD0, 0, 0));
        p.setColor(QPalette::Inactive, QPalette::Text, QColor(0xD0, 0, 0));
    }
    line->setPalette(p);
}

bool isEscape(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier;
}

}  // namespace

// ---- an edit under way ---------------------------------------------------------------------

TypedEdit TypedEditOf(const QLineEdit *line)
{
    TypedEdit e;
    e.Text = line->text();
    e.Cursor = line->cursorPosition();
    e.Anchor = !line->hasSelectedText() ? e.Cursor
               : e.Cursor == line->selectionStart() ? line->selectionEnd()
                                                    : line->selectionStart();
    return e;
}

void PutCursor(QLineEdit *line, const TypedEdit &edit)
{
    if (edit.Anchor != edit.Cursor)
        line->setSelection(edit.Anchor, edit.Cursor - edit.Anchor);
    else
        line->setCursorPosition(edit.Cursor);
}

namespace {

// A spin box's edit is open while its line shows other than its value.
template <class Box>
std::optional<TypedEdit> openEdit(const Box *box, const QLineEdit *line)
{
    if (line->text() == box->textFromValue(box->value()))
        return std::nullopt;
    return TypedEditOf(line);
}

// The typed text over the value just shown: as typed, the box takes it when the edit ends.
void reopenNumber(QLineEdit *line, const TypedEdit &edit)
{
    if (line->text() != edit.Text)
        line->setText(edit.Text);
    PutCursor(line, edit);
}

}  // namespace

// ---- DecimalField ------------------------------------------------------------------------

DecimalField::DecimalField(QWidget *parent) : QDoubleSpinBox(parent)
{
    setKeyboardTracking(false);
    connect(lineEdit(), &QLineEdit::textChanged, this, &DecimalField::showState);
}

// Typing tells through the line's signal; the box sets its line's text with the signals
// blocked (a value set, an edit ended or refused), and paints itself afterwards.
void DecimalField::showState() { markRefused(lineEdit(), !kept(lineEdit()->text())); }

void DecimalField::focusOutEvent(QFocusEvent *event)
{
    QDoubleSpinBox::focusOutEvent(event);
    showState();
}

void DecimalField::paintEvent(QPaintEvent *event)
{
    showState();
    QDoubleSpinBox::paintEvent(event);
}

std::optional<double> DecimalField::kept(const QString &text) const
{
    double v = 0;
    if (!ParseTypedNumber(text, v))
        return std::nullopt;
    // The value is kept as it is shown: rounded to the field's decimals.
    v = QString::number(v, 'f', decimals()).toDouble();
    if (v < minimum() || v > maximum())
        return std::nullopt;
    return v;
}

QValidator::State DecimalField::validate(QString &input, int &) const
{
    return stateOf(input, kept(input).has_value());
}

double DecimalField::valueFromText(const QString &text) const { return kept(text).value_or(value()); }

QString DecimalField::textFromValue(double v) const { return ShownLocale().toString(v, 'f', decimals()); }

void DecimalField::fixup(QString &) const {}

void DecimalField::Restore()
{
    setValue(value());  // shows the stored value again and ends the edit; nothing is emitted
    showState();
}

std::optional<TypedEdit> DecimalField::OpenEdit() const { return openEdit(this, lineEdit()); }

void DecimalField::Reopen(const TypedEdit &edit)
{
    reopenNumber(lineEdit(), edit);
    showState();
}

std::optional<QString> DecimalField::RefusedText() const
{
    const QString text = lineEdit()->text();
    return text != textFromValue(value()) && !kept(text) ? std::optional<QString>(text) : std::nullopt;
}

void DecimalField::keyPressEvent(QKeyEvent *event)
{
    if (isEscape(event) && lineEdit()->text() != textFromValue(value())) {
        Restore();
        event->accept();
        return;
    }
    QDoubleSpinBox::keyPressEvent(event);
    showState();
}

// ---- WholeField --------------------------------------------------------------------------

WholeField::WholeField(QWidget *parent) : QSpinBox(parent)
{
    setKeyboardTracking(false);
    connect(lineEdit(), &QLineEdit::textChanged, this, &WholeField::showState);
}

// Typing tells through the line's signal; the box sets its line's text with the signals
// blocked (a value set, an edit ended or refused), and paints itself afterwards.
void WholeField::showState() { markRefused(lineEdit(), !kept(lineEdit()->text())); }

void WholeField::focusOutEvent(QFocusEvent *event)
{
    QSpinBox::focusOutEvent(event);
    showState();
}

void WholeField::paintEvent(QPaintEvent *event)
{
    showState();
    QSpinBox::paintEvent(event);
}

std::optional<int> WholeField::kept(const QString &text) const
{
    const std::optional<double> v = wholeIn(text, minimum(), maximum());
    return v ? std::optional<int>(int(*v)) : std::nullopt;
}

QValidator::State WholeField::validate(QString &input, int &) const
{
    return stateOf(input, kept(input).has_value());
}

int WholeField::valueFromText(const QString &text) const { return kept(text).value_or(value()); }

QString WholeField::textFromValue(int v) const { return QString::number(v); }

void WholeField::fixup(QString &) const {}

void WholeField::Restore()
{
    setValue(value());  // shows the stored value again and ends the edit; nothing is emitted
    showState();
}

std::optional<TypedEdit> WholeField::OpenEdit() const { return openEdit(this, lineEdit()); }

void WholeField::Reopen(const TypedEdit &edit)
{
    reopenNumber(lineEdit(), edit);
    showState();
}

std::optional<QString> WholeField::RefusedText() const
{
    const QString text = lineEdit()->text();
    return text != textFromValue(value()) && !kept(text) ? std::optional<QString>(text) : std::nullopt;
}

void WholeField::keyPressEvent(QKeyEvent *event)
{
    if (isEscape(event) && lineEdit()->text() != textFromValue(value())) {
        Restore();
        event->accept();
        return;
    }
    QSpinBox::keyPressEvent(event);
    showState();
}

// ---- WholeLineField ----------------------------------------------------------------------

namespace {

class WholeValidator : public QValidator {
public:
    WholeValidator(int lo, int hi, QObject *parent) : QValidator(parent), lo_(lo), hi_(hi) {}
    State validate(QString &input, int &) const override
    {
        return stateOf(input, wholeIn(input, lo_, hi_).has_value());
    }

private:
    int lo_;
    int hi_;
};

}  // namespace

WholeLineField::WholeLineField(int lo, int hi, QWidget *parent) : QLineEdit(parent), lo_(lo), hi_(hi)
{
    setValidator(new WholeValidator(lo, hi, this));
    // Text the program sets is the stored text; a person's typing sets the modified flag.
    connect(this, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!isModified())
            stored_ = text;
        markRefused(this, !Value());
    });
    connect(this, &QLineEdit::editingFinished, this, &WholeLineField::Commit);
}

std::optional<int> WholeLineField::Value() const
{
    const std::optional<double> v = wholeIn(text(), lo_, hi_);
    return v ? std::optional<int>(int(*v)) : std::nullopt;
}

void WholeLineField::Commit()
{
    if (!isModified())
        return;
    const std::optional<int> v = Value();
    // Set before the text: the same text set again tells nothing.
    stored_ = v ? QString::number(*v) : stored_;
    setText(stored_);
    if (v)
        emit NumberEdited();
}

void WholeLineField::Restore()
{
    if (text() != stored_)
        setText(stored_);
}

std::optional<TypedEdit> WholeLineField::OpenEdit() const
{
    return isModified() ? std::optional<TypedEdit>(TypedEditOf(this)) : std::nullopt;
}

void WholeLineField::Reopen(const TypedEdit &edit)
{
    // The fill set the stored text (or left the typed one as it was).
    if (!isModified() || text() != edit.Text) {
        const QString stored = text();
        setText(edit.Text);
        stored_ = stored;
        setModified(true);
    }
    PutCursor(this, edit);
}

std::optional<QString> WholeLineField::RefusedText() const
{
    return isModified() && !Value() ? std::optional<QString>(text()) : std::nullopt;
}

void WholeLineField::keyPressEvent(QKeyEvent *event)
{
    if (isEscape(event) && text() != stored_) {
        Restore();
        event->accept();
        return;
    }
    // Enter on text that is no number ends the edit as leaving the field does; the key
    // goes on to the window (a dialog's default button).
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !Value()) {
        Commit();
        event->ignore();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void WholeLineField::focusOutEvent(QFocusEvent *event)
{
    if (!Value())
        Commit();
    QLineEdit::focusOutEvent(event);
}

// ---- ending typed edits --------------------------------------------------------------------

void FinishTypedNumbers(QWidget *root)
{
    if (!root)
        return;
    for (QAbstractSpinBox *box : root->findChildren<QAbstractSpinBox *>())
        if (qobject_cast<DecimalField *>(box) || qobject_cast<WholeField *>(box))
            box->interpretText();
    for (WholeLineField *line : root->findChildren<WholeLineField *>())
        line->Commit();
}

void DropTypedNumbers(QWidget *root)
{
    if (!root)
        return;
    for (DecimalField *field : root->findChildren<DecimalField *>())
        field->Restore();
    for (WholeField *field : root->findChildren<WholeField *>())
        field->Restore();
    for (WholeLineField *field : root->findChildren<WholeLineField *>())
        field->Restore();
}

void OnNumberTyped(QAbstractSpinBox *field, QObject *context, std::function<void()> act)
{
    if (QLineEdit *line = field ? field->findChild<QLineEdit *>() : nullptr)
        QObject::connect(line, &QLineEdit::textEdited, context, [act = std::move(act)] { act(); });
}
