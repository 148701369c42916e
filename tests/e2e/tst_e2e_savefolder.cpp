// What a run may touch: only plain files inside the save folder, never the
// run log it writes, and no password in anything it writes.  kestrune-collect
// and the window against nginx on loopback, with save folders prepared as an
// attacker or an unlucky operator would.

#include "E2eSupport.h"
#include "NginxFixture.h"

#include "base/settings/basKestrune.h"
#include "gui/collector/frmDownload.h"
#include "base/transfer/Credentials.h"
#include "base/transfer/LocalFile.h"

#include "RecordingUi.h"
#include "WindowControls.h"
#include "WindowWaits.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;

using namespace e2e;

namespace {

const QString kNotStorable = QStringLiteral("× ファイルを保存できません。\t");
const QByteArray kPrecious = "an outside file nobody may overwrite\n";

enum class Prepared { LinkToFile, DanglingLink, LinkToFolder, LinkToSameSize, Fifo, Folder };

} // namespace

class TestE2eSaveFolder : public QObject {
    Q_OBJECT

    NginxFixture m_nginx;
    Site m_site; // f0.log (the row under attack), f1.log
    QString m_originalDir = QDir::currentPath();

private slots:
    void initTestCase()
    {
        QVERIFY(QFileInfo(collectProgram()).isExecutable());
        basKestrune::glngTimeout = 30000;
        m_nginx.requireBasicAuth(QStringLiteral("/private/"), QStringLiteral("ops"),
                                 QStringLiteral("pw-9x7"));
        if (!m_nginx.start())
            QSKIP(qPrintable(m_nginx.errorString()));
        QList<SiteFile> files;
        for (int i = 0; i < 2; ++i) {
            const QString name = QStringLiteral("f%1.log").arg(i);
            files.append({name, QStringLiteral("/site/") + name, QStringLiteral("site/") + name,
                          logBytes(i, 5000)});
        }
        m_site = publish(m_nginx, QStringLiteral("site/"), QStringLiteral("[To Parent Directory]"),
                         files);
        // A listing that offers a file called like the run log.
        QVERIFY(m_nginx.writeFile(QStringLiteral("withlog/Kestrune.log"),
                                  "a remote file, not our log\r\n"));
        QVERIFY(m_nginx.writeFile(QStringLiteral("withlog/u_ex1.log"), logBytes(21, 700)));
        QVERIFY(m_nginx.writeFile(QStringLiteral("withlog/index.html"),
                                  listingPage(QStringLiteral("/withlog/"), QString(),
                                              {{QStringLiteral("Kestrune.log"),
                                                QStringLiteral("/withlog/Kestrune.log"), 28},
                                               {QStringLiteral("u_ex1.log"),
                                                QStringLiteral("/withlog/u_ex1.log"), 700}})));
    }

    void cleanupTestCase() { QDir::setCurrent(m_originalDir); }

    void onlyPlainFilesInTheFolder_data()
    {
        QTest::addColumn<int>("prepared");
        QTest::newRow("link to an outside file") << int(Prepared::LinkToFile);
        QTest::newRow("dangling link") << int(Prepared::DanglingLink);
        QTest::newRow("link to a folder") << int(Prepared::LinkToFolder);
        QTest::newRow("link to a file of the remote size") << int(Prepared::LinkToSameSize);
        QTest::newRow("FIFO") << int(Prepared::Fifo);
        QTest::newRow("folder") << int(Prepared::Folder);
    }

    void onlyPlainFilesInTheFolder()
    {
        QFETCH(int, prepared);
        QTemporaryDir cwd;
        QTemporaryDir save;
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim.log"));
        QVERIFY(writeFile(victim, prepared == int(Prepared::LinkToSameSize) ? m_site.files[0].bytes
                                                                            : kPrecious));
        const QByteArray before = readFile(victim);
        const QString row = save.filePath(QStringLiteral("f0.log"));
        switch (Prepared(prepared)) {
        case Prepared::LinkToFile:
        case Prepared::LinkToSameSize: QVERIFY(QFile::link(victim, row)); break;
        case Prepared::DanglingLink:
            QVERIFY(QFile::link(outside.filePath(QStringLiteral("new.log")), row));
            break;
        case Prepared::LinkToFolder: QVERIFY(QFile::link(outside.path(), row)); break;
        case Prepared::Fifo: QCOMPARE(::mkfifo(QFile::encodeName(row).constData(), 0644), 0); break;
        case Prepared::Folder: QVERIFY(QDir(save.path()).mkdir(QStringLiteral("f0.log"))); break;
        }

        m_nginx.clearAccessLog();
        const CollectResult r = runCollect({m_nginx.url(m_site.pagePath), save.path()}, cwd.path(),
                                           20000);
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 1);
        const QString folder = QDir::toNativeSeparators(QDir::cleanPath(save.path()));
        QCOMPARE(logMessages(cwd.filePath(QStringLiteral("Kestrune.log"))),
                 (QStringList{QStringLiteral("○ IISログダウンロード開始。\t"),
                              kNotStorable + folder + QStringLiteral("/f0.log"),
                              QStringLiteral("○ ") + m_site.rowUrls[1],
                              QStringLiteral("○ IISログダウンロード終了。\t")
                                  + m_site.rowUrls[1]}));
        // The row was neither probed nor fetched; nothing outside changed.
        QVERIFY(!m_nginx.accessLog().contains(QStringLiteral("/site/f0.log")));
        QCOMPARE(readFile(victim), before);
        QCOMPARE(QDir(outside.path())
                     .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 QStringList{QStringLiteral("victim.log")});
        QCOMPARE(readFile(save.filePath(QStringLiteral("f1.log"))), m_site.files[1].bytes);
        QCOMPARE(QDir(save.path())
                     .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden
                                | QDir::System),
                 (QStringList{QStringLiteral("f0.log"), QStringLiteral("f1.log")}));
    }

    // --log naming something other than a plain file: no log at all, said
    // on stderr, status 1; the files are still collected, and nothing is
    // made or changed where a link points.
    void runLogThatIsNoPlainFile_data()
    {
        QTest::addColumn<int>("prepared");
        QTest::newRow("link to an outside file") << int(Prepared::LinkToFile);
        QTest::newRow("dangling link") << int(Prepared::DanglingLink);
        QTest::newRow("FIFO") << int(Prepared::Fifo);
        QTest::newRow("folder") << int(Prepared::Folder);
    }

    void runLogThatIsNoPlainFile()
    {
        QFETCH(int, prepared);
        QTemporaryDir cwd;
        QTemporaryDir save;
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim.log"));
        const QString log = save.filePath(QStringLiteral("Kestrune.log"));
        switch (Prepared(prepared)) {
        case Prepared::LinkToFile:
            // Even a run log out there is not written through a link.
            QVERIFY(writeFile(victim, "Kestrune\r\n"));
            QVERIFY(QFile::link(victim, log));
            break;
        case Prepared::DanglingLink: QVERIFY(QFile::link(victim, log)); break;
        case Prepared::Fifo: QCOMPARE(::mkfifo(QFile::encodeName(log).constData(), 0644), 0); break;
        case Prepared::Folder:
            QVERIFY(QDir(save.path()).mkdir(QStringLiteral("Kestrune.log")));
            break;
        default: QFAIL("not a case here");
        }
        const QByteArray before = readFile(victim);
        const CollectResult r = runCollect({"--log", log, m_nginx.url(m_site.pagePath),
                                            save.path()},
                                           cwd.path(), 20000);
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.errLines().contains(
                     QStringLiteral("kestrune-collect: \"%1\" is not a run log, it is left as "
                                    "it is; collecting without a log")
                         .arg(log)),
                 r.err.constData());
        QCOMPARE(readFile(victim), before);
        QCOMPARE(QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 Prepared(prepared) == Prepared::LinkToFile ? QStringList{"victim.log"}
                                                            : QStringList());
        for (const SiteFile &f : m_site.files)
            QCOMPARE(readFile(save.filePath(f.name)), f.bytes);
        QVERIFY(!QFileInfo::exists(cwd.filePath(QStringLiteral("Kestrune.log"))));
    }

    void linkSwappedInDuringTheTransfer()
    {
        // The body comes at 1 MiB/s; once part of it is written (into a file
        // that may have no name yet), the local name becomes a link to an
        // outside file.
        const QByteArray body = logBytes(9, 2 * 1048576);
        QVERIFY(m_nginx.writeFile(QStringLiteral("slow/swap/u_ex261299.log"), body));
        QVERIFY(m_nginx.writeFile(QStringLiteral("slow/swap/index.html"),
                                  listingPage(QStringLiteral("/slow/swap/"), QString(),
                                              {{QStringLiteral("u_ex261299.log"),
                                                QStringLiteral("/slow/swap/u_ex261299.log"),
                                                body.size()}})));
        QTemporaryDir cwd;
        QTemporaryDir save;
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim.log"));
        QVERIFY(writeFile(victim, kPrecious));
        QProcess p;
        QVERIFY(
            startCollect(p, {m_nginx.url(QStringLiteral("/slow/swap/")), save.path()}, cwd.path()));
        QTRY_VERIFY2_WITH_TIMEOUT(filesWrittenPast(p.processId(), 256 * 1024) > 0,
                                  "the body never came", 30000);
        QVERIFY(!QFileInfo::exists(save.filePath(QStringLiteral("u_ex261299.log"))));
        QVERIFY(QFile::link(victim, save.filePath(QStringLiteral("u_ex261299.log"))));
        const CollectResult r = finish(p, 60000);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(readFile(victim), kPrecious);
        QVERIFY(QFileInfo(save.filePath(QStringLiteral("u_ex261299.log"))).isSymLink());
        QCOMPARE(QDir(save.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("u_ex261299.log")});
        QVERIFY(logMessages(cwd.filePath(QStringLiteral("Kestrune.log")))
                    .contains(kNotStorable + QDir::cleanPath(save.path())
                              + QStringLiteral("/u_ex261299.log")));
    }

    void remoteFileNamedLikeTheRunLog()
    {
        // The listing offers a "Kestrune.log"; the run log lives in the save
        // folder (the README's cron line).
        QTemporaryDir save;
        const QString logPath = save.filePath(QStringLiteral("Kestrune.log"));
        const QString url = m_nginx.url(QStringLiteral("/withlog/"));
        for (int run = 1; run <= 2; ++run) {
            const CollectResult r = runCollect({"--log", logPath, url, save.path()}, save.path());
            QCOMPARE(r.exitCode, 1);
            // Every line of the run is in the log; the row was refused.
            QCOMPARE(logMessages(logPath),
                     (QStringList{QStringLiteral("○ IISログダウンロード開始。\t"),
                                  kNotStorable + logPath,
                                  run == 1
                                      ? QStringLiteral("○ ")
                                            + m_nginx.url(QStringLiteral("/withlog/u_ex1.log"))
                                      : QStringLiteral("× ファイルサイズが同じ ")
                                            + m_nginx.url(QStringLiteral("/withlog/u_ex1.log")),
                                  QStringLiteral("○ IISログダウンロード終了。\t")
                                      + m_nginx.url(QStringLiteral("/withlog/u_ex1.log"))}));
        }

        // A file of that name that is no run log (here: the collected copy of
        // the remote one) is never emptied.
        const QByteArray collected = readFile(m_nginx.path(QStringLiteral("withlog/Kestrune.log")));
        QVERIFY(writeFile(logPath, collected));
        const CollectResult r = runCollect({"--log", logPath, url, save.path()}, save.path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.errText().contains(QStringLiteral("is not a run log")), r.err.constData());
        QCOMPARE(readFile(logPath), collected);
    }

    void windowKeepsItsLogFromARemoteNamesake()
    {
        // The first run logs beside the program and collects the remote
        // "Kestrune.log"; the second run's log would be that file (the window
        // logs into the save folder once a run has stored a file there).
        QTemporaryDir exeDir;
        QTemporaryDir save;
        QVERIFY(QDir::setCurrent(exeDir.path()));
        RecordingUi ui;
        frmDownload w;
        QVERIFY(windowwaits::loadWindow(w));
        const DownloadControls c(&w);
        c.txtURL->setText(m_nginx.url(QStringLiteral("/withlog/")));
        QVERIFY(windowwaits::loadListing(w));
        c.txtFolder->setText(save.path());
        QVERIFY(windowwaits::runToEnd(w));
        const QString collected = save.filePath(QStringLiteral("Kestrune.log"));
        const QByteArray remote = readFile(m_nginx.path(QStringLiteral("withlog/Kestrune.log")));
        QCOMPARE(readFile(collected), remote);
        QVERIFY(windowwaits::runToEnd(w));
        QCOMPARE(readFile(collected), remote); // left alone: no run log

        // Without it, the log is made there, and the row stays off it.
        QVERIFY(QFile::remove(collected));
        QVERIFY(windowwaits::runToEnd(w));
        const QStringList messages = logMessages(collected);
        QCOMPARE(messages.size(), 4);
        QCOMPARE(messages[1], kNotStorable + collected);
        QVERIFY(messages[3].startsWith(QStringLiteral("○ IISログダウンロード終了。\t")));
        QVERIFY(ui.messages.isEmpty());
    }

    void aFolderNobodyMayWriteToIsRefused()
    {
        // The folder takes no new file, though f0.log in it may be written:
        // the command refuses the folder before it asks the server anything,
        // and f0.log stays as it is.
        QTemporaryDir cwd;
        QTemporaryDir save;
        const QString f0 = save.filePath(QStringLiteral("f0.log"));
        QVERIFY(writeFile(f0, "an older, shorter copy"));
        QVERIFY(QFile::setPermissions(f0, QFileDevice::Permissions(0x6666)));
        QVERIFY(QFile::setPermissions(save.path(), QFileDevice::Permissions(0x5555)));
        QVERIFY(QFile::setPermissions(cwd.path(), QFileDevice::Permissions(0x7777)));
        const QFileInfo before(f0);
        const transfer::LocalEntry beforeEntry = transfer::InspectLocalPath(f0);

        m_nginx.clearAccessLog();
        QProcess p;
        prepare(p, {m_nginx.url(m_site.pagePath), save.path()}, cwd.path());
        if (!runAsNobodyIfRoot(p))
            QSKIP("setpriv (util-linux) is needed to run as nobody");
        p.start();
        QVERIFY(p.waitForStarted(30000));
        const CollectResult r = finish(p, 60000);
        QFile::setPermissions(save.path(), QFileDevice::Permissions(0x7777));
        QVERIFY2(r.exitCode == 2, r.err.constData());
        QCOMPARE(r.errLines(),
                 QStringList{
                     QStringLiteral("kestrune-collect: cannot write into the folder \"%1\": "
                                    "Permission denied")
                         .arg(save.path())});
        QCOMPARE(m_nginx.requestLines(), QStringList());
        QCOMPARE(readFile(f0), QByteArray("an older, shorter copy"));
        const QFileInfo after(f0);
        QCOMPARE(after.ownerId(), before.ownerId());
        QCOMPARE(after.permissions(), before.permissions());
        QVERIFY(transfer::InspectLocalPath(f0).identity
                == beforeEntry.identity); // the same file, untouched
        QVERIFY(!QFile::exists(cwd.filePath(QStringLiteral("Kestrune.log"))));
        QCOMPARE(QDir(save.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("f0.log")});
    }

    void noPasswordInAnythingWritten_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("right password") << "pw-9x7" << 0;
        QTest::newRow("wrong password") << "pw-wrong1" << 2;
    }

    void noPasswordInAnythingWritten()
    {
        QFETCH(QString, password);
        QFETCH(int, exitCode);
        QVERIFY(m_nginx.writeFile(QStringLiteral("private/u_ex2.log"), logBytes(22, 900)));
        QVERIFY(m_nginx.writeFile(QStringLiteral("private/index.html"),
                                  listingPage(QStringLiteral("/private/"), QString(),
                                              {{QStringLiteral("u_ex2.log"),
                                                QStringLiteral("u_ex2.log"), 900}})));
        QTemporaryDir cwd;
        QTemporaryDir save;
        const QString url =
            QStringLiteral("http://ops:%1@127.0.0.1:%2/private/").arg(password).arg(m_nginx.port());
        const CollectResult r = runCollect({url, save.path()}, cwd.path());
        QVERIFY2(r.exitCode == exitCode, r.err.constData());
        const QByteArray log = readFile(cwd.filePath(QStringLiteral("Kestrune.log")));
        for (const QByteArray &written : {log, r.err, r.out})
            QVERIFY2(!written.contains(password.toUtf8()), written.constData());
        if (exitCode == 0) {
            QCOMPARE(readFile(save.filePath(QStringLiteral("u_ex2.log"))), logBytes(22, 900));
        } else {
            // The address is written with the password hidden, the user kept.
            const QString hidden =
                QStringLiteral("http://ops:***@127.0.0.1:%1/private/").arg(m_nginx.port());
            QVERIFY2(r.errText().contains(hidden), r.err.constData());
            QVERIFY(logMessages(cwd.filePath(QStringLiteral("Kestrune.log")))
                        .contains(QStringLiteral("× ページを表示できません。\t") + hidden));
        }
    }

    void hidePasswords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user and password") << "○ http://ops:s3:cr@t@host:81/logs/a.log"
                                           << "○ http://ops:***@host:81/logs/a.log";
        QTest::newRow("two addresses") << "https://a:b@x/ and ftp://c:d@y"
                                       << "https://a:***@x/ and ftp://c:***@y";
        QTest::newRow("user only") << "http://ops@host/"
                                   << "http://ops@host/";
        QTest::newRow("@ in the path") << "http://host/a:b@c"
                                       << "http://host/a:b@c";
        QTest::newRow("@ in the query") << "http://host?u=a:b@c"
                                        << "http://host?u=a:b@c";
        QTest::newRow("@ in the user") << "http://a@b:pw@host/"
                                       << "http://a@b:***@host/";
    }

    void hidePasswords()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(transfer::HidePasswords(text), shown);
    }
};

QTEST_MAIN(TestE2eSaveFolder)
#include "tst_e2e_savefolder.moc"
