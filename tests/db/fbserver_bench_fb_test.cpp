// Values stored per second through a Firebird server on loopback beside the embedded
// engine: zarvi-dbbench with the same batches on both, in one run, against a server of
// the test's own. A benchmark: ZARVI_BENCH=1 runs it; the figures go to standard output
// (docs/performance.md).

#include "tests/support/FbServerRig.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <cstdio>

TEST(ServerBench, ValuesStoredPerSecondThroughTheServerBesideTheEmbeddedEngine)
{
    if (qgetenv("ZARVI_BENCH") != "1")
        GTEST_SKIP() << "set ZARVI_BENCH=1 to run";
    const QString bench = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/db/zarvi-dbbench");
    ASSERT_TRUE(QFileInfo(bench).isExecutable()) << "build the target zarvi-dbbench first: " << bench.toStdString();
    FbServerRig server;
    ASSERT_TRUE(server.Start()) << server.LastError().toStdString();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZARVI_DBBENCH_SERVER", server.PathOf(QString()));
    env.insert("ZARVI_DBBENCH_PASSWORD", server.Password());  // never on a command line
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(bench, {qEnvironmentVariable("ZARVI_BENCH_VALUES", QStringLiteral("2000"))});
    ASSERT_TRUE(p.waitForFinished(30 * 60 * 1000));
    const QByteArray out = p.readAll();
    std::printf("%s", out.constData());
    EXPECT_EQ(p.exitCode(), 0) << out.constData();
    EXPECT_TRUE(out.contains("server 127.0.0.1/")) << out.constData();
}
