#pragma once

// The network property panel: the tree's root node (the whole installation): its name
// and description in [Net], the display range of the network level ([GLOBAL_NET], kept
// by the main window) and the look of the all-channel chart.

#include "config/PropertyPanel.h"
#include "config/TextField.h"

class ChartLookControls;
class KlChannel;
class KlDevice;
class KlDomain;
class QComboBox;
class QSpinBox;

class TNetOptions : public TPropertyPanel {
    Q_OBJECT
public:
    explicit TNetOptions(PanelHost *host, QWidget *parent = nullptr);
    ~TNetOptions() override;

    void ShowRootOptions(QWidget *host);

    void PageControlNetChange();
    // The edit of the name or the description ended: false when it is not taken.
    bool NetNameChange();
    bool NetDscrChange();
    void RzSpinEditlIntervalChange();
    void BuildChartSeries();
    void LoadChartData();

    QWidget *RzPanelInfo = nullptr;
    TextField *NetName = nullptr;
    MemoField *NetDscr = nullptr;
    QWidget *RzPanelParam = nullptr;
    QSpinBox *RzSpinEditlInterval = nullptr;
    QComboBox *RzComboBoxlMeasInterval = nullptr;
    QWidget *RzPanelGraph = nullptr;
    ChartLookControls *Look = nullptr;

private:
    bool writeKey(QWidget *field, const QString &key, const QString &value);
    // Every channel bound to a channel node under a device node under a domain's node,
    // with its domain and device, in tree order.
    struct Reached {
        KlDomain *domain;
        KlDevice *device;
        KlChannel *channel;
    };
    std::vector<Reached> channels() const;
};

extern TNetOptions *NetOptions;
