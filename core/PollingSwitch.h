#pragma once

// The polling switches of a domain, a device and a channel. The tree's pop-up item
// NTreeEnable and the property panels' check boxes run the same steps: store the switch,
// save it, start or stop the requests, and paint the nodes.

class KlChannel;
class KlDevice;
class KlDomain;

struct PollingSituation {
    bool running = false;     // automatic polling runs
    bool clientMode = false;  // this station polls no device
};

void SwitchDomainPolling(KlDomain &domain, bool on, const PollingSituation &polling);
// False when switching on finds no description of the device's type: the device stays
// off and an error box says why.
bool SwitchDevicePolling(KlDevice &device, bool on, const PollingSituation &polling);
void SwitchChannelPolling(KlChannel &channel, bool on);
