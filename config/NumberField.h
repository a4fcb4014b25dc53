#pragma once

// The number fields of the panels and dialogs. A person types "." or "," as the decimal
// point in every language; the field shows the number in the interface's form once the
// edit ends. Typing applies nothing: the value changes (valueChanged; NumberEdited of the
// line field) when the edit ends (Enter, the focus leaving, a step of the arrows or the
// wheel), and Escape gives the stored value back. Text that is no number the field can
// hold is shown in red while it stands and gives way to the stored value when the edit
// ends.

#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>

#include <functional>
#include <optional>

// An edit under way in a field: the text typed, the cursor and the other end of the
// selection (the cursor itself when nothing is selected).
struct TypedEdit {
    QString Text;
    int Cursor = 0;
    int Anchor = 0;
};
TypedEdit TypedEditOf(const QLineEdit *line);
// Puts the cursor and the selection of edit back into line.
void PutCursor(QLineEdit *line, const TypedEdit &edit);

// A fraction with two decimals (the value kept is the value shown).
class DecimalField : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit DecimalField(QWidget *parent = nullptr);
    // Shows the stored value again, dropping what is being typed (as Escape does).
    void Restore();
    // The edit under way, if one is: for a fill of the panel the program makes on its own,
    // which shows the stored value; Reopen then gives the edit back over it.
    std::optional<TypedEdit> OpenEdit() const;
    void Reopen(const TypedEdit &edit);
    // The text typed when it is no number the field holds; none otherwise.
    std::optional<QString> RefusedText() const;
    QValidator::State validate(QString &input, int &pos) const override;
    double valueFromText(const QString &text) const override;
    QString textFromValue(double value) const override;
    void fixup(QString &input) const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<double> kept(const QString &text) const;
    void showState();
};

// A whole number: a typed fraction is truncated toward zero ("2,5" is 2, "-2,5" is -2).
class WholeField : public QSpinBox {
    Q_OBJECT
public:
    explicit WholeField(QWidget *parent = nullptr);
    // Shows the stored value again, dropping what is being typed (as Escape does).
    void Restore();
    // The edit under way, if one is: for a fill of the panel the program makes on its own,
    // which shows the stored value; Reopen then gives the edit back over it.
    std::optional<TypedEdit> OpenEdit() const;
    void Reopen(const TypedEdit &edit);
    // The text typed when it is no number the field holds; none otherwise.
    std::optional<QString> RefusedText() const;
    QValidator::State validate(QString &input, int &pos) const override;
    int valueFromText(const QString &text) const override;
    QString textFromValue(int value) const override;
    void fixup(QString &input) const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<int> kept(const QString &text) const;
    void showState();
};

// A whole number in a text field, for a value kept as text (a TCP port): the text set by
// the program is the stored one; the edit ends as a WholeField's does, and then the text
// is the number kept.
class WholeLineField : public QLineEdit {
    Q_OBJECT
signals:
    // An edit ended on a number, which the field now shows as kept.
    void NumberEdited();

public:
    WholeLineField(int lo, int hi, QWidget *parent = nullptr);
    // The number the text holds, truncated; none while it holds none in range.
    std::optional<int> Value() const;
    // Ends an edit: a number is kept and shown as kept, anything else gives way to the
    // stored text.
    void Commit();
    // Shows the stored text again, dropping what is being typed (as Escape does).
    void Restore();
    // The text typed when it is no number the field holds; none otherwise.
    std::optional<QString> RefusedText() const;
    // As DecimalField's.
    std::optional<TypedEdit> OpenEdit() const;
    void Reopen(const TypedEdit &edit);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    int lo_;
    int hi_;
    QString stored_;
};

// Ends the edits typed into the number fields under root, as leaving them would: for a
// command (a dialog's button, its shortcut) that reads them while one may have the focus.
void FinishTypedNumbers(QWidget *root);

// Drops what is being typed into the number fields under root: for a panel the program
// is about to hide and fill anew (a refresh), where a half-typed number must not count as
// an edit that ended. The person's own moves (another node, another tab) end the edit.
void DropTypedNumbers(QWidget *root);

// Calls act at each keystroke that changes a number field's text (which applies nothing):
// for a window whose Apply button tells of unsaved changes.
void OnNumberTyped(QAbstractSpinBox *field, QObject *context, std::function<void()> act);
