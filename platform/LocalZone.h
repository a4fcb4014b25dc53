#pragma once

#include <QByteArray>

// Local time without a look at the zone file on every conversion. With TZ unset the C
// library checks the system's zone file (a stat of /etc/localtime) each time a local
// time is converted, and QDateTime converts through it: a handful of times for every
// value polled. Naming the same file in TZ makes the C library read it once and keep it;
// conversions give the same results. A TZ set by the user is left alone. A change of the
// system's zone while the program runs is seen at its next start.
//
// Call it first thing in main(), before any thread runs (it changes the environment).
// zoneFile is the system's zone file; returns true when TZ now names it.
bool PinLocalTimeZone(const QByteArray &zoneFile = QByteArrayLiteral("/etc/localtime"));
