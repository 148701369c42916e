#pragma once
// Logins the program holds in memory for the life of the process: what the
// operator typed into the login dialog, or what the command line was given.
// They are sent with every request to the server (or through the proxy) they
// belong to and are never written anywhere.

#include <QString>
#include <QUrl>

#include <optional>

namespace kestrune::transfer {

struct Credentials {
    QString user;
    QString password;
};

// The login of one server, kept per scheme, host and port.
void RememberServerLogin(const QUrl &url, const Credentials &credentials);
// A login for every port of host: https always, plain http only when
// includeHttp (a login given for an https address never travels in clear).
void RememberHostLogin(const QString &host, bool includeHttp, const Credentials &credentials);
void ForgetServerLogin(const QUrl &url);
// The login to send to url's server; a per-server login wins over a per-host one.
std::optional<Credentials> ServerLoginFor(const QUrl &url);

// The login of one proxy (host and port), or of whatever proxy is in use.
void RememberProxyLogin(const QString &host, quint16 port, const Credentials &credentials);
void RememberAnyProxyLogin(const Credentials &credentials);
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
// ("http://ops:***@host/logs/"); the user name stays.
QString HidePasswords(const QString &text);

// Forgets every login (tests).
void ForgetAllLogins();

} // namespace kestrune::transfer
