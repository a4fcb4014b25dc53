#pragma once

// The frame every property panel shares: a page control, a status line under it that
// shows failed saves, and the step that puts the panel into the main window's host panel.

#include <QWidget>

class PanelHost;
class PanelStatus;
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
    // The panel is hidden to be filled anew (a refresh of the node shown): what is being
    // typed into it counts for nothing.
    void hideEvent(QHideEvent *event) override;
    // Adds a tab whose page holds one panel (the unit the administrator gating enables).
    QWidget *addTab(const char *tabName, const QString &caption, const char *panelName);
    // Makes host the parent (into its layout), shows and repaints the panel.
    void showIn(QWidget *host);

    PanelHost *host_;
    QTabWidget *pages_ = nullptr;
    PanelStatus *status_ = nullptr;
};
