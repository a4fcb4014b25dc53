#include "config/PropertyPanel.h"

#include "config/PanelKit.h"
#include "config/TextField.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>

TPropertyPanel::TPropertyPanel(const char *name, const char *pageControl, PanelHost *host, QWidget *parent)
    : QWidget(parent), host_(host)
{
    setObjectName(QString::fromLatin1(name));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(2, 2, 2, 2);
    pages_ = Named<QTabWidget>(pageControl, this);
    // The texts come from the panel's section (its class name, known once it is built).
    status_ = new PanelStatus(QString(), this);
    l->addWidget(pages_, 1);
    l->addWidget(status_);
    hide();
}

void TPropertyPanel::hideEvent(QHideEvent *event)
{
    // Before the fields are hidden: a spin box hidden with text typed would take it. A
    // panel that goes (another node, a view switched on, the window's close, a rebuild)
    // has its edits finished first (FinishTypedEdits); what is left counts for nothing.
    DropTypedEdits(this);
    QWidget::hideEvent(event);
}

void TPropertyPanel::showStored(QWidget *field, double value)
{
    const bool loading = Loading;
    Loading = true;
    if (auto *fraction = qobject_cast<QDoubleSpinBox *>(field))
        fraction->setValue(value);
    else if (auto *whole = qobject_cast<QSpinBox *>(field))
        whole->setValue(int(value));
    else if (auto *box = qobject_cast<QAbstractButton *>(field))
        box->setChecked(value != 0);
    Loading = loading;
}

void TPropertyPanel::showStoredLate(QWidget *field, const QVariant &value)
{
    const bool loading = std::exchange(Loading, true);
    // An edit under way is given back over the stored value, as over a fill.
    const auto over = [](auto *f, const auto &put) {
        const auto edit = f->OpenEdit();
        put(f);
        if (edit)
            f->Reopen(*edit);
    };
    if (auto *line = qobject_cast<TextField *>(field))
        over(line, [&](TextField *f) { f->setText(value.toString()); });
    else if (auto *memo = qobject_cast<MemoField *>(field))
        over(memo, [&](MemoField *f) { f->setPlainText(value.toString()); });
    else if (auto *whole = qobject_cast<WholeField *>(field))
        over(whole, [&](WholeField *f) { f->setValue(value.toInt()); });
    else if (auto *fraction = qobject_cast<DecimalField *>(field))
        over(fraction, [&](DecimalField *f) { f->setValue(value.toDouble()); });
    else if (auto *keyed = qobject_cast<QLineEdit *>(field))
        keyed->setText(value.toString());  // stored at each key: nothing typed is pending
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) {
        const QSignalBlocker block(plain);
        plain->setPlainText(value.toString());
    } else
        showStored(field, value.toDouble());
    Loading = loading;
}

void TPropertyPanel::showStoredRange(QWidget *count, QComboBox *unit, int stored, int storedUnit)
{
    {
        const QSignalBlocker b(unit);
        unit->setCurrentIndex(storedUnit >= 0 && storedUnit < 5 ? storedUnit : -1);
    }
    showStored(count, stored);
}

QWidget *TPropertyPanel::addTab(const char *tabName, const QString &caption, const char *panelName)
{
    auto *tab = new QWidget;
    tab->setObjectName(QString::fromLatin1(tabName));
    auto *l = new QVBoxLayout(tab);
    l->setContentsMargins(0, 0, 0, 0);
    auto *panel = Named<QWidget>(panelName, tab);
    l->addWidget(panel);
    pages_->addTab(tab, caption);
    return panel;
}

void TPropertyPanel::showIn(QWidget *host)
{
    // Captions wrap: in another language a caption may be wider than the pane, and the
    // field beside it would be pushed out of view.
    for (QLabel *caption : findChildren<QLabel *>())
        caption->setWordWrap(true);
    // A choice as wide as a few words: its longest item shows in the drop-down.
    for (QComboBox *box : findChildren<QComboBox *>())
        if (box->sizeAdjustPolicy() != QComboBox::AdjustToMinimumContentsLengthWithIcon) {
            box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            box->setMinimumContentsLength(8);
        }
    // Nested frames keep narrow margins: each level's default margins would add up
    // to more than a narrow pane can give.
    for (QLayout *layout : findChildren<QLayout *>()) {
        const QMargins m = layout->contentsMargins();
        layout->setContentsMargins(std::min(m.left(), 4), std::min(m.top(), 4), std::min(m.right(), 4), std::min(m.bottom(), 4));
    }
    if (parentWidget() != host) {
        setParent(host);
        if (host->layout())
            host->layout()->addWidget(this);
    }
    show();
    update();
}
