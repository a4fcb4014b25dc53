/*
 * Tests the new domain dialog by running it modally. runWith queues user actions that a timer
 * plays against the active modal dialog while Execute blocks, and Execute returns an empty
 * optional on cancel. A language file written in SetUp supplies the caption, button and message
 * texts the tests compare. FakeMessageBoxes records message boxes instead of showing them.
 */
#include "config/NewDomainAddFrm.h"
#include "core/SysVars.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

struct NewDomainFormTest : ::testing::Test {
    TestHome home;
    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        // A small language file with known English texts, opened through LanguageName, so the
        // title, the OK caption and the error text are predictable.
        home.WriteFile(LangDir + "Test.lng", QStringLiteral("[Common]\nMsgError=Error\n[TNewDomainForm]\n"
                                                           "NewDomainForm.Caption=New domain\nMsgEnterNameSubnet=Enter a name\n"
                                                           "RzBitBtnOK.Caption=Create\n")
                                                 .toUtf8());
        LanguageName = "Test";
        OpenLanguageFile();
    }
};

// Runs the dialog with a user who acts through the steps, each once the dialog is modal.
std::optional<TNewDomainForm::Fields> runWith(std::vector<std::function<void(TNewDomainForm *)>> steps)
{
    // Steps and the callback live in shared pointers because timer callbacks run after this frame
    // has handed control to Execute.
    auto pending = std::make_shared<std::vector<std::function<void(TNewDomainForm *)>>>(std::move(steps));
    auto next = std::make_shared<std::function<void()>>();
    *next = [pending, next] {
        // If the dialog is not modal yet, no step is taken and the same step is tried again 10 ms
        // later.
        auto *dlg = qobject_cast<TNewDomainForm *>(QApplication::activeModalWidget());
        if (dlg && !pending->empty()) {
            auto step = pending->front();
            pending->erase(pending->begin());
            step(dlg);
        }
        // No timer is set once the last step has run, so the last step must close the dialog or
        // Execute never returns.
        if (!pending->empty())
            QTimer::singleShot(10, *next);
    };
    QTimer::singleShot(10, *next);
    auto r = TNewDomainForm::Execute(nullptr);
    *next = nullptr;  // break the cycle
    return r;
}

}  // namespace

// A name of only blanks gives one error box and keeps the dialog open, so a second step must
// cancel; the result is then empty.
TEST_F(NewDomainFormTest, NameOfBlanksIsRefusedAndTheDialogStaysOpen)
{
    FakeMessageBoxes boxes;
    QString title;
    const auto r = runWith({
        [&](TNewDomainForm *d) {
            title = d->windowTitle();
            d->DomainName->setText("   ");
            d->RzBitBtnOK->click();
        },
        [](TNewDomainForm *d) { d->RzBitBtnCancel->click(); },
    });
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(title, "New domain");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Error);
    EXPECT_EQ(boxes.boxes[0].text, "Enter a name");
}

// Return in the name field accepts the dialog; the name comes back untrimmed and the empty
// description as "".
TEST_F(NewDomainFormTest, EnterInTheNameCreatesWithTextsAsTyped)
{
    FakeMessageBoxes boxes;
    const auto r = runWith({[](TNewDomainForm *d) {
        EXPECT_EQ(d->RzBitBtnOK->text(), "Create");
        d->DomainName->setFocus();
        d->DomainName->insert("Boiler \"North\" ");
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(d->DomainName, &press);
    }});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->name, "Boiler \"North\" ");  // trailing blank handed back
    EXPECT_EQ(r->description, "");
    EXPECT_TRUE(boxes.boxes.empty());
}

// The 80-character name is cut to kNameMax; the description is cut to kDescriptionMax, so the
// newline and "end" after the 600 x's are dropped.
TEST_F(NewDomainFormTest, TextsAreLimited)
{
    const auto r = runWith({[](TNewDomainForm *d) {
        d->DomainName->setText(QString(80, QChar(u'Щ')));
        d->DomainDscr->setPlainText(QString(600, QChar('x')) + "\nend");
        d->RzBitBtnOK->click();
    }});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->name.size(), TNewDomainForm::kNameMax);
    EXPECT_EQ(r->description, QString(TNewDomainForm::kDescriptionMax, QChar('x')));
}
