#pragma once

// A fresh pair of embedded databases in a throw-away program folder, made by the same
// code as zarvi-dbtool, with the globals pointing at them and the log switched on.

#include "core/Db.h"
#include "core/SysVars.h"
#include "db/DbSchema.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

// The measurement schema as older installations have it, with a few rows.
extern const char *const kOldMeasurementSchema;
// Checks TheDatabase, open on a database made from kOldMeasurementSchema: the upgrade
// added, dropped and widened the columns and kept the rows.
void ExpectOldSchemaUpgraded();

struct DbFixture : ::testing::Test {
    TestHome home;
    void SetUp() override;
    void TearDown() override;
    // Runs sql on the open measurement database in a transaction of its own.
    void Exec(const QString &sql, const FbParams &params = {});
    int64_t Count(const QString &sql, const FbParams &params = {});
    QByteArray LogText() const;
    // Creates the measurement database from the given script instead of the shipped one.
    void CreateMeasurementFrom(const QString &script);
};
