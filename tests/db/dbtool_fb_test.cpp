// zarvi-dbtool as the run command starts it: creates both files in a new program
// folder, leaves existing files alone, and the result opens as the program's databases.

#include "tests/db/DbTestEnv.h"

#include <QFileInfo>
#include <QProcess>

namespace {

int runTool(const QStringList &args, QString *output)
{
    QProcess p;
    p.start(qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/zarvi-dbtool"), args);
    if (!p.waitForFinished(120000))
        return -1;
    *output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace

TEST(DbTool, CreatesMissingFilesOnly)
{
    TestHome home;
    const QString dir = home.Root() + QStringLiteral("fresh program");
    QString out;
    ASSERT_EQ(runTool({"--program-dir", dir}, &out), 0) << out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir + "/Data/KLDBase.fdb"));
    EXPECT_TRUE(QFileInfo::exists(dir + "/Data/Descriptors.fdb"));

    const QDateTime before = QFileInfo(dir + "/Data/KLDBase.fdb").lastModified();
    ASSERT_EQ(runTool({"--program-dir", dir}, &out), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("exists, left as it is"));
    EXPECT_EQ(QFileInfo(dir + "/Data/KLDBase.fdb").lastModified(), before);

    EXPECT_EQ(runTool({"--bogus"}, &out), 2);

    DatabasePath = dir + "/Data/KLDBase.fdb";
    DescriptorsPath = dir + "/Data/Descriptors.fdb";
    ASSERT_TRUE(TheDatabase.Open());
    EXPECT_EQ(TheDatabase.ErrorDescr.at(0).Code, 11);
    // The starter installation: one site with one simulated device of a shipped type, once.
    EXPECT_EQ(TheDatabase.QueryInt("SELECT COUNT(*) FROM DOMAINS", {}, -1), 1);
    EXPECT_EQ(TheDatabase.QueryInt("SELECT COUNT(*) FROM DEVICE WHERE COM_DOMAIN = 'DEMO' AND FACTORY_ID = 105 "
                                   "AND DOMAIN_ID = (SELECT DOMAIN_IDX FROM DOMAINS)", {}, -1), 1);
    // Its eight channels come with their names, units and working ranges.
    EXPECT_EQ(TheDatabase.QueryInt("SELECT COUNT(*) FROM CHANNELS c JOIN MEASURE_UNIT u ON u.MEASURE_UNIT_IDX = c.MEASURE_UNIT_ID "
                                   "WHERE c.DEVICE_ID = (SELECT DEVICE_IDX FROM DEVICE) AND c.WORKING_RANGE_LO < c.WORKING_RANGE_HI "
                                   "AND c.MEASURE_UNIT = u.MEASURE_UNIT", {}, -1), 8);
    EXPECT_TRUE(TheDatabase.Close());
}
