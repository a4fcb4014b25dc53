/*
 * Tests FtpClient against local Python rigs started with PyRig: an FTP server serving a folder
 * under the test home, a silent server, and an HTTP tunnelling proxy. The tests cover listing,
 * binary download, size and delete, and a fresh log-in for each configured job. They also cover
 * failures that leave the local file untouched, timeouts, which proxy settings are refused,
 * reading settings from the ini file, and the two proxy methods that are used. The fixture's SetUp
 * writes the served files, and settings() returns long timeouts for a rig that answers.
 */
#include "comm/FtpClient.h"
#include "platform/IniFile.h"
#include "tests/support/PyRig.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

struct FtpRigTest : ::testing::Test {
    TestHome home;
    QString srv;
    QByteArray content;

    void SetUp() override
    {
        // Every fixture test needs pyftpdlib for the rig; without it, SetUp fails rather than
        // skipping the test.
        ASSERT_TRUE(PyftpdlibPresent());
        srv = home.Root() + "srv/";
        // 2000 numbered lines each ending in CR LF, so a size or content check catches any newline
        // conversion.
        for (int i = 0; i < 2000; ++i)
            content += "14.02.2024 10:00:00 " + QByteArray::number(i) + ",5 Er.1\r\n";
        home.WriteFile(srv + "GSM_LOGGER/42.txt", content);
        home.WriteFile(srv + "GSM_LOGGER/43.txt", "x");
    }

    // The default login matches the rig's --user and --password arguments.
    FtpSettings settings(int port, const QString &user = "alice", const QString &pass = "s3cret")
    {
        FtpSettings s;
        s.Host = "127.0.0.1";
        s.Port = port;
        s.Login = user;
        s.Password = pass;
        s.ConnectTimeout = 30000;  // the server answers: never waited out
        s.ReadTimeout = 30000;
        s.TransferTimeout = 30000;
        return s;
    }
};

} // namespace

TEST_F(FtpRigTest, ListDownloadSizeDelete)
{
    PyRig rig({"ftp", srv, "--user", "alice", "--password", "s3cret"}, home.Root() + "rig.log");
    ASSERT_TRUE(rig.Started());
    // A proxy of the environment is never used: the [Proxy] section alone decides.
    qputenv("ALL_PROXY", "http://127.0.0.1:9");
    qputenv("ftp_proxy", "http://127.0.0.1:9");
    FtpClient ftp;
    ftp.Configure(settings(rig.Port()));
    EXPECT_FALSE(ftp.Connected());
    ASSERT_TRUE(ftp.Connect()) << ftp.LastError().toStdString();
    EXPECT_TRUE(ftp.Connected());

    QStringList names;
    ASSERT_TRUE(ftp.List("GSM_LOGGER", names)) << ftp.LastError().toStdString();
    // Sorted because the server's listing order is not part of the check.
    names.sort();
    EXPECT_EQ(names, (QStringList{"42.txt", "43.txt"}));

    const QString local = home.Root() + "local/42.txt";
    QDir().mkpath(home.Root() + "local");
    qint64 bytes = 0;
    // Paths work with and without a leading slash: List above and RemoteSize below use the
    // relative form.
    ASSERT_TRUE(ftp.Download("/GSM_LOGGER/42.txt", local, &bytes)) << ftp.LastError().toStdString();
    EXPECT_EQ(bytes, content.size());
    EXPECT_EQ(home.ReadFile(local), content);  // binary: CR LF kept

    qint64 size = 0;
    ASSERT_TRUE(ftp.RemoteSize("GSM_LOGGER/42.txt", size)) << ftp.LastError().toStdString();
    EXPECT_EQ(size, content.size());

    ASSERT_TRUE(ftp.Delete("/GSM_LOGGER/42.txt")) << ftp.LastError().toStdString();
    EXPECT_FALSE(QFile::exists(srv + "GSM_LOGGER/42.txt"));
    EXPECT_TRUE(QFile::exists(srv + "GSM_LOGGER/43.txt"));
    // Deleting a file that is already gone fails.
    EXPECT_FALSE(ftp.Delete("/GSM_LOGGER/42.txt"));

    EXPECT_TRUE(ftp.Disconnect());
    EXPECT_FALSE(ftp.Connected());
    // Disconnect reports false when there is no session.
    EXPECT_FALSE(ftp.Disconnect());
    qunsetenv("ALL_PROXY");
    qunsetenv("ftp_proxy");
}

TEST_F(FtpRigTest, EveryJobLogsInAnew)
{
    PyRig rig({"ftp", srv, "--user", "alice", "--password", "s3cret"}, home.Root() + "rig.log");
    ASSERT_TRUE(rig.Started());
    FtpClient ftp;
    ftp.Configure(settings(rig.Port()));
    ASSERT_TRUE(ftp.Connect()) << ftp.LastError().toStdString();
    QStringList names;
    ASSERT_TRUE(ftp.List("GSM_LOGGER", names));

    // The next job's wrong password fails although the earlier session was good.
    ftp.Configure(settings(rig.Port(), "alice", "wrong"));
    EXPECT_FALSE(ftp.Connected());
    EXPECT_FALSE(ftp.Connect());
    EXPECT_FALSE(ftp.Connected());
    EXPECT_FALSE(ftp.LastError().isEmpty());
    EXPECT_FALSE(ftp.LastError().contains("wrong")) << "no password in messages";
    // Nothing is connected, so List fails too.
    EXPECT_FALSE(ftp.List("GSM_LOGGER", names));
}

TEST_F(FtpRigTest, MissingFileAndDroppedTransferLeaveLocalFile)
{
    // A local file with known content; each failed call below must leave it exactly as it was.
    const QString local = home.WriteFile("local/42.txt", "previous");
    {
        PyRig rig({"ftp", srv, "--user", "alice", "--password", "s3cret"}, home.Root() + "rig.log");
        ASSERT_TRUE(rig.Started());
        FtpClient ftp;
        ftp.Configure(settings(rig.Port()));
        ASSERT_TRUE(ftp.Connect());
        EXPECT_FALSE(ftp.Download("/GSM_LOGGER/99.txt", local));
        QStringList names;
        EXPECT_FALSE(ftp.List("NO_SUCH_FOLDER", names));
        EXPECT_EQ(home.ReadFile(local), "previous");
    }
    {
        // --drop-retr makes the rig break the file transfer. The download fails, the old local
        // content stays, and the remote file is not deleted.
        PyRig rig({"ftp", srv, "--user", "alice", "--password", "s3cret", "--drop-retr"}, home.Root() + "rig2.log");
        ASSERT_TRUE(rig.Started());
        FtpClient ftp;
        ftp.Configure(settings(rig.Port()));
        ASSERT_TRUE(ftp.Connect());
        EXPECT_FALSE(ftp.Download("/GSM_LOGGER/42.txt", local));
        EXPECT_EQ(home.ReadFile(local), "previous");
        EXPECT_TRUE(QFile::exists(srv + "GSM_LOGGER/42.txt"));
    }
}

TEST_F(FtpRigTest, ServerThatNeverAnswersTimesOut)
{
    // A rig that accepts the connection and never answers; the 500 ms timeouts make Connect fail
    // quickly.
    PyRig rig({"silent"}, home.Root() + "rig.log");
    ASSERT_TRUE(rig.Started());
    FtpClient ftp;
    FtpSettings s = settings(rig.Port());
    s.ConnectTimeout = 500;
    s.ReadTimeout = 500;
    ftp.Configure(s);
    EXPECT_FALSE(ftp.Connect());
    EXPECT_FALSE(ftp.Connected());
    EXPECT_FALSE(ftp.LastError().isEmpty());
}

// ProxyRefusal returns an empty text for settings the client accepts and a reason otherwise. Type
// 0 passes, and type 1 needs a host and no user. Type 8 passes even with a user, but not with a
// blank host. Every other type, including 10 and -1, is refused.
TEST(FtpProxy, RefusalTable)
{
    struct Case { int type; const char *host; const char *user; bool refused; };
    const Case cases[] = {
        {0, "", "", false},
        {1, "proxy.test", "", false},
        {1, "proxy.test", "fw", true},   // a firewall login libcurl cannot send
        {1, "", "", true},
        {2, "proxy.test", "", true}, {3, "proxy.test", "", true}, {4, "proxy.test", "", true},
        {5, "proxy.test", "", true}, {6, "proxy.test", "", true}, {7, "proxy.test", "", true},
        {8, "proxy.test", "fw", false},
        {8, " ", "", true},
        {9, "proxy.test", "", true},
        {10, "proxy.test", "", true}, {-1, "proxy.test", "", true},
    };
    for (const Case &c : cases) {
        FtpProxySettings p;
        p.Type = c.type;
        p.Host = c.host;
        p.UserName = c.user;
        const QString why = ProxyRefusal(p);
        EXPECT_EQ(!why.isEmpty(), c.refused) << c.type << " " << c.host;
        // The method's name from kProxyTypeNames is checked only for types 2 to 7 and 9.
        if (c.refused && c.type >= 2 && c.type <= 9 && c.type != 8) {
            EXPECT_TRUE(why.contains(kProxyTypeNames[c.type])) << why.toStdString();
        }
    }
    // A refused method never opens a connection.
    FtpClient ftp;
    FtpSettings s;
    s.Host = "127.0.0.1";
    // Type 5 is refused, so Connect fails with the refusal as its error, which names Transparent.
    s.Proxy.Type = 5;
    s.Proxy.Host = "127.0.0.1";
    ftp.Configure(s);
    EXPECT_FALSE(ftp.Connect());
    EXPECT_TRUE(ftp.LastError().contains("Transparent"));
}

// [Proxy] is shared by all devices and [DEVICE_n] holds each device's own keys. Missing keys take
// defaults, so device 8, which has no section, still gets proxy type 8 along with passive mode,
// port 21, no deleting and path GSM_LOGGER.
TEST(FtpSettingsRead, DefaultsAndKeys)
{
    TestHome home;
    const QString path = home.WriteFile("Settings.ini",
                                        "[Proxy]\nType=8\nHost=px\nPort=8080\nReadTimeout=2500\n"
                                        "[DEVICE_7]\nFTP_IP=10.0.0.9\nFTP_Login=l\nFTP_Password=p\nFTP_Passive=0\n"
                                        "FTP_Port=2121\nFTP_DelData=1\nFTP_Path=LOGS\n");
    IniFile ini(path);
    const FtpSettings s = ReadFtpSettings(ini, 7);
    EXPECT_EQ(s.Proxy.Type, 8);
    EXPECT_EQ(s.Proxy.Host, "px");
    EXPECT_EQ(s.Proxy.Port, 8080);
    EXPECT_EQ(s.ReadTimeout, 2500);
    // The connect and transfer timeouts are absent from [Proxy] and default to 1000.
    EXPECT_EQ(s.ConnectTimeout, 1000);
    EXPECT_EQ(s.TransferTimeout, 1000);
    EXPECT_EQ(s.Host, "10.0.0.9");
    EXPECT_FALSE(s.Passive);
    EXPECT_EQ(s.Port, 2121);
    EXPECT_TRUE(s.DelData);
    EXPECT_EQ(s.Path, "LOGS");
    const FtpSettings d = ReadFtpSettings(ini, 8);
    EXPECT_EQ(d.Proxy.Type, 8);
    EXPECT_TRUE(d.Passive);
    EXPECT_EQ(d.Port, 21);
    EXPECT_FALSE(d.DelData);
    EXPECT_EQ(d.Path, "GSM_LOGGER");
}

TEST_F(FtpRigTest, HonouredProxies)
{
    // UserSite: the client logs in at the proxy as user@server.
    {
        PyRig proxy({"ftp", srv, "--user", "alice@logger.example", "--password", "s3cret"}, home.Root() + "p1.log");
        ASSERT_TRUE(proxy.Started());
        FtpClient ftp;
        FtpSettings s = settings(21);
        s.Host = "logger.example";  // only named in the login, never reached
        s.Proxy.Type = 1;
        s.Proxy.Host = "127.0.0.1";
        s.Proxy.Port = proxy.Port();
        ftp.Configure(s);
        ASSERT_TRUE(ftp.Connect()) << ftp.LastError().toStdString();
        QStringList names;
        EXPECT_TRUE(ftp.List("GSM_LOGGER", names));
        EXPECT_EQ(names.size(), 2);
    }
    // HttpProxyWithFtp: control and data connections go through an HTTP CONNECT tunnel.
    {
        PyRig server({"ftp", srv, "--user", "alice", "--password", "s3cret"}, home.Root() + "s.log");
        const QString tunnels = home.Root() + "tunnels.txt";
        // The proxy rig writes each tunnel target to tunnels.txt, which is checked at the end for
        // the FTP server's address.
        PyRig proxy({"proxy", tunnels}, home.Root() + "p2.log");
        ASSERT_TRUE(server.Started());
        ASSERT_TRUE(proxy.Started());
        FtpClient ftp;
        FtpSettings s = settings(server.Port());
        s.Proxy.Type = 8;
        s.Proxy.Host = "127.0.0.1";
        s.Proxy.Port = proxy.Port();
        ftp.Configure(s);
        ASSERT_TRUE(ftp.Connect()) << ftp.LastError().toStdString();
        const QString local = home.Root() + "via-proxy.txt";
        ASSERT_TRUE(ftp.Download("/GSM_LOGGER/42.txt", local)) << ftp.LastError().toStdString();
        EXPECT_EQ(home.ReadFile(local), content);
        ftp.Disconnect();
        EXPECT_TRUE(QString::fromUtf8(home.ReadFile(tunnels)).contains(QStringLiteral("127.0.0.1:%1").arg(server.Port())));
    }
}
