#pragma once

// A person's typing into a text field of a panel, and the end of the edit by the focus
// leaving the field (as Tab or a click elsewhere ends it). Header only; the window's thread.

#include <QCoreApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>

// Replaces the field's text as a person does (all selected, the text typed over it); the
// edit stays open.
inline void TypeOver(QWidget *field, const QString &text)
{
    if (auto *line = qobject_cast<QLineEdit *>(field)) {
        line->selectAll();
        line->insert(text);
    } else if (auto *memo = qobject_cast<QPlainTextEdit *>(field)) {
        memo->selectAll();
        memo->insertPlainText(text);
    }
}

// The focus leaves the field: its edit ends.
inline void LeaveField(QWidget *field)
{
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(field, &out);
}

// Typed over and left.
inline void TypeIn(QWidget *field, const QString &text)
{
    TypeOver(field, text);
    LeaveField(field);
}
