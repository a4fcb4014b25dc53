#pragma once

// The polling switches of a domain, a device and a channel, without widgets. The
// property panels' check boxes (DomRqst, DevRqst, ChRequest) run them, and so does the
// tree's pop-up item NTreeEnable. Each stores the switch and saves it; once it is saved,
// starts or stops the requests and resets the tree nodes' texts. A switch not saved stays
// as stored: in the object, its row and its settings; nothing else changes. User-interface
// thread only.

#include <functional>
#include <vector>

class KlChannel;
class KlDevice;
class KlDomain;

struct PollingSituation {
    bool running = false;     // automatic polling runs
    bool clientMode = false;  // this station polls no device
};

// Saves what the switch changed, and tells of a failed save the caller's own way: false
// when it is not saved.
using PollingSave = std::function<bool()>;

enum class PollingSwitched { Done, NotSaved, NoDescription };

// devices: those under the domain's node. While polling is idle (or in client mode) they
// only show the domain's cut mark; otherwise they start or stop with the domain. False:
// not saved.
bool SwitchDomainPolling(KlDomain &domain, bool on, const std::vector<KlDevice *> &devices,
                         const PollingSituation &polling, const PollingSave &save);

// The device's type must have a description, read again (one added since the start lets
// the device be polled) but only checked: the device keeps the description its channels
// and bindings use. Without one the device's switch goes off for this run (nothing is saved
// and nothing else happens); the caller then shows ShowNoDescriptionBox.
PollingSwitched SwitchDevicePolling(KlDevice &device, bool on, const PollingSituation &polling, const PollingSave &save);
void ShowNoDescriptionBox();

// False: not saved.
bool SwitchChannelPolling(KlChannel &channel, bool on, const PollingSave &save);
