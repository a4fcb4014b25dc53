// The serial-line settings dialog on a port record: OK stores the boxes, Cancel and a
// dialog without changes leave the record as it was; a disabled port box keeps the port.

#include "core/ComPort.h"
#include "shell/ComSettings.h"
#include "tests/support/TestEnv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Changes the boxes once the dialog is shown, then presses the button.
void runDialog(TCOMSettings &d, lCP &port, QPushButton *press, bool &returned)
{
    // The zero-delay timer fires only after Execute has entered the dialog's modal loop, so the
    // edits and the click reach the dialog while it is shown, not before Execute runs.
    QTimer::singleShot(0, &d, [&d, press] {
        d.COMPort->setCurrentText(QStringLiteral("COM9"));
        d.BaudRate->setCurrentText(QStringLiteral("19200"));
        d.DataBits->setCurrentText(QStringLiteral("7"));
        d.Parity->setCurrentText(QStringLiteral("Even"));
        d.StopBits->setCurrentText(QStringLiteral("2"));
        d.KeepPortOpen->setChecked(true);
        d.BSDelay->setValue(25);
        d.ASDelay->setValue(40);
        // Editing any box must enable Apply; the check runs inside the lambda because the dialog
        // is still open there.
        EXPECT_TRUE(d.BtnApply->isEnabled());
        press->click();
    });
    // Execute blocks until the pressed button closes the dialog; its return value and result() are
    // checked separately by the caller.
    returned = d.Execute(&port);
}

}  // namespace

TEST(ComSettings, OkStoresCancelKeeps)
{
    TestHome home;
    struct Case {
        const char *button;
        bool portBox;
        bool stored;
        const char *port;
    };
    // Fields are button, whether the port box is enabled, whether values are stored, and the
    // expected port. The first case shows that a disabled port box keeps COM3 while every other
    // field is still stored.
    const Case cases[] = {{"ok", false, true, "COM3"}, {"ok", true, true, "COM9"}, {"cancel", false, false, "COM3"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        // The record built from 3 names port COM3, and by the expectations below it starts at 8
        // data bits, no parity, one stop bit, port closed and delays of 10; only the baud rate is
        // set here.
        lCP port(3);
        port.ComPort.BaudRate = 9600;
        TCOMSettings d;
        d.COMPort->setEnabled(c.portBox);
        bool returned = false;
        runDialog(d, port, QString::fromLatin1(c.button) == QLatin1String("ok") ? d.BtnOK : d.BtnCancel, returned);
        // Execute returns true for Cancel as well as OK, so only result() tells the two apart.
        EXPECT_TRUE(returned);
        EXPECT_EQ(d.result(), c.stored ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(port.ComPort.Port, QString::fromLatin1(c.port));
        EXPECT_EQ(port.ComPort.BaudRate, c.stored ? 19200 : 9600);
        EXPECT_EQ(port.ComPort.DataBits, c.stored ? 7 : 8);
        EXPECT_EQ(port.ComPort.Parity, c.stored ? ComPortSettings::ParityKind::Even : ComPortSettings::ParityKind::None);
        EXPECT_EQ(port.ComPort.StopBits, c.stored ? ComPortSettings::StopBitsKind::Two : ComPortSettings::StopBitsKind::One);
        EXPECT_EQ(port.KeepPortOpen, c.stored);
        EXPECT_EQ(port.BSDelay, c.stored ? 25 : 10);
        EXPECT_EQ(port.ASDelay, c.stored ? 40 : 10);
    }
    TCOMSettings d;
    // Without a port record Execute returns false and shows nothing to act on.
    EXPECT_FALSE(d.Execute(nullptr));
}
