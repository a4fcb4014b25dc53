#pragma once

// The main window over the installation's database in administrator mode, and what tests
// of the property panels share: a control by its name, its tab brought to the front, the
// text a field shows, the nodes of the installation.

#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "gui/Language.h"
#include "platform/IniFile.h"
#include "config/ChannelOptionsFrame.h"
#include "config/DeviceOptionsFrame.h"
#include "config/DomainOptionsFrame.h"
#include "config/NetOptionsFrame.h"
#include "config/PanelKit.h"
#include "config/PropertyPanel.h"
#include "shell/BaseForm.h"
#include "shell/TreeNode.h"
#include "tests/core/ModelTestDb.h"
#include "tests/shell/MainStart.h"
#include "tests/shell/TreePath.h"
#include "tests/support/Dialogs.h"
#include "tests/support/TestEnv.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QTabWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>

// A control by its name in the panel; "Group/2" is the third check box of a group whose
// boxes have no names of their own.
inline QWidget *Control(QWidget *panel, const QString &name)
{
    const QStringList parts = name.split(QLatin1Char('/'));
    const QList<QWidget *> found = panel->findChildren<QWidget *>(parts[0]);
    if (found.size() != 1)
        return nullptr;
    if (parts.size() == 1)
        return found.first();
    const QList<QCheckBox *> boxes = found.first()->findChildren<QCheckBox *>(Qt::FindDirectChildrenOnly);
    const int i = parts[1].toInt();
    return i < boxes.size() ? boxes[i] : nullptr;
}

// Brings the panel's tab that holds the control to the front.
inline void ShowTabOf(QWidget *panel, QWidget *control)
{
    auto *tabs = panel->findChild<QTabWidget *>(QString(), Qt::FindDirectChildrenOnly);
    if (!tabs)
        tabs = panel->findChild<QTabWidget *>();
    for (QWidget *p = control; p && tabs; p = p->parentWidget())
        if (tabs->indexOf(p) >= 0) {
            tabs->setCurrentWidget(p);
            return;
        }
}

struct PanelEdits : ::testing::Test, MainSystem {
    TestHome home;
    FakeMessageBoxes boxes;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ResetMainSettings();
        SafeMode = false;
        AdminMode = true;  // the panels are edited in administrator mode
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
        ASSERT_NE(ModelTestDb::FillInstallation(SettingsIniPath).boilerId, 0);
        IniFile ini(SettingsIniPath);
        ini.WriteBool("RestoreDB", "RestorePointOnStart", false);
        ini.WriteBool("Main", "FirstStart", false);
        // A key that older versions wrote for the Ethernet bus address.
        ini.WriteString(QStringLiteral("DEVICE_") + QString::number(ModelTestDb::DeviceKey("Ethernet")), "ETH_Net", "99");
        // A serial port present on this machine: COM5.
        ini.WriteString("COM5", "Device", home.WriteFile(home.Root() + "dev/ttyFAKE5", ""));
        ASSERT_TRUE(ini.UpdateFile());
    }
    void TearDown() override
    {
        end();
        AdminMode = false;
        TheDatabase.Close();
        ResetMainSettings();
    }
    void start()
    {
        MainSystem::start();
        w->resize(1200, 800);
        w->show();
    }
    // Selects the node and gives the panel of its level; anew: from another node, so that
    // the panel fills itself again even when the node is selected already.
    TPropertyPanel *select(const QStringList &path, bool anew = false)
    {
        QTreeWidgetItem *n = TreeNodeAt(TreeOf(w), path);
        if (!n)
            return nullptr;
        QTreeWidget *tree = TreeOf(w);
        if (anew)
            tree->setCurrentItem(n == tree->topLevelItem(0) ? n->child(0) : tree->topLevelItem(0));
        tree->setCurrentItem(n);
        switch (path.size()) {
        case 0: return NetOptions;
        case 1: return DomainOptions;
        case 2: return DeviceOptions;
        default: return ChanOptions;
        }
    }
    KlDevice *device(const QStringList &path) const
    {
        TTreeNode *n = TTreeNode::Of(TreeNodeAt(TreeOf(w), path));
        return n ? n->Device() : nullptr;
    }
};

inline const QStringList kBoiler{"Boiler house"};
inline const QStringList kSerial{"Boiler house", "Serial"};
inline const QStringList kSupply{"Boiler house", "Serial", "Supply temperature"};
inline const QStringList kEthernet{"Pump station", "Ethernet"};
inline const QStringList kDemo{"Pump station", "Demo"};

// The text a number or line field shows.
inline QString FieldText(QWidget *field)
{
    if (auto *s = qobject_cast<QAbstractSpinBox *>(field))
        return s->text();
    if (auto *e = qobject_cast<QLineEdit *>(field))
        return e->text();
    return QStringLiteral("<no number field>");
}

// A person's typing: the field's text selected, the keys typed, then the key that ends the
// edit (none: the edit stays open, as when the person pauses).
inline void TypeInto(QWidget *field, const QString &keys, Qt::Key end = Qt::Key_unknown)
{
    field->setFocus();
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(field))
        spin->selectAll();
    else if (auto *line = qobject_cast<QLineEdit *>(field))
        line->selectAll();
    else if (auto *memo = qobject_cast<QPlainTextEdit *>(field))
        memo->selectAll();
    QTest::keyClicks(field, keys);
    if (end != Qt::Key_unknown)
        QTest::keyClick(field, end);
}

// What a field holds: a text, or a number's value.
inline QString FieldShows(QWidget *field)
{
    if (auto *memo = qobject_cast<QPlainTextEdit *>(field))
        return memo->toPlainText();
    if (auto *line = qobject_cast<QLineEdit *>(field))
        return line->text();
    if (auto *whole = qobject_cast<QSpinBox *>(field))
        return QString::number(whole->value());
    if (auto *fraction = qobject_cast<QDoubleSpinBox *>(field))
        return QString::number(fraction->value());
    return QStringLiteral("<no field>");
}

struct NumbersTyped : PanelEdits {
    void SetUp() override
    {
        PanelEdits::SetUp();
        const QString built = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/Data/Lang/");
        for (const QString &f : QDir(built).entryList({QStringLiteral("*.lng")}, QDir::Files))
            QFile::copy(built + f, LangDir + f);
    }
    void TearDown() override
    {
        PanelEdits::TearDown();
        ApplyQtLanguage(QStringLiteral("English"));
    }
    void startIn(const QString &language)
    {
        end();
        IniFile ini(SettingsIniPath);
        ini.WriteString(QStringLiteral("TZARVI_MAIN"), QStringLiteral("Language"), language);
        ASSERT_TRUE(ini.UpdateFile());
        start();
        ASSERT_EQ(LanguageName, language);
    }
    // Runs act on the modal dialog D that open brings up; false when none came.
    template <class D>
    bool withDialog(const std::function<void(D *)> &act, const std::function<void()> &open)
    {
        bool ran = false;
        WhenModal<D>([&](D *d) {
            act(d);
            ran = true;
        });
        open();
        return ran;
    }
};
