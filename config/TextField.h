#pragma once

// The text fields of the panels whose text is kept in a row or a setting. Names and
// descriptions, as the number fields (config/NumberField.h): typing applies nothing; the
// text is applied when the edit ends (Enter in a line, the focus leaving, or the panel
// going: FinishTypedEdits), and Escape gives the stored text back. Text the program sets is
// the stored text. A text the panel refuses gives way to the stored text. The lines stored
// at each change (KeyField) give way to the stored text at the change refused.

#include "config/NumberField.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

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
    // The text stored: shown while nothing is typed, and again when an edit is not taken.
    const QString &Stored() const { return stored_; }
    // The edit under way, if one is, and the step that gives it back over a fill the
    // program makes on its own (the fill's text is the stored one then).
    std::optional<TypedEdit> OpenEdit() const;
    void Reopen(const TypedEdit &edit);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QString stored_;
};

// A line whose text is stored at each change (a serial number, an address, a path, a sound
// file): Apply stores the text as it changes, whoever changes it (a key, a file picked, the
// unit a kind brings). A change not stored gives way to the stored text, the cursor where
// it stood before the change; Apply has said why. A panel that fills itself shows stored
// text: its Apply says true then.
class KeyField : public QLineEdit {
    Q_OBJECT
public:
    explicit KeyField(QWidget *parent = nullptr);
    // Stores the text changed: false when it is not stored.
    std::function<bool(const QString &)> Apply;
    // The text stored: what the field shows but for a change Apply is taking.
    const QString &Stored() const { return stored_; }

private:
    void changed(const QString &text);

    QString stored_;
    int cursor_ = 0;  // before the change under way
    bool restoring_ = false;
};

// Several lines: a description. Enter starts a line; the edit ends when the focus leaves.
class MemoField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit MemoField(QWidget *parent = nullptr);
    std::function<bool(const QString &)> Apply;
    bool Commit();
    void Restore();
    std::optional<TypedEdit> OpenEdit() const;
    void Reopen(const TypedEdit &edit);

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

// The edits under way under root, kept across a fill of the panel that the program makes on
// its own (a timer, an import's end, a client's refresh): the fill shows the stored values,
// and when this goes each field that was being typed in has its text, cursor and open edit
// back, to be taken or given up as the person decides. A field with the focus whose text
// the fill leaves as it was (one that applies at each key) keeps its cursor.
class TypedEditsKept {
public:
    explicit TypedEditsKept(QWidget *root);
    ~TypedEditsKept();
    TypedEditsKept(const TypedEditsKept &) = delete;
    TypedEditsKept &operator=(const TypedEditsKept &) = delete;

private:
    struct Kept {
        QPointer<QWidget> field;
        TypedEdit edit;
    };
    std::vector<Kept> kept_;
    Kept focus_;
};
