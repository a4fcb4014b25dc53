#pragma once

// The text fields of the panels whose text is kept in a row or a setting (names,
// descriptions). As the number fields (config/NumberField.h): typing applies nothing; the
// text is applied when the edit ends (Enter in a line, the focus leaving, or the panel
// going: FinishTypedEdits), and Escape gives the stored text back. Text the program sets is
// the stored text. A text the panel refuses gives way to the stored text.

#include <QLineEdit>
#include <QPlainTextEdit>

#include <functional>

// One line: a name.
class TextField : public QLineEdit {
    Q_OBJECT
public:
    explicit TextField(QWidget *parent = nullptr);
    // Takes the text of an edit that ended: false when it is not taken (nothing stored).
    std::function<bool(const QString &)> Apply;
    // Ends an edit; false when text was typed and not taken.
    bool Commit();
    // Shows the stored text again, dropping what is being typed (as Escape does).
    void Restore();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QString stored_;
};

// Several lines: a description. Enter starts a line; the edit ends when the focus leaves.
class MemoField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit MemoField(QWidget *parent = nullptr);
    std::function<bool(const QString &)> Apply;
    bool Commit();
    void Restore();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QString stored_;
};

// Ends every edit typed into the number and text fields under root as Enter or leaving
// the field would: for a panel that goes (the window closes, the model is built anew,
// another node, another language). A value that is not taken is named in the log.
void FinishTypedEdits(QWidget *root);

// Drops what is being typed under root: for a panel the program hides to fill anew.
void DropTypedEdits(QWidget *root);
