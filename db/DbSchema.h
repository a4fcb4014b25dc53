#pragma once

// Creation of the two database files from the SQL of this folder (built into the
// program): the measurement database and the descriptions database with the shipped
// device types. Used by zarvi-dbtool and by the tests.

#include "core/fb/FbLayer.h"

#include <QString>

namespace DbSchema {

QString MeasurementSql();
QString DescriptionsSql();
QString DescriptionsDataSql();

// Create a new file (failing when it exists) and run the scripts on it.
bool CreateMeasurementDatabase(const FbConnectParams &params, QString *error);
bool CreateDescriptionsDatabase(const FbConnectParams &params, QString *error);

// Creates dataDir/KLDBase.fdb and dataDir/Descriptors.fdb when missing (the folder
// too). Returns false when a file that was missing could not be created; messages
// lists what was done.
bool CreateMissing(const QString &dataDir, const QString &user, const QString &password, QStringList *messages);

// Puts the starter installation (one site, one simulated device) into a measurement
// database that has no domain yet; a database that has one is left alone.
bool AddStarterInstallation(const FbConnectParams &params, QString *error);

}  // namespace DbSchema
