#pragma once

// The FTP client of the data-logger import, on libcurl. One client object lives for the
// whole life of the import worker; every job configures it afresh and connects with a
// new connection and its own login, so a job never rides on another device's session.

#include <QString>
#include <QStringList>

class IniFile;

// Proxy login methods of the [Proxy] "Type" key, in index order.
inline constexpr int kProxyTypeCount = 10;
extern const char *const kProxyTypeNames[kProxyTypeCount];

struct FtpProxySettings {
    int Type = 0;  // index into kProxyTypeNames; 0 no proxy
    QString Host;
    int Port = 3128;
    QString UserName;
    QString Password;
};

struct FtpSettings {
    FtpProxySettings Proxy;
    int TransferTimeout = 1000;  // ms without data on a transfer
    int ReadTimeout = 1000;      // ms to wait for a reply of the server
    int ConnectTimeout = 1000;   // ms for the connection
    QString Host;                // "FTP_IP"
    QString Login;
    QString Password;
    bool Passive = true;
    int Port = 21;
    bool DelData = false;
    QString Path = QStringLiteral("GSM_LOGGER");
};

// The [Proxy] section and the FTP keys of the section "DEVICE_" + deviceIdx.
FtpSettings ReadFtpSettings(const IniFile &ini, int deviceIdx);

// Empty when libcurl can carry the proxy method: none, "UserSite" (the proxy is asked
// for the server by the login "user@host") and "HttpProxyWithFtp" (FTP tunnelled
// through an HTTP proxy). The other methods need command sequences libcurl cannot send;
// for them the reason the job is refused.
QString ProxyRefusal(const FtpProxySettings &proxy);

class FtpClient {
public:
    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient &) = delete;
    FtpClient &operator=(const FtpClient &) = delete;

    // Takes the settings of the next job and drops any session still open.
    void Configure(const FtpSettings &settings);
    bool Connected() const { return connected_; }

    // A new connection with the configured login. False with LastError() on failure,
    // also when the proxy method is refused.
    bool Connect();
    // Names of the files in a folder of the server (names only, NLST), as sent.
    bool List(const QString &folder, QStringList &names);
    // Fetches a file (binary) to localPath. The local file is replaced only by a whole
    // transfer; after a failure it is left as it was.
    bool Download(const QString &remotePath, const QString &localPath, qint64 *bytes = nullptr);
    // Size of a file of the server.
    bool RemoteSize(const QString &remotePath, qint64 &size);
    bool Delete(const QString &remotePath);
    // Ends the session (QUIT). False when there was none to end.
    bool Disconnect();

    const QString &LastError() const { return error_; }

    // ftp:// address of a path of the server ("" the server's root), path parts encoded.
    QByteArray Url(const QString &path, bool folder) const;

private:
    bool prepare(const QByteArray &url);
    bool perform(const char *what);

    void *curl_ = nullptr;
    FtpSettings s_;
    bool connected_ = false;
    QString error_;
    char errbuf_[256] = {};
};
