#pragma once

// The frame every property panel shares: a page control, a status line under it that
// shows failed saves, and the step that puts the panel into the main window's host panel.

#include <QVariant>
#include <QWidget>

class PanelHost;
class PanelStatus;
class QComboBox;
class QTabWidget;

class TPropertyPanel : public QWidget {
    Q_OBJECT
public:
    TPropertyPanel(const char *name, const char *pageControl, PanelHost *host, QWidget *parent);
    QTabWidget *Pages() const { return pages_; }
    PanelStatus *Status() const { return status_; }
    PanelHost *Host() const { return host_; }
    // 1 while the panel fills itself: the change handlers store and write nothing then.
    bool Loading = false;

protected:
    // A value typed or switched in field, taken into the object shown: slot gets value and
    // save stores it. A value not stored goes back: slot gets the stored one, resave stores the
    // object as it was (what of it did reach the settings file or the row), and the field
    // shows the stored value again. The failure's reason is on the status line (save).
    template <class T, class Save, class Resave>
    bool takeValue(QWidget *field, T &slot, T value, Save save, Resave resave)
    {
        const T stored = slot;
        slot = value;
        if (save(field))
            return true;
        slot = stored;
        resave();
        showStored(field, double(stored));
        return false;
    }
    // Shows value in a number field or a check box (0 off) again; the change handlers take
    // nothing meanwhile.
    void showStored(QWidget *field, double value);
    // Shows a value stored late (a write the engine kept and stored after all) in field;
    // what is being typed there stays over it. Text fields take a string, the others a
    // number (0 off).
    void showStoredLate(QWidget *field, const QVariant &value);
    // Shows a display range again (the count and the unit of RangeGroup) after a change
    // that was not stored.
    void showStoredRange(QWidget *count, QComboBox *unit, int stored, int storedUnit);
    // The panel is hidden: a person's move has taken what was typed first, and the
    // program's own refresh keeps the panel up, so what is still typed counts for nothing.
    void hideEvent(QHideEvent *event) override;
    // Adds a tab whose page holds one panel (the unit the administrator gating enables).
    QWidget *addTab(const char *tabName, const QString &caption, const char *panelName);
    // Makes host the parent (into its layout), shows and repaints the panel.
    void showIn(QWidget *host);

    PanelHost *host_;
    QTabWidget *pages_ = nullptr;
    PanelStatus *status_ = nullptr;
};
