#pragma once
// Logins the program holds in memory for the life of the process: what the
// operator typed into the login dialog, or what the command line was given.
// They are sent with every request to the server (or through the proxy) they
// belong to and are never written anywhere.

#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <optional>

namespace kestrune::transfer {

struct Credentials {
    QString user;
    QString password;
    // The user's Kerberos ticket (from kinit) instead of a user and a
    // password: the server is answered with Negotiate and nothing else.
    bool negotiate = false;
};

// url's origin as one text, "scheme://host:port" (scheme and host in lower
// case, the scheme's own port written out): two addresses are of the same
// server when their keys are equal.
QString OriginKey(const QUrl &url);

// The login of one server, kept per origin: scheme, host and port.  It goes
// to that origin only; another port or another scheme of the same host is
// another server and gets none.
void RememberServerLogin(const QUrl &url, const Credentials &credentials);
void ForgetServerLogin(const QUrl &url);
// The login to send to url's server.
std::optional<Credentials> ServerLoginFor(const QUrl &url);

// The login of one proxy (host and port); no other proxy is offered it.
void RememberProxyLogin(const QString &host, quint16 port, const Credentials &credentials);
void ForgetProxyLogin(const QString &host, quint16 port);
std::optional<Credentials> ProxyLoginFor(const QString &host, quint16 port);

// What the server of url asked for when it last refused a request: true when
// it offered Basic and nothing else, so the login can go with the first
// request instead of after a refusal.
void NoteServerAuthSchemes(const QUrl &url, bool basicOnly);
bool ServerTakesBasicOnly(const QUrl &url);

// Logins from ~/.netrc for servers without one of their own.
void SetUseNetrc(bool use);
bool UseNetrc();

// text with the password of every URL in it written as "***"
// ("http://ops:***@host/logs/"); the user name stays.  A URL ends at the
// first blank, so this is for texts that may hold several; an address on
// its own that may be malformed is masked by HideAddressPassword().
QString HidePasswords(const QString &text);

// Where the password sits in one address as typed, whatever else is wrong
// with it (blanks, an "@" in the user name, a bad port, a "/" or "#" in the
// password): the bytes after the first ":" of the login up to its last "@".
// The login is what comes between "://" (or the start, for an address
// without a scheme) and the last "@" of the authority.  Nothing when the
// address carries no password.  Works on UTF-8 or any ASCII-compatible
// bytes alike.
struct PasswordSpan {
    qsizetype from = 0;
    qsizetype length = 0;
};
std::optional<PasswordSpan> AddressPasswordSpan(QByteArrayView address);
// address with its password, if any, written as "***".
QString HideAddressPassword(const QString &address);

// Forgets every login (tests).
void ForgetAllLogins();

} // namespace kestrune::transfer
