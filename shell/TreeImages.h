#pragma once

#include <QIcon>

// The images of the device tree (the image list "TreeIcon"), drawn by the program:
// 0 network, 1 domain, 2 domain without a node of its own / device state 0, 2..6 device
// states 0..4, from 7 on three images per channel kind (no value, normal, error).
QIcon TreeImage(int index);

enum ActionImageId {
    ActionStart, ActionStop, ActionAdd, ActionDelete, ActionParams, ActionLogger, ActionReport,
    ActionRun, ActionHalt, ActionViewTree, ActionViewChart, ActionViewMonitor, ActionViewScheme, ActionViewInfo
};
QIcon ActionImage(ActionImageId id);
