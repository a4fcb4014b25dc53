// The serial-line dialog on a port record: its two rules, "Принять" only after a change,
// the copy that replaces the record only when the line can take it, and the calling
// sequence with Settings.ini.

#include "config/COM_settings_frm.h"
#include "core/ComPort.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "tests/support/Dialogs.h"
#include "tests/support/PtyFrameSim.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

struct ComSettings : ::testing::Test {
    TestHome home;
    FakeMessageBoxes boxes;
    PtyFrameSim pty;
    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        // Without an open pty there is no slave path to store, so the failure stops here rather
        // than in each test.
        ASSERT_TRUE(pty.Ok()) << "openpty";
        IniFile ini(SettingsIniPath);
        ini.WriteString("COM3", "Device", pty.SlavePath());
        // The write goes to disk only here; a LoadSettings call before this would read the section
        // without the Device key.
        ini.UpdateFile();
    }
};

// Runs the dialog; each step acts once the dialog is the modal window, the last one ends it.
int run(TCOMSettings &d, lCP *record, std::vector<std::function<void(TCOMSettings &)>> steps, bool *returned = nullptr)
{
    // The steps are shared with every timer tick, and each tick removes at most one step.
    auto pending = std::make_shared<std::vector<std::function<void(TCOMSettings &)>>>(std::move(steps));
    // The lambda holds a shared pointer to its own holder, so each queued tick can schedule the
    // same function again.
    auto next = std::make_shared<std::function<void()>>();
    *next = [&d, pending, next] {
        // A step runs only once Execute has made the dialog the active modal widget, and not while
        // another modal window is on top; until then the tick just retries.
        if (QApplication::activeModalWidget() == &d && !pending->empty()) {
            // The step is copied before it is erased, so the call below does not use a removed
            // element.
            auto step = pending->front();
            pending->erase(pending->begin());
            step(d);
        }
        // Polling every 5 ms goes on while steps remain or the dialog is still shown, and it stops
        // once both are done.
        if (!pending->empty() || d.isVisible())
            QTimer::singleShot(5, *next);
    };
    // The first tick is queued before Execute, because Execute blocks until the dialog closes.
    QTimer::singleShot(5, *next);
    const bool r = d.Execute(record);
    *next = nullptr;
    if (returned)
        *returned = r;
    // The result code is separate from Execute's return: 1 after Принять, 2 after closing or
    // Отказ.
    return d.result();
}

}  // namespace

TEST_F(ComSettings, NullRecordShowsNothing)
{
    TCOMSettings d;
    // A null record returns false before anything is shown.
    EXPECT_FALSE(d.Execute(nullptr));
    EXPECT_FALSE(d.isVisible());
}

TEST_F(ComSettings, AnUnchangedDialogCanOnlyBeCancelled)
{
    lCP record(3);
    record.LoadSettings(SettingsIniPath);
    record.ComPort.BaudRate = 9600;
    TCOMSettings d;
    // The port box is disabled as EditPortSettings leaves it (checked in the calling-sequence
    // test), so only the line's settings are edited.
    d.COMPort->setEnabled(false);
    bool returned = false;
    bool applyEnabled = true;
    const int r = run(d, &record, {[&](TCOMSettings &x) {
                          applyEnabled = x.RzBitBtn_Apply->isEnabled();
                          x.RzBitBtn_Apply->click();  // disabled: nothing
                      },
                                   [](TCOMSettings &x) { x.close(); }},
                      &returned);
    EXPECT_FALSE(applyEnabled);
    // Closing an unchanged dialog still returned true but set the result to 2, and the rate stayed
    // 9600.
    EXPECT_TRUE(returned);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(record.ComPort.BaudRate, 9600);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Параметры СОМ порта"));
}

TEST_F(ComSettings, RulesAndAcceptReplaceTheRecordUnderItsLock)
{
    lCP record(3);
    record.LoadSettings(SettingsIniPath);
    // 1.5 stop bits and an open line give the rules and the Opened box something to act on.
    record.ComPort.StopBits = ComPortSettings::StopBitsKind::OnePointFive;
    record.Opened = true;
    TCOMSettings d;
    d.COMPort->setEnabled(false);
    QString shownStop;
    bool applyAtOpen = true;
    const int r = run(d, &record,
                      {[&](TCOMSettings &x) {
                           // A record's 1.5 stop bits show as 2 at once; nothing changed yet.
                           shownStop = x.COMStop->currentText();
                           applyAtOpen = x.RzBitBtn_Apply->isEnabled();
                           // The stop-bit rule turns a chosen 1.5 back into 2 on the spot.
                           x.COMStop->setCurrentText(QStringLiteral("1.5"));
                           EXPECT_EQ(x.COMStop->currentText(), QStringLiteral("2"));
                           // Mark and Space parity both fall back to None at once; Even, set next,
                           // is kept.
                           x.COMParity->setCurrentText(QStringLiteral("Mark"));
                           EXPECT_EQ(x.COMParity->currentText(), QStringLiteral("None"));
                           x.COMParity->setCurrentText(QStringLiteral("Space"));
                           EXPECT_EQ(x.COMParity->currentText(), QStringLiteral("None"));
                           x.COMParity->setCurrentText(QStringLiteral("Even"));
                           x.COMBaud->setCurrentText(QStringLiteral("19200"));
                           x.COMBits->setCurrentText(QStringLiteral("7"));
                           x.BeforeSendDelay->setValue(25);
                           x.AfterSendDelay->setValue(40);
                           // Unchecking this clears both KeepPortOpen and Opened on the record.
                           x.RzCheckBox_Opened->setChecked(false);
                           EXPECT_TRUE(x.RzBitBtn_Apply->isEnabled());
                           x.RzBitBtn_Apply->click();
                       }});
    EXPECT_EQ(shownStop, QStringLiteral("2"));
    EXPECT_FALSE(applyAtOpen);
    EXPECT_EQ(r, 1);
    // The port name stays COM3, since its box could not be edited.
    EXPECT_EQ(record.ComPort.Port, QStringLiteral("COM3"));
    EXPECT_EQ(record.ComPort.BaudRate, 19200);
    EXPECT_EQ(record.ComPort.DataBits, 7);
    EXPECT_EQ(record.ComPort.Parity, ComPortSettings::ParityKind::Even);
    EXPECT_EQ(record.ComPort.StopBits, ComPortSettings::StopBitsKind::Two);
    EXPECT_EQ(record.BSDelay, 25);
    EXPECT_EQ(record.ASDelay, 40);
    EXPECT_FALSE(record.KeepPortOpen);
    EXPECT_FALSE(record.Opened);
    // No message box was shown: the pty accepted 19200 baud, 7 data bits, even parity and 2 stop
    // bits.
    EXPECT_TRUE(boxes.boxes.empty());
}

// A delay typed with either decimal point is truncated, never grown ("2,5" read as 25);
// the typing alone enables "Принять", which takes what is typed; the field shows no digit
// groups (their "," would read as a decimal point).
TEST_F(ComSettings, ATypedDelayIsTruncatedAndTaken)
{
    struct Case {
        const char *typed;
        int kept;
    };
    // "12000,9" keeps 12000, which shows that a large delay is cut at the separator and is not
    // read as 120009.
    const Case cases[] = {{"2,5", 2}, {"2.5", 2}, {"12000,9", 12000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        lCP record(3);
        record.LoadSettings(SettingsIniPath);
        TCOMSettings d;
        d.COMPort->setEnabled(false);
        bool applyWhileTyping = false;
        QString shown;
        const int r = run(d, &record, {[&](TCOMSettings &x) {
                              x.BeforeSendDelay->setFocus();
                              // Selecting all first makes the typed text replace the loaded delay
                              // instead of adding to it.
                              x.BeforeSendDelay->selectAll();
                              QTest::keyClicks(x.BeforeSendDelay, QString::fromLatin1(c.typed));
                              // This is read while the field is still being edited, before any
                              // editing-finished step.
                              applyWhileTyping = x.RzBitBtn_Apply->isEnabled();
                              x.RzBitBtn_Apply->click();
                              shown = x.BeforeSendDelay->text();
                          }});
        EXPECT_TRUE(applyWhileTyping) << "a delay typed is a change to apply";
        EXPECT_EQ(r, 1);
        EXPECT_EQ(record.BSDelay, c.kept);
        // Comparing with bare digits checks that 12000 is shown as "12000" and not with a group
        // separator.
        EXPECT_EQ(shown.toStdString(), std::to_string(c.kept));
    }
}

TEST_F(ComSettings, SettingsTheLineCannotTakeAndAMissingPortAreRefused)
{
    struct Case {
        const char *name;
        const char *baud;
        bool portThere;
        const char *text;
        const char *caption;
    };
    const Case cases[] = {
        {"rate", "14400", true, "Порт не может работать с такими настройками: скорость 14400, паритет None", "Ошибка"},
        {"port", "9600", false, "Ошибка открытия порта", "Критическая ошибка"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Record 9 has no Device key of its own; the next line gives it a path inside the test
        // home that does not exist.
        lCP record(c.portThere ? 3 : 9);
        record.LoadSettings(SettingsIniPath);
        if (!c.portThere)
            record.DevicePath = home.Root() + QStringLiteral("no-such-tty");
        const auto before = record.ComPort.BaudRate;
        boxes.boxes.clear();
        TCOMSettings d;
        bool stayedOpen = false;
        const int r = run(d, &record,
                          {[&](TCOMSettings &x) {
                               x.COMBaud->setCurrentText(QString::fromLatin1(c.baud));
                               // The delay is changed along with the rate, so the refusal can be
                               // shown to keep both.
                               x.BeforeSendDelay->setValue(77);
                               x.RzBitBtn_Apply->click();
                               // After a refusal the dialog stays open, and "Принять" is disabled
                               // again until the next change.
                               stayedOpen = x.isVisible();
                               EXPECT_FALSE(x.RzBitBtn_Apply->isEnabled());
                           },
                           [](TCOMSettings &x) { x.RzBitBtn_Discard->click(); }});
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(r, 2);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(boxes.boxes[0].caption, QString::fromUtf8(c.caption));
        EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Error);
        // Nothing half stored.
        EXPECT_EQ(record.ComPort.BaudRate, before);
        EXPECT_NE(record.BSDelay, 77);
    }
}

TEST_F(ComSettings, TheCallingSequenceLoadsAndSavesTheSection)
{
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString("COM3", "BaudRate", "38400");
        ini.UpdateFile();
    }
    // The record is not loaded here; the 38400 that the dialog shows comes from EditPortSettings
    // loading the section.
    lCP record(3);
    bool accepted = false;
    // The action is registered before the blocking call, and it runs once the dialog is modal.
    WhenModal<TCOMSettings>([&](TCOMSettings *d) {
        EXPECT_FALSE(d->COMPort->isEnabled());
        EXPECT_EQ(d->COMBaud->currentText(), QStringLiteral("38400"));
        d->COMBaud->setCurrentText(QStringLiteral("115200"));
        d->RzBitBtn_Apply->click();
    });
    accepted = EditPortSettings(&record, nullptr);
    EXPECT_TRUE(accepted);
    IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadString("COM3", "BaudRate", QString()), QStringLiteral("115200"));
    // A null record returns false, so no dialog opens and WhenModal has nothing to act on.
    EXPECT_FALSE(EditPortSettings(nullptr, nullptr));
}

// The window never waits for a dialogue on the line: the port dialog reads, changes and
// saves the line's settings while another thread holds it, and the line takes them as
// that dialogue ends.
TEST_F(ComSettings, ThePortDialogNeverWaitsForTheLine)
{
    lCP record(3);
    record.LoadSettings(SettingsIniPath);
    std::atomic<bool> held{false}, letGo{false}, released{false};
    // The holder keeps the line held for at most about 20 s (2000 waits of 10 ms), unless letGo
    // ends it sooner.
    std::thread holder([&] {
        LineHold line(record);
        held = true;
        // Bounded: a window that waits for the line is let through, and found out below.
        for (int i = 0; i < 2000 && !letGo; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        released = true;
    });
    // The dialog must open only after the line is really held; otherwise the test would prove
    // nothing.
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    WhenModal<TCOMSettings>([&](TCOMSettings *d) {
        d->COMBaud->setCurrentText(QStringLiteral("19200"));
        d->RzBitBtn_Apply->click();
    });
    EXPECT_TRUE(EditPortSettings(&record, nullptr));
    // If released is still false, EditPortSettings returned while the other thread still held the
    // line.
    EXPECT_FALSE(released.load()) << "the dialog waited for the line";
    // Settings() already shows the new rate, and the ini holds it, before the line takes it.
    EXPECT_EQ(record.Settings().ComPort.BaudRate, 19200);
    EXPECT_EQ(IniFile(SettingsIniPath).ReadString("COM3", "BaudRate", QString()), QStringLiteral("19200"));
    // Letting go is what lets the line pick up the new settings, which the final check confirms
    // after the join.
    letGo = true;
    holder.join();
    EXPECT_EQ(record.ComPort.BaudRate, 19200);  // taken as the holder let go
}
