/*
 * Carries out the FTP operations of the logger import through one reused libcurl easy handle.
 * ReadFtpSettings and ProxyRefusal turn the ini file's keys into settings and check the proxy
 * method. Configure stores the settings and frees the handle, and Connect opens a fresh session.
 * List, Download, RemoteSize and Delete each call prepare to validate the settings and reset the
 * handle's options, then add their own options and run perform, which turns a libcurl failure into
 * the LastError text. connected_ is set only by a successful Connect and changes the
 * data-connection time-out that prepare applies.
 */
#include "comm/FtpClient.h"

#include "platform/IniFile.h"

#include <QSaveFile>
#include <QUrl>
#include <curl/curl.h>
#include <mutex>

// Indexed by FtpProxySettings::Type; entry 1 is "UserSite" and entry 8 is "HttpProxyWithFtp", the
// two indexes named below.
const char *const kProxyTypeNames[kProxyTypeCount] = {
    "None", "UserSite", "Site", "Open", "UserPass", "Transparent", "UserHostFireWallID", "NovellBorder",
    "HttpProxyWithFtp", "CustomProxy",
};

namespace {

constexpr int kProxyUserSite = 1;
constexpr int kProxyHttp = 8;

void globalInit()
{
    static std::once_flag once;
    // curl_global_init runs once per process, however many clients are built, and before the first
    // handle is made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL *handle(void *p)
{
    return static_cast<CURL *>(p);
}

long seconds(int ms)
{
    // Rounds milliseconds up to whole seconds, at least 1: 1000 gives 1, 1001 gives 2, and 0 or
    // less gives 1.
    return ms <= 0 ? 1 : long((ms + 999) / 1000);
}

size_t discard(char *, size_t size, size_t n, void *)
{
    // Reporting the whole chunk as taken lets libcurl go on; the data is thrown away.
    return size * n;
}

size_t toBuffer(char *data, size_t size, size_t n, void *user)
{
    static_cast<QByteArray *>(user)->append(data, qsizetype(size * n));
    return size * n;
}

struct FileSink {
    QSaveFile *file;
    qint64 bytes = 0;
};

size_t toFile(char *data, size_t size, size_t n, void *user)
{
    auto *sink = static_cast<FileSink *>(user);
    const qint64 len = qint64(size * n);
    // A short write returns 0, which libcurl takes as a write error, ending the transfer.
    if (sink->file->write(data, len) != len)
        return 0;  // makes libcurl fail the transfer
    sink->bytes += len;
    return size * n;
}

QByteArray hostPart(const QString &host, int port)
{
    // An internationalised host name becomes its ASCII form; when that yields nothing, the trimmed
    // text is used as UTF-8.
    QByteArray h = QUrl::toAce(host.trimmed());
    if (h.isEmpty())
        h = host.trimmed().toUtf8();
    // Brackets keep the address apart from the port's colon: "::1" with port 21 gives "[::1]:21".
    if (h.contains(':'))
        h = '[' + h + ']';  // IPv6 literal
    return h + ':' + QByteArray::number(port);
}

} // namespace

FtpSettings ReadFtpSettings(const IniFile &ini, int deviceIdx)
{
    FtpSettings s;
    const QString proxy = QStringLiteral("Proxy");
    // The time-outs are read from the [Proxy] section as well, not from the device's section.
    s.Proxy.Type = ini.ReadInteger(proxy, QStringLiteral("Type"), 0);
    s.Proxy.Host = ini.ReadString(proxy, QStringLiteral("Host"), QString());
    s.Proxy.Port = ini.ReadInteger(proxy, QStringLiteral("Port"), 3128);
    s.Proxy.UserName = ini.ReadString(proxy, QStringLiteral("UserName"), QString());
    s.Proxy.Password = ini.ReadString(proxy, QStringLiteral("Password"), QString());
    s.TransferTimeout = ini.ReadInteger(proxy, QStringLiteral("TransferTimeout"), 1000);
    s.ReadTimeout = ini.ReadInteger(proxy, QStringLiteral("ReadTimeout"), 1000);
    s.ConnectTimeout = ini.ReadInteger(proxy, QStringLiteral("ConnectTimeout"), 1000);
    // Device index 3 reads the keys of section DEVICE_3.
    const QString dev = QStringLiteral("DEVICE_") + QString::number(deviceIdx);
    s.Host = ini.ReadString(dev, QStringLiteral("FTP_IP"), QString());
    s.Login = ini.ReadString(dev, QStringLiteral("FTP_Login"), QString());
    s.Password = ini.ReadString(dev, QStringLiteral("FTP_Password"), QString());
    s.Passive = ini.ReadBool(dev, QStringLiteral("FTP_Passive"), true);
    s.Port = ini.ReadInteger(dev, QStringLiteral("FTP_Port"), 21);
    s.DelData = ini.ReadBool(dev, QStringLiteral("FTP_DelData"), false);
    s.Path = ini.ReadString(dev, QStringLiteral("FTP_Path"), QStringLiteral("GSM_LOGGER"));
    return s;
}

QString ProxyRefusal(const FtpProxySettings &p)
{
    // The checks run in order and the first failure is the answer; an empty string means the proxy
    // can be used.
    if (p.Type == 0)
        return {};
    if (p.Type < 0 || p.Type >= kProxyTypeCount)
        return QStringLiteral("proxy type %1 is unknown").arg(p.Type);
    const QString name = QString::fromLatin1(kProxyTypeNames[p.Type]);
    // Type 2 ("Site"), for example, is refused here, before its host or port is looked at.
    if (p.Type != kProxyUserSite && p.Type != kProxyHttp)
        return QStringLiteral("proxy method %1 is not supported").arg(name);
    if (p.Host.trimmed().isEmpty())
        return QStringLiteral("proxy method %1 needs a proxy host").arg(name);
    if (p.Port <= 0 || p.Port > 65535)
        return QStringLiteral("proxy port %1 is invalid").arg(p.Port);
    // A UserSite proxy learns the server from the login, so a separate proxy user name is refused.
    if (p.Type == kProxyUserSite && !p.UserName.isEmpty())
        return QStringLiteral("proxy method %1 with a proxy user name is not supported").arg(name);
    return {};
}

FtpClient::FtpClient()
{
    globalInit();
}

FtpClient::~FtpClient()
{
    if (curl_)
        curl_easy_cleanup(handle(curl_));
}

void FtpClient::Configure(const FtpSettings &settings)
{
    // Freeing the handle here means the next operation starts on a new one.
    if (curl_)
        curl_easy_cleanup(handle(curl_));
    curl_ = nullptr;
    connected_ = false;
    s_ = settings;
    error_.clear();
}

QByteArray FtpClient::Url(const QString &path, bool folder) const
{
    const bool userSite = s_.Proxy.Type == kProxyUserSite;
    // With a UserSite proxy the URL names the proxy; the real server travels in the login that
    // prepare builds.
    QByteArray url = "ftp://" + (userSite ? hostPart(s_.Proxy.Host, s_.Proxy.Port) : hostPart(s_.Host, s_.Port));
    // "%2F" first: the path counts from the server's root, not the login folder.
    url += "/%2F";
    // Empty parts are skipped and each part is percent-encoded: "a//b c" gives "/%2Fa/b%20c".
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size(); ++i) {
        if (i)
            url += '/';
        url += QUrl::toPercentEncoding(parts[i]);
    }
    // Folders end in a slash so libcurl treats the URL as a directory; the root already ends in
    // "%2F" and gets none.
    if (folder && !parts.isEmpty())
        url += '/';
    return url;
}

bool FtpClient::prepare(const QByteArray &url)
{
    error_.clear();
    // The settings are checked before a handle is made or touched.
    const QString refusal = ProxyRefusal(s_.Proxy);
    if (!refusal.isEmpty()) {
        error_ = refusal;
        return false;
    }
    if (s_.Host.trimmed().isEmpty()) {
        error_ = QStringLiteral("no FTP server host");
        return false;
    }
    if (s_.Port <= 0 || s_.Port > 65535) {
        error_ = QStringLiteral("FTP port %1 is invalid").arg(s_.Port);
        return false;
    }
    if (!curl_) {
        curl_ = curl_easy_init();
        if (!curl_) {
            error_ = QStringLiteral("libcurl cannot be started");
            return false;
        }
    }
    // The options of the previous operation are set back one by one: a reset of the
    // handle would also reset its transfer clock, on which the data connection's
    // time-out of a reused session is measured.
    CURL *h = handle(curl_);
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_DIRLISTONLY, 0L);
    curl_easy_setopt(h, CURLOPT_POSTQUOTE, nullptr);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 0L);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    // errbuf_ is cleared so perform can tell whether libcurl filled it during this operation.
    errbuf_[0] = 0;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);  // TYPE I
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, discard);
    // The connect time-out is the server's. On a session that is up, it only bounds the
    // passive data connections, which libcurl 7.88 sometimes sees complete only after a
    // full second of its own waiting: they get at least 3 s.
    const int connectMs = std::max(1, s_.ConnectTimeout);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(connected_ ? std::max(connectMs, 3000) : connectMs));
    // The accept time-out bounds the wait for the server to connect back in active mode.
    curl_easy_setopt(h, CURLOPT_ACCEPTTIMEOUT_MS, long(std::max(1, s_.ConnectTimeout)));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds(s_.ReadTimeout));
    // A transfer that moves no byte for the transfer time-out is given up.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds(s_.TransferTimeout));
    // "-" makes libcurl use its default local address for active (PORT) transfers.
    if (!s_.Passive)
        curl_easy_setopt(h, CURLOPT_FTPPORT, "-");

    QByteArray user = s_.Login.toUtf8();
    if (s_.Proxy.Type == kProxyUserSite) {
        // The proxy learns the server from the login: user@host (":port" when not 21).
        user += '@' + QUrl::toAce(s_.Host.trimmed());
        if (s_.Port != 21)
            user += ':' + QByteArray::number(s_.Port);
    }
    // An empty login sets neither a user name nor a password.
    if (!user.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, s_.Password.toUtf8().constData());
    }
    if (s_.Proxy.Type == kProxyHttp) {
        curl_easy_setopt(h, CURLOPT_PROXY, ("http://" + hostPart(s_.Proxy.Host, s_.Proxy.Port)).constData());
        curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
        if (!s_.Proxy.UserName.isEmpty()) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, s_.Proxy.UserName.toUtf8().constData());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, s_.Proxy.Password.toUtf8().constData());
        }
    } else {
        // Never a proxy from the environment: the [Proxy] section alone decides.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    }
    return true;
}

bool FtpClient::perform(const char *what)
{
    const CURLcode rc = curl_easy_perform(handle(curl_));
    if (rc == CURLE_OK)
        return true;
    long reply = 0;
    // The server's last reply code is added when there is one: for example "download: <text>
    // (reply 550)".
    curl_easy_getinfo(handle(curl_), CURLINFO_RESPONSE_CODE, &reply);
    error_ = QStringLiteral("%1: %2").arg(QLatin1String(what),
                                          QString::fromUtf8(errbuf_[0] ? errbuf_ : curl_easy_strerror(rc)).trimmed());
    if (reply)
        error_ += QStringLiteral(" (reply %1)").arg(reply);
    return false;
}

bool FtpClient::Connect()
{
    // A new handle: nothing of an earlier session can be reused.
    if (curl_)
        curl_easy_cleanup(handle(curl_));
    curl_ = nullptr;
    connected_ = false;
    if (!prepare(Url(QString(), true)))
        return false;
    // The session is made by a request on the root that transfers nothing; FRESH_CONNECT forbids
    // reusing a cached connection.
    curl_easy_setopt(handle(curl_), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle(curl_), CURLOPT_FRESH_CONNECT, 1L);
    if (!perform("connect"))
        return false;
    // connected_ becomes true only here, which afterwards lets prepare give passive data
    // connections at least 3 s.
    connected_ = true;
    return true;
}

bool FtpClient::List(const QString &folder, QStringList &names)
{
    names.clear();
    if (!prepare(Url(folder, true)))
        return false;
    QByteArray data;
    // DIRLISTONLY makes libcurl send NLST, so the reply holds one name per line.
    curl_easy_setopt(handle(curl_), CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(handle(curl_), CURLOPT_WRITEFUNCTION, toBuffer);
    curl_easy_setopt(handle(curl_), CURLOPT_WRITEDATA, &data);
    if (!perform("list"))
        return false;
    for (QByteArray line : data.split('\n')) {
        // Trimming removes the carriage return of CRLF lines; blank lines are skipped.
        line = line.trimmed();
        if (!line.isEmpty())
            names.append(QString::fromUtf8(line));
    }
    return true;
}

bool FtpClient::Download(const QString &remotePath, const QString &localPath, qint64 *bytes)
{
    if (!prepare(Url(remotePath, false)))
        return false;
    // QSaveFile writes to a temporary file and replaces localPath only on commit; cancelWriting
    // discards the temporary file.
    QSaveFile file(localPath);
    if (!file.open(QIODevice::WriteOnly)) {
        error_ = QStringLiteral("download: cannot write %1: %2").arg(localPath, file.errorString());
        return false;
    }
    FileSink sink{&file};
    curl_easy_setopt(handle(curl_), CURLOPT_WRITEFUNCTION, toFile);
    curl_easy_setopt(handle(curl_), CURLOPT_WRITEDATA, &sink);
    if (!perform("download")) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error_ = QStringLiteral("download: cannot write %1: %2").arg(localPath, file.errorString());
        return false;
    }
    // bytes is set only after a committed download.
    if (bytes)
        *bytes = sink.bytes;
    return true;
}

bool FtpClient::RemoteSize(const QString &remotePath, qint64 &size)
{
    if (!prepare(Url(remotePath, false)))
        return false;
    // With NOBODY, libcurl asks for the file's size instead of transferring it; a length of -1
    // means no size came back.
    curl_easy_setopt(handle(curl_), CURLOPT_NOBODY, 1L);
    if (!perform("size"))
        return false;
    curl_off_t len = -1;
    curl_easy_getinfo(handle(curl_), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    if (len < 0) {
        error_ = QStringLiteral("size: the server gives no size");
        return false;
    }
    size = qint64(len);
    return true;
}

bool FtpClient::Delete(const QString &remotePath)
{
    // DELE runs after the CWD into the file's folder; the transfer itself is skipped.
    const int slash = remotePath.lastIndexOf(QLatin1Char('/'));
    // "data/log1.csv" gives folder "data" and name "log1.csv". Without a slash, slash is -1, the
    // folder is empty (the root) and the name is the whole path. A trailing slash leaves an empty
    // name, which is refused.
    const QString folder = slash >= 0 ? remotePath.left(slash) : QString();
    const QString name = remotePath.mid(slash + 1);
    // A CR or LF would end the DELE line early and start another command, so such names are
    // refused.
    if (name.isEmpty() || name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n'))) {
        error_ = QStringLiteral("delete: invalid name");
        return false;
    }
    if (!prepare(Url(folder, true)))
        return false;
    const QByteArray command = "DELE " + name.toUtf8();
    curl_slist *quote = curl_slist_append(nullptr, command.constData());
    curl_easy_setopt(handle(curl_), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle(curl_), CURLOPT_POSTQUOTE, quote);
    const bool ok = perform("delete");
    // The option is cleared before the list is freed, so the handle keeps no pointer to it.
    curl_easy_setopt(handle(curl_), CURLOPT_POSTQUOTE, nullptr);
    curl_slist_free_all(quote);
    return ok;
}

bool FtpClient::Disconnect()
{
    // A missing handle is reported as a failure, though the client ends in the same state either
    // way.
    const bool had = curl_ != nullptr;
    if (curl_)
        curl_easy_cleanup(handle(curl_));  // sends QUIT on a live session
    curl_ = nullptr;
    connected_ = false;
    if (!had) {
        error_ = QStringLiteral("disconnect: not connected");
        return false;
    }
    return true;
}
