#pragma once

// What the device tools borrow from the main window. The main window fills these when
// it is created; every member may be empty (tests, a window without a tree): the tools
// then do without (no lamps, no selection, no tree nodes).

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;
class KlDevice;
class KlDomain;
class TreeNodeView;

struct ToolHostServices {
    QWidget *MainWindow = nullptr;
    // The device of the tree's selected node; null when the node is no device.
    std::function<KlDevice *()> SelectedDevice;
    // The domain of the tree's selected node (the device search adds to it); null
    // when the selected node carries no domain.
    std::function<KlDomain *()> SelectedDomain;
    // The model's domain with that key; null when there is none (any more).
    std::function<KlDomain *(int key)> DomainByKey;
    // Transmit (yellow) and receive (red) lamps with their 250 ms timers.
    std::function<void()> LampTx;
    std::function<void()> LampRx;
    // The main window's BtnStart and BtnStop.
    std::function<void(bool start, bool stop)> SetRunButtons;
    std::function<bool()> StartEnabled;
    std::function<bool()> StopEnabled;
    // The tree node of a domain (found by path or added under the first node and
    // selected); null without a tree.
    std::function<TreeNodeView *(KlDomain *domain)> DomainNode;
    // Adds a child node with text and image under parent; null without a tree.
    std::function<TreeNodeView *(TreeNodeView *parent, const QString &text, int image)> AddChildNode;
    std::function<void(TreeNodeView *node)> ExpandNode;
    // The serial-line settings dialog on a port record with its port box disabled;
    // true when it ended with OK.
    std::function<bool(struct lCP *port)> EditPortSettings;
};

extern ToolHostServices TheToolHost;

// A message box with the text of [section] key (the Russian default when the language
// file lacks it) and the caption of [Common] by icon. Returns the button pressed.
int ToolMessage(int icon, int buttons, const QString &section, const char *key, const char *def,
                const QString &suffix = QString());
// Text of [section] key with the Russian default.
QString ToolText(const QString &section, const char *key, const char *def);
// Lets pending window messages run (lamps, Stop buttons).
void ToolIdle();

// The device a tool window talks to. A device of the model is named by its handle and
// looked up each time: an answer that arrives after the device was deleted or the model
// rebuilt finds none and is dropped. A device outside the model (made on its own, as
// the device search's probe) is used as given.
class ToolDeviceRef {
public:
    ToolDeviceRef() = default;
    explicit ToolDeviceRef(KlDevice *device);
    // Null when the model's device is gone.
    KlDevice *Get() const;

private:
    uint64_t handle_ = 0;      // a device of the model
    KlDevice *own_ = nullptr;  // a device outside the model
};
