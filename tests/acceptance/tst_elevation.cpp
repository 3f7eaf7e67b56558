/*
 * Runs an assembled installer, and the maintenance tool it leaves, as an unprivileged user against
 * a target only root may write to, then checks the installed tree and what each run left behind.
 * The set-up creates one work folder, one user and one sudo rule, and the helpers derive their
 * paths and ids from these. The single test function installs, updates and uninstalls in that
 * order, since each run starts from the state the one before it left. A manifest of the home is
 * taken just before each run and compared afterwards. The test process itself must be root.
 */
#include "vnxtest.h"

#include "support/installerassembler.h"
#include "support/repositorywriter.h"
#include "support/sandbox.h"
#include "testfiles.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

using VnxTest::Manifest;
using VnxTest::ProgramResult;
namespace Sample = VnxTest::Sample;

// A user without rights installs, updates and uninstalls in a folder only
// root may write to, elevating with sudo as the program chooses it: a user
// and a sudo rule of the test's own, which allows this user exactly the
// installer and the maintenance tool.
class tst_Elevation : public QObject
{
    Q_OBJECT

    QString m_user;
    // Both ids stay 0 until initTestCase reads the passwd entry. runAsUser hands them to setpriv,
    // so a run before that would still be root's.
    uint m_uid = 0;
    uint m_gid = 0;
    QString m_rule; // the sudoers drop-in
    // Created late, once the skip checks have passed, and null after a skip. work() and the paths
    // built on it dereference it unchecked.
    std::unique_ptr<QTemporaryDir> m_work;

    QString work() const { return m_work->path(); }
    QString home() const { return work() + QLatin1String("/home"); }
    // The parent folder, system, stays root's because initTestCase leaves it out of its chown
    // calls.
    QString target() const { return work() + QLatin1String("/system/Demo"); }
    QString tool() const { return target() + QLatin1String("/sampletool"); }
    QString runtime() const { return work() + QLatin1String("/runtime"); }

    // The first element is the program, the rest its arguments, so command must not be empty.
    // Callers take 0 as success.
    static int run(const QStringList &command, QByteArray *output = nullptr)
    {
        QByteArray ignored;
        return VnxTest::run(command.first(), command.mid(1), output ? output : &ignored);
    }

    // The sample, both components needing administrator rights.
    static VnxTest::TestRepository repository(const QString &version, const QByteArray &text)
    {
        VnxTest::TestRepository repository = Sample::repository(version, text);
        // Iterates by reference, so that the values land in the repository that is returned.
        for (VnxTest::TestPackage &package : repository.packages)
            package.values.insert(QStringLiteral("RequiresAdminRights"), QStringLiteral("true"));
        return repository;
    }

    // Runs program as the user, in a login-like environment of the user's own.
    ProgramResult runAsUser(const QString &program, const QStringList &arguments)
    {
        // Starts out empty, so root's own HOME, display and session variables are not in it.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
        environment.insert(QStringLiteral("HOME"), home());
        environment.insert(QStringLiteral("USER"), m_user);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QLatin1String("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home() + QLatin1String("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QLatin1String("/.cache"));
        // cleanEnd lists this folder afterwards to find what the elevation left.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        environment.insert(QStringLiteral("TMPDIR"), work() + QLatin1String("/tmp"));
        environment.insert(QStringLiteral("VNX_REGISTRY_ROOT"), work() + QLatin1String("/registry"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // For uid and gid 1001 this gives setpriv --reuid=1001 --regid=1001 --clear-groups
        // program. Without the last option root's supplementary groups would have to be dealt with
        // otherwise: setpriv refuses to change the gid without a choice about them.
        const QStringList command { QStringLiteral("--reuid=%1").arg(m_uid),
            QStringLiteral("--regid=%1").arg(m_gid), QStringLiteral("--clear-groups"), program };
        // Well within the test function's own limit, for all three runs.
        return VnxTest::runProgram(QStringLiteral("setpriv"), command + arguments, 80000,
            environment, work());
    }

    // Empty when the run ended with 0, nothing of the elevation is left,
    // and the home holds what it held but for the sealing key; else what is wrong.
    QString cleanEnd(const ProgramResult &result, const Manifest &homeBefore)
    {
        if (result.exitCode != 0) {
            return QStringLiteral("exit code %1: %2").arg(result.exitCode)
                .arg(QString::fromUtf8(result.err.right(1500)));
        }
        // A run can log a critical message and still exit with 0, so the exit code alone does not
        // settle it.
        if (result.err.contains("Critical: "))
            return QStringLiteral("a critical line: ") + QString::fromUtf8(result.err.right(1500));
        // The server ends when its client tells it to; give it a moment.
        for (int i = 0; i < 100 && !servers().isEmpty(); ++i)
            QTest::qWait(100);
        if (!servers().isEmpty())
            return QStringLiteral("servers left: ") + servers().join(QLatin1String(", "));
        const QStringList left = QDir(runtime()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        if (!left.isEmpty())
            return QStringLiteral("socket folders left: ") + left.join(QLatin1String(", "));
        QStringList changed;
        // Paths are relative to the home. Both the folder and the key in it are exempt, since
        // creating the key adds two entries; .config itself was made by initTestCase. Any other
        // path, say .cache/x, is reported.
        for (const QString &path : VnxTest::manifestChanges(homeBefore, VnxTest::manifest(home()))) {
            if (path != QLatin1String(".config/vnx") && path != QLatin1String(".config/vnx/protection.key"))
                changed.append(path);
        }
        if (!changed.isEmpty())
            return QStringLiteral("the home changed: ") + changed.join(QLatin1String(", "));
        return QString();
    }

    // Processes that serve this test's runs.
    QStringList servers() const
    {
        QStringList found;
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString &pid : pids) {
            // The arguments in cmdline are separated by NUL bytes, which QByteArray::contains
            // searches across. Asking for the work path too keeps servers of other runs out of the
            // list.
            const QByteArray line = VnxTest::fileContents(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (line.contains("--startserver") && line.contains(QFile::encodeName(work())))
                found.append(pid);
        }
        return found;
    }

    // Empty when every installed file is root's and holds what the repository gave.
    QString installedAsRoot(const QByteArray &exampleText) const
    {
        // Keys are relative to the target. The readme also proves the overwrite, since
        // installUpdateUninstall plants a different text at that path before the install.
        const QMap<QString, QByteArray> expected {
            { QStringLiteral("bin/hello"), QByteArray("#!/bin/sh\necho hello\n") },
            { QStringLiteral("share/readme.txt"), QByteArray("The application.\n") },
            { QStringLiteral("examples/first.txt"), exampleText } };
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const QString path = target() + QLatin1Char('/') + it.key();
            if (VnxTest::fileContents(path) != it.value())
                return path + QLatin1String(" differs");
        }
        // Hidden and System bring in dot files and broken links, which a plain listing would pass
        // over. The walk covers what lies below the target, not the target folder itself.
        QDirIterator all(target(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (all.hasNext()) {
            const QString path = all.next();
            if (all.fileInfo().ownerId() != 0 || all.fileInfo().groupId() != 0)
                return path + QLatin1String(" is not root's");
            // Looks at the whole path, so a file inside a backup folder is caught as well.
            if (path.contains(QLatin1String(".tmpUpdate")))
                return path + QLatin1String(" is a backup left behind");
        }
        return QString();
    }

private slots:
    // The skips come before m_work, m_user and m_rule are set, so that cleanupTestCase finds
    // nothing to undo after a skip.
    void initTestCase()
    {
        VNXTEST_REQUIRE_PROGRAM(VNX_PROGRAM);
        if (::geteuid() != 0)
            QSKIP("makes a user of its own and a sudo rule: needs root");
        for (const QString &program : { QStringLiteral("sudo"), QStringLiteral("useradd"),
                 QStringLiteral("userdel"), QStringLiteral("visudo"), QStringLiteral("setpriv") }) {
            // These tools often live in /usr/sbin, which a PATH may leave out.
            if (!VnxTest::haveProgram(program) && !QFileInfo::exists(QLatin1String("/usr/sbin/") + program))
                QSKIP(qPrintable(program + QLatin1String(" is needed (packages sudo, passwd, util-linux)")));
        }
        if (!QFileInfo(QStringLiteral("/etc/sudoers.d")).isDir())
            QSKIP("sudo reads no /etc/sudoers.d here");

        // Reachable by the user: the folders above the work folder are.
        m_work.reset(new QTemporaryDir(QStringLiteral("/tmp/vnx-elevation-XXXXXX")));
        QVERIFY(m_work->isValid());
        // QTemporaryDir creates its folder for the owner alone. Mode 0755 lets the user pass
        // through and read, while adding or replacing entries, such as the installer the sudo rule
        // names, stays with root.
        QVERIFY(QFile::setPermissions(work(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));

        // What a run of this test that was killed left: its rule and user.
        const QStringList rules = QDir(QStringLiteral("/etc/sudoers.d"))
            .entryList({ QStringLiteral("vnxel*") }, QDir::Files);
        for (const QString &stale : rules) {
            // Rule file and user share one name, so the file name finds the user. If that user's
            // home still exists, the run may be going on and both are kept. If the home is gone,
            // both are removed; if there is no such user, just the rule is.
            const struct passwd *owner = ::getpwnam(stale.toLocal8Bit().constData());
            if (owner && QFileInfo::exists(QFile::decodeName(owner->pw_dir)))
                continue;
            QFile::remove(QStringLiteral("/etc/sudoers.d/") + stale);
            if (owner)
                run({ QStringLiteral("userdel"), stale });
        }

        // The upper bound is excluded, so the number has six digits, from 100000 to 999998.
        m_user = QStringLiteral("vnxel%1").arg(QRandomGenerator::global()->bounded(100000, 999999));
        QByteArray output;
        // The home is only recorded here and created below. The user group gives the user a gid of
        // its own, and the nologin shell is no hindrance because setpriv starts the program
        // directly.
        QVERIFY2(run({ QStringLiteral("useradd"), QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"),
                     home(), QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                     QStringLiteral("--user-group"), m_user }, &output) == 0,
            output.constData());
        const struct passwd *entry = ::getpwnam(m_user.toLocal8Bit().constData());
        QVERIFY(entry);
        // getpwnam returns static storage that a later call may overwrite, so the ids are copied
        // at once.
        m_uid = entry->pw_uid;
        m_gid = entry->pw_gid;

        // The user's own folders; the registry and the temporary folder lie
        // outside the home, so that the home shows what the runs left there.
        for (const QString &folder : { home() + QLatin1String("/.config"), home() + QLatin1String("/.local/share"),
                 home() + QLatin1String("/.cache"), work() + QLatin1String("/tmp"), runtime(),
                 work() + QLatin1String("/registry") }) {
            QVERIFY(QDir().mkpath(folder));
        }
        // Owner-only access is what the XDG base directory specification asks of a runtime folder.
        QVERIFY(QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The folders were made by root, so they are handed over once they all exist; -R takes in
        // the subfolders of the home.
        for (const QString &folder : { home(), work() + QLatin1String("/tmp"), runtime(),
                 work() + QLatin1String("/registry") }) {
            QVERIFY(run({ QStringLiteral("chown"), QStringLiteral("-R"),
                        QStringLiteral("%1:%2").arg(m_uid).arg(m_gid), folder }) == 0);
        }
        // Only root may write where the product goes.
        QVERIFY(QDir().mkpath(work() + QLatin1String("/system")));

        // Set before the file exists, so that cleanupTestCase removes the rule whichever later
        // step fails. sudo skips drop-ins with a dot in their name; this name has none.
        m_rule = QStringLiteral("/etc/sudoers.d/") + m_user;
        const QString installer = work() + QLatin1String("/installer");
        // Gives a line such as "vnxel123456 ALL=(root) NOPASSWD: /tmp/.../installer,
        // /tmp/.../system/Demo/sampletool". No arguments are listed, so sudo accepts any. The tool
        // need not exist yet.
        const QByteArray rule = m_user.toUtf8() + " ALL=(root) NOPASSWD: " + QFile::encodeName(installer)
            + ", " + QFile::encodeName(tool()) + "\n";
        const QString draft = work() + QLatin1String("/rule");
        QVERIFY(VnxTest::writeTestFile(draft, rule));
        // Checked as a draft first, since a malformed drop-in can disturb sudo for the whole
        // machine.
        QVERIFY2(run({ QStringLiteral("visudo"), QStringLiteral("-cf"), draft }, &output) == 0, output.constData());
        // Mode 0440 is set before the move, so the rule takes effect with its final permissions.
        QVERIFY(QFile::setPermissions(draft, QFile::ReadOwner | QFile::ReadGroup));
        QVERIFY(QFile::rename(draft, m_rule));
    }

    void cleanupTestCase()
    {
        // Removal comes before the check at the end, because a failing QVERIFY returns at once.
        if (!m_rule.isEmpty())
            QFile::remove(m_rule);
        if (!m_user.isEmpty())
            run({ QStringLiteral("userdel"), m_user });
        if (m_work)
            QVERIFY(servers().isEmpty());
    }

    void installUpdateUninstall()
    {
        const QString repositoryPath = work() + QLatin1String("/repository");
        QCOMPARE(VnxTest::writeRepository(repositoryPath,
                     repository(QStringLiteral("1.0.0"), "An example.\n")), QString());
        // Must be the very path initTestCase wrote into the sudo rule, or sudo would not allow it.
        const QString installer = work() + QLatin1String("/installer");
        // A file of an earlier product in the target is replaced; its backup
        // goes once the run is done.
        QVERIFY(VnxTest::writeTestFile(target() + QLatin1String("/share/readme.txt"), "earlier\n"));
        VnxTest::InstallerDescription description;
        description.configFiles.insert(QStringLiteral("config.xml"),
            Sample::configXml(target(), QUrl::fromLocalFile(repositoryPath).toString()));
        // The planted file makes the target exist already, which raises the overwrite question.
        // The Yes is set right after the general rejection so that this one box is accepted.
        description.configFiles.insert(QStringLiteral("controlscript.qs"),
            Sample::installScript().replace("installer.autoRejectMessageBoxes();",
                "installer.autoRejectMessageBoxes();"
                " installer.setMessageBoxAutomaticAnswer(\"OverwriteTargetDirectory\", QMessageBox.Yes);"));
        QCOMPARE(VnxTest::assembleInstaller(QStringLiteral(VNX_PROGRAM), installer, description), QString());
        Manifest homeBefore = VnxTest::manifest(home());
        ProgramResult result = runAsUser(installer, {});
        // cleanEnd goes first because it also waits for the server to end before the tree is
        // inspected.
        QCOMPARE(cleanEnd(result, homeBefore), QString());
        QCOMPARE(installedAsRoot("An example.\n"), QString());
        QVERIFY(QFileInfo(tool()).isExecutable());

        // The new version takes the same path, since the update run is given no other repository
        // address.
        QVERIFY(QDir(repositoryPath).removeRecursively());
        QCOMPARE(VnxTest::writeRepository(repositoryPath,
                     repository(QStringLiteral("1.1.0"), "A newer example.\n")), QString());
        homeBefore = VnxTest::manifest(home());
        result = runAsUser(tool(), { QStringLiteral("--silentUpdate") });
        QCOMPARE(cleanEnd(result, homeBefore), QString());
        QCOMPARE(installedAsRoot("A newer example.\n"), QString());

        const QString script = work() + QLatin1String("/uninstall.qs");
        QVERIFY(VnxTest::writeTestFile(script, Sample::uninstallScript()));
        homeBefore = VnxTest::manifest(home());
        result = runAsUser(tool(), { QStringLiteral("--script"), script });
        QCOMPARE(cleanEnd(result, homeBefore), QString());
        // The tool removes itself once it has ended. The target was there
        // before, so it stays, with no more than the earlier runs' log.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(tool()), 30000);
        // The share folder was there before the install, made when the earlier readme was planted.
        // That readme is not expected back: share/readme.txt would be an entry of its own and fail
        // the check.
        QStringList left = VnxTest::manifest(target()).keys();
        left.removeAll(QStringLiteral("InstallationLog.txt"));
        left.removeAll(QStringLiteral("share"));
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1String(", "))));
    }
};

VNX_TEST_MAIN_CORE(tst_Elevation)
#include "tst_elevation.moc"
