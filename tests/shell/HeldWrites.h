#pragma once

// The main window over the installation's database files with the window's writes held
// inside the database engine: the test hook ZARVI_TEST_WRITE_HOLD_MS (with
// ZARVI_TEST_WRITE_HOLD_STUBBORN the hold does not take the cancel) holds each write's
// commit back inside the engine's thread.

#include "config/NewDeviceAddForm.h"
#include "config/NewDomainAddFrm.h"
#include "tests/shell/MainParts.h"
#include "tests/shell/PanelEdits.h"
#include "tests/support/Waiting.h"

#include <QAction>

// Past the write's bound and the cancel's, then the engine returns.
inline constexpr int kHeldMs = (4 * kFbServerTimeoutSeconds + 6) * 1000;
// The same, with time for a few of the window's writes while the engine keeps it.
inline constexpr int kHeldLongMs = kHeldMs + 30000;
inline constexpr int kHeldWriteBound = 120000;

struct HeldWrites : NumbersTyped {
    void SetUp() override
    {
        TheAppLog.Close();  // the model opens it in this test's folder
        NumbersTyped::SetUp();
    }
    void TearDown() override
    {
        release();
        NumbersTyped::TearDown();
    }
    // inCommit: the commit is made first and its call returns ms later; commitFails: the
    // commit begun fails then.
    static void hold(bool inCommit = false, int ms = kHeldMs, bool commitFails = false)
    {
        qputenv("ZARVI_TEST_WRITE_HOLD_MS", QByteArray::number(ms));
        qputenv("ZARVI_TEST_WRITE_HOLD_STUBBORN", "1");
        if (inCommit)
            qputenv("ZARVI_TEST_WRITE_HOLD_IN_COMMIT", "1");
        if (commitFails)
            qputenv("ZARVI_TEST_WRITE_HOLD_COMMIT_FAILS", "1");
    }
    // The writes from now on are not held; one held already goes on.
    static void release()
    {
        qunsetenv("ZARVI_TEST_WRITE_HOLD_MS");
        qunsetenv("ZARVI_TEST_WRITE_HOLD_STUBBORN");
        qunsetenv("ZARVI_TEST_WRITE_HOLD_IN_COMMIT");
        qunsetenv("ZARVI_TEST_WRITE_HOLD_COMMIT_FAILS");
    }
    // The engine has returned from the write it kept: the window's writes are taken again.
    static bool engineReturned()
    {
        return WaitUntil([] { return TheDatabase.ExecWrite(QStringLiteral("UPDATE DOMAINS SET NAME = NAME WHERE DOMAIN_IDX = -1")); },
                         kHeldWriteBound);
    }
    static int domainsNamed(const QString &name)
    {
        bool ok = false;
        const int64_t n = TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM DOMAINS WHERE NAME = ?"), {name}, -1, &ok);
        return ok ? int(n) : -1;
    }
    void addDomain(const QString &name)
    {
        TreeOf(w)->setCurrentItem(TreeOf(w)->topLevelItem(0));
        WhenModal<TNewDomainForm>([name](TNewDomainForm *d) {
            d->DomainName->setText(name);
            d->RzBitBtnOK->click();
        });
        Part<QAction>(w, "MAddDomain")->trigger();
    }
    void addDevice(const QStringList &domain)
    {
        TreeOf(w)->setCurrentItem(TreeNodeAt(TreeOf(w), domain));
        WhenModal<TNDAForm>([](TNDAForm *d) {
            d->EditName->setText(QStringLiteral("Meter"));
            d->DevDscr->setCurrentIndex(d->DevDscr->findText(QStringLiteral("Three-channel meter")));
            emit d->DevDscr->activated(d->DevDscr->currentIndex());
            d->RzComboBoxTypeConnect->setCurrentIndex(4);
            d->RzBitBtn1->click();
        });
        Part<QAction>(w, "NTreeAdd")->trigger();
    }
    static QString reason(const char *key) { return LangText(QStringLiteral("Common"), QString::fromLatin1(key), QString()); }
};
