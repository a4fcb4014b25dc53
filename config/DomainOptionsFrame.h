#pragma once

// The domain property panel: name and description (saved to DOMAINS when their edit ends),
// the display range, the polling switch of the domain's devices, and the look of the
// domain chart, which shows every channel of the domain marked for it.

#include "config/PropertyPanel.h"
#include "config/TextField.h"

class ChartLookControls;
class KlDevice;
class KlChannel;
class KlDomain;
class QCheckBox;
class QComboBox;
class QSpinBox;

class TDomainOptions : public TPropertyPanel {
    Q_OBJECT
public:
    explicit TDomainOptions(PanelHost *host, QWidget *parent = nullptr);
    ~TDomainOptions() override;

    void ShowDomain(QWidget *host, KlDomain *domain);
    void Forget() { Domain = nullptr; }

    void PageControlDomChange();
    // The edit of the name or the description ended: false when it is not taken.
    bool DomainNameChange();
    bool DomainDscrChange();
    void RzSpinEditlIntervalChange();
    void DomRqstClick();
    void ShowDomainChart();
    void LoadDomainHistory();
    // The tree's polling item flips DomRqst (which runs its handler).
    void FlipRequest();

    KlDomain *Domain = nullptr;

    QWidget *RzPanelParam = nullptr;
    TextField *DomainName = nullptr;
    MemoField *DomainDscr = nullptr;
    QWidget *RzPanelRequest = nullptr;
    QComboBox *RzComboBoxlMeasInterval = nullptr;
    QSpinBox *RzSpinEditlInterval = nullptr;
    QCheckBox *DomRqst = nullptr;
    QWidget *RzPanelGraph = nullptr;
    ChartLookControls *Look = nullptr;

private:
    // The domain's channels in tree order (device nodes, then their channel nodes).
    std::vector<KlChannel *> channels() const;
    bool saveRow(QWidget *field);
    // Sets typed into the domain (set) and stores its row; a text not stored is set back
    // to stored. False then; if the engine stores it late after all, the domain (looked up
    // by key then) takes typed, and so does field while it shows that domain.
    template <class Field>
    bool takeText(Field *field, const QString &typed, QString stored,
                  const std::function<void(KlDomain &, const QString &)> &set);
    KlDomain *domainOfKey(int key) const;
    // Why the panel does not take this name for the domain (empty: it does).
    QString nameRefusal(const QString &name) const;
    bool nameRefused_ = false;
};

extern TDomainOptions *DomainOptions;
