/*
 * Exercises path and URL conversion, temporary names, removal of files and trees, settings
 * permissions and size texts. Cases that need files build them in a QTemporaryDir, and links
 * pointing out of a tree show whether a removal strays beyond it. Changes to the working directory
 * or the message handler last only for a scope and are undone on the way out. Refused removals run
 * in a helper process, because root would not be stopped by file permissions.
 */
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>

#include <cstdlib>
#include <unistd.h>

using namespace Varnix;

namespace {

// Creates missing parent folders first, so tests can name deep paths directly. A failed open marks
// the test as failed but returns only from this helper, not from the calling test. The data
// reaches the disk when the local QFile closes on return.
void writeFile(const QString &path, const QByteArray &data = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write(data);
}

// Collects warning and critical messages while it lives.
class MessageCollector
{
public:
    // A message handler is a plain function without an object, so the list is static and shared.
    // It is emptied before the handler goes in, and two collectors must not overlap.
    MessageCollector() { s_messages.clear(); m_previous = qInstallMessageHandler(handler); }
    ~MessageCollector() { qInstallMessageHandler(m_previous); }
    QStringList messages() const { return s_messages; }

private:
    // Other message types are dropped, not passed to the previous handler, so debug output
    // disappears while a collector lives.
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtWarningMsg || type == QtCriticalMsg)
            s_messages.append(message);
    }
    static QStringList s_messages;
    QtMessageHandler m_previous;
};
QStringList MessageCollector::s_messages;

} // namespace

class tst_FileUtils : public QObject
{
    Q_OBJECT

private slots:
    void urls_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("path");
        QTest::newRow("no-scheme") << QUrl(QStringLiteral("/opt/app/x.7z")) << true << "/opt/app/x.7z";
        QTest::newRow("upper-case-file") << QUrl(QStringLiteral("FILE:///opt/app/x.7z")) << true << "/opt/app/x.7z";
        QTest::newRow("http") << QUrl(QStringLiteral("http://example.test/r/x.7z")) << false
                              << "http://example.test/r/x.7z";
        // A resource URL is not local, yet it still converts to the colon form that Qt file
        // classes open.
        QTest::newRow("resource") << QUrl(QStringLiteral("resource:/config.xml")) << false << ":/config.xml";
    }
    void urls()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, local);
        QFETCH(QString, path);
        QCOMPARE(isLocalFileUrl(url), local);
        QCOMPARE(localPathFromUrl(url), path);
    }

    void pathForms_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("lower-drive-letter") << "c:/sub" << "C:/sub";
        // The letter is raised for the existing c:/sub but not here, where the folder is absent.
        QTest::newRow("missing-path-unchanged") << "c:/missing" << "c:/missing";
        QTest::newRow("empty") << "" << "";
        // The bare name exists in the test folder and still comes back unchanged.
        QTest::newRow("plain-existing") << "c:" << "c:";
    }
    void pathForms()
    {
        QFETCH(QString, path);
        QFETCH(QString, normalized);
        // A folder literally named "c:" stands in for a drive.
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("c:/sub")));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        // The relative test paths resolve against the working directory. This guard is declared
        // after dir, so the process leaves the folder before it is deleted.
        const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
        QCOMPARE(normalizedPathName(path), normalized);
        QCOMPARE(shortPathName(path), path);
        QCOMPARE(longPathName(path), path);
    }

    void temporaryFileName()
    {
        QTemporaryDir dir;
        const QString templ = dir.filePath(QStringLiteral("app"));
        // The template is escaped because a path can hold characters that mean something in an
        // expression, such as dots.
        const QRegularExpression form(QLatin1Char('^') + QRegularExpression::escape(templ)
            + QLatin1String("\\.tmp\\.[a-zA-Z0-9]{5}\\.1$"));

        // The shared generator of the C library must not be reseeded.
        std::srand(42);
        // This is the first number after seed 42. The generator is seeded again, and the draw
        // after the call must give the same number; a helper that used rand or srand would shift
        // the sequence.
        const int expected = std::rand();
        std::srand(42);
        const QString name = makeTemporaryFileName(templ);
        QCOMPARE(std::rand(), expected);

        QVERIFY2(form.match(name).hasMatch(), qPrintable(name));
        QVERIFY2(!QFileInfo::exists(name), "the probe file must be removed again");
        // An empty folder also rules out leftovers under some other name.
        QVERIFY(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

        const QString defaultPlace = makeTemporaryFileName();
        QVERIFY2(defaultPlace.startsWith(QDir::tempPath() + QLatin1Char('/')), qPrintable(defaultPlace));
        QVERIFY(!QFileInfo::exists(defaultPlace));

        // Both files stay open together, so the second call meets the first one's file on disk and
        // has to settle on another name.
        QFile first;
        QFile second;
        openTemporaryFile(first, templ);
        openTemporaryFile(second, templ);
        QVERIFY(first.isOpen() && second.isOpen());
        QVERIFY(first.fileName() != second.fileName());
        QVERIFY2(form.match(first.fileName()).hasMatch(), qPrintable(first.fileName()));
        QCOMPARE(first.write("data"), qint64(4));
    }

    void temporaryFileNameFailure()
    {
        QTemporaryDir dir;
        const QString templ = dir.filePath(QStringLiteral("missing/app"));
        try {
            makeTemporaryFileName(templ);
            QFAIL("no error thrown");
        } catch (const Error &error) {
            QVERIFY2(error.message().startsWith(
                         QStringLiteral("Could not open temporary file for template %1: ").arg(templ)),
                qPrintable(error.message()));
        }
        QFile file;
        QVERIFY_EXCEPTION_THROWN(openTemporaryFile(file, templ), Error);
    }

    void removeFilesKeepsSubdirectoriesAndLinkTargets()
    {
        QTemporaryDir dir;
        const QString tree = dir.filePath(QStringLiteral("tree"));
        const QString outside = dir.filePath(QStringLiteral("outside.txt"));
        writeFile(outside);
        writeFile(tree + QLatin1String("/a.txt"));
        writeFile(tree + QLatin1String("/.hidden"));
        writeFile(tree + QLatin1String("/sub/kept.txt"));
        QVERIFY(QFile::link(outside, tree + QLatin1String("/link")));
        // QFile::exists is false for a link whose target is missing, so a removal that asked it
        // first would leave this entry behind.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), tree + QLatin1String("/dangling")));

        removeFilesInDirectory(tree);

        // Hidden and System are in the filter so that a surviving .hidden or dangling link would
        // be listed; QDir leaves out broken links without System.
        QCOMPARE(QDir(tree).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("sub") });
        QVERIFY(QFileInfo::exists(tree + QLatin1String("/sub/kept.txt")));
        QVERIFY(QFileInfo::exists(outside));

        writeFile(tree + QLatin1String("/Thumbs.db"));
        removeSystemThumbnailFile(tree);
        QVERIFY(!QFileInfo::exists(tree + QLatin1String("/Thumbs.db")));
        removeSystemThumbnailFile(tree); // nothing there: no error
    }

    void removeTree_data()
    {
        QTest::addColumn<bool>("inThread");
        QTest::newRow("calling-thread") << false;
        QTest::newRow("own-thread") << true;
    }
    void removeTree()
    {
        QFETCH(bool, inThread);
        QTemporaryDir dir;
        const QString tree = dir.filePath(QStringLiteral("tree"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        writeFile(outside + QLatin1String("/precious.txt"));
        writeFile(tree + QLatin1String("/a/b/c/deep.txt"));
        writeFile(tree + QLatin1String("/.hiddendir/.hidden/file"));
        writeFile(tree + QLatin1String("/readonly.txt"));
        // On Unix, deleting a file needs write access to its folder, not to the file, so this one
        // must go as well.
        QVERIFY(QFile::setPermissions(tree + QLatin1String("/readonly.txt"), QFile::ReadOwner));
        // The removal has to delete this link itself; descending through it would reach
        // precious.txt.
        QVERIFY(QFile::link(outside, tree + QLatin1String("/a/dirlink")));
        QVERIFY(QFile::link(outside + QLatin1String("/precious.txt"), tree + QLatin1String("/filelink")));

        if (inThread) {
            bool eventHandled = false;
            // The queued call can run only if this thread handles events before
            // removeDirectoryInThread returns, so a plain blocking wait would leave the flag
            // false.
            QMetaObject::invokeMethod(this, [&] { eventHandled = true; }, Qt::QueuedConnection);
            removeDirectoryInThread(tree);
            QVERIFY2(eventHandled, "the caller's events must be processed while it waits");
        } else {
            removeDirectoryTree(tree);
        }
        QVERIFY(!QFileInfo::exists(tree));
        QVERIFY2(QFileInfo::exists(outside + QLatin1String("/precious.txt")),
            "a link inside the tree must not lead the removal outside it");
    }

    void removeTreeNamedByLink()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target"));
        const QString link = dir.filePath(QStringLiteral("link"));
        writeFile(target + QLatin1String("/precious.txt"));
        QVERIFY(QFile::link(target, link));
        removeDirectoryTree(link);
        // isSymLink looks at the link itself, while exists would follow it to the target.
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo::exists(target + QLatin1String("/precious.txt")));
    }

    void removeTreeNothingToDo()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("kept.txt")));
        const QString previous = QDir::currentPath();
        // With kept.txt in the working directory, an empty path resolved to the current folder
        // would delete it and be noticed below.
        QVERIFY(QDir::setCurrent(dir.path()));
        const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
        removeDirectoryTree(QString()); // must not mean the working directory
        removeDirectoryTree(dir.filePath(QStringLiteral("missing")));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("kept.txt"))));
    }

    void removeTreeFailures_data()
    {
        // The mode is text because it travels to the helper program as a command line argument.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("ignoreErrors");
        QTest::newRow("tree-throws") << "tree" << false;
        QTest::newRow("tree-ignores") << "tree" << true;
        QTest::newRow("thread-throws") << "thread" << false;
        QTest::newRow("thread-ignores") << "thread" << true;
    }
    void removeTreeFailures()
    {
        QFETCH(QString, mode);
        QFETCH(bool, ignoreErrors);
        const bool root = ::geteuid() == 0;
        if (root && !VnxTest::haveProgram(QStringLiteral("setpriv")))
            QSKIP("running as root and setpriv is missing, so no removal can be refused");

        // tree/ is writable by anyone; tree/locked/ by nobody but its owner,
        // and the removal runs as someone else (or, as owner, read-only).
        QTemporaryDir dir;
        // QTemporaryDir gives access to its owner alone. Execute permission for the others lets
        // the second user pass through to tree without listing these folders.
        QVERIFY(QFile::setPermissions(VnxTest::sandboxRoot(), QFile::ReadOwner | QFile::WriteOwner
            | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner
            | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
        const QString tree = dir.filePath(QStringLiteral("tree"));
        const QString locked = tree + QLatin1String("/locked");
        const QString lockedFile = locked + QLatin1String("/f.txt");
        writeFile(lockedFile);
        QVERIFY(QFile::setPermissions(tree, QFileDevice::Permissions(0x7777)));
        // Removing an entry needs write permission on the folder holding it. Without that here,
        // f.txt cannot be deleted, and locked then stays because it is not empty.
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        // Runs before dir is destroyed; otherwise an owner who is not root could not clean up the
        // locked folder.
        const auto unlock = qScopeGuard([&] {
            QFile::setPermissions(locked, QFileDevice::Permissions(0x7777));
        });

        QString program = VnxTest::helperPath(QStringLiteral("removetree"));
        QStringList arguments { tree, ignoreErrors ? QStringLiteral("1") : QStringLiteral("0"), mode };
        if (root) {
            // The helper and its arguments become the tail of the setpriv command line. The copy
            // is taken from program before that variable is replaced.
            arguments = QStringList { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups"), VnxTest::copyForAnyUser(program) } + arguments;
            program = QStringLiteral("setpriv");
        }
        QByteArray output;
        // The exit code is 0 in the throwing rows too; the outcome is read from the printed text.
        QCOMPARE(VnxTest::run(program, arguments, &output), 0);
        const QString text = QString::fromLocal8Bit(output);
        const QString fileMessage = QStringLiteral("Could not remove file %1: ").arg(lockedFile);
        if (ignoreErrors) {
            // With errors ignored the removal carries on upwards: f.txt fails, so locked is not
            // empty and fails, and so does tree. Each of the three leaves its own message.
            QVERIFY2(text.contains(QLatin1String("OK\n")), qPrintable(text));
            QVERIFY2(text.contains(fileMessage), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("Could not remove folder %1: ").arg(locked)), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("Could not remove folder %1: ").arg(tree)), qPrintable(text));
        } else {
            // When errors throw, the first failure ends the removal, so no folder is tried after
            // f.txt.
            QVERIFY2(text.contains(QLatin1String("ERROR: ") + fileMessage), qPrintable(text));
            QVERIFY2(!text.contains(QLatin1String("Could not remove folder")), qPrintable(text));
        }
        QVERIFY(QFileInfo::exists(lockedFile));
    }

    void tempDirDeleter()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a"));
        const QString b = dir.filePath(QStringLiteral("b"));
        const QString unknown = dir.filePath(QStringLiteral("unknown"));
        writeFile(a + QLatin1String("/x"));
        writeFile(b + QLatin1String("/y"));
        writeFile(unknown + QLatin1String("/z"));
        {
            TempDirDeleter deleter(QStringList { a, b });
            // A path the deleter was not given is left alone. Path a goes at once and leaves the
            // list, while b waits for the destructor.
            deleter.releaseAndDelete(unknown);
            QVERIFY(QFileInfo::exists(unknown));
            deleter.releaseAndDelete(a);
            QVERIFY(!QFileInfo::exists(a));
            QVERIFY(QFileInfo::exists(b));
            QCOMPARE(deleter.paths(), QStringList { b });
        }
        QVERIFY(!QFileInfo::exists(b));

        MessageCollector collector;
        {
            // Both folders are gone already, so the destructor finds nothing to delete and must
            // not warn about it.
            TempDirDeleter gone(QStringList { a, b });
        }
        QCOMPARE(collector.messages(), QStringList());
    }

    void permissionSettings_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<QString>("use"); // read, write, or write and sync before the end
        const int ownerRw = int(QFile::ReadOwner | QFile::WriteOwner);
        const int widened = ownerRw | int(QFile::ReadGroup | QFile::ReadOther);
        const QString read = QStringLiteral("read");
        const QString write = QStringLiteral("write");
        const QString writeSync = QStringLiteral("write-sync");
        QTest::newRow("private-file-widened") << true << false << ownerRw << widened << write;
        // Most writers sync themselves before the object goes.
        QTest::newRow("private-file-synced-widened") << true << false << ownerRw << widened << writeSync;
        // The 0 in the before column is not applied, since there is no file yet to set it on.
        QTest::newRow("new-file-synced-widened") << false << false << 0 << widened << writeSync;
        QTest::newRow("new-file-widened") << false << false << 0 << widened << write;
        QTest::newRow("credentials-narrowed") << true << true << widened << ownerRw << write;
        QTest::newRow("credentials-synced-narrowed") << true << true << widened << ownerRw << writeSync;
        QTest::newRow("new-credentials-private") << false << true << 0 << ownerRw << write;
        // Reading a private file must not open it to others.
        QTest::newRow("private-file-only-read") << true << false << ownerRw << ownerRw << read;
    }
    void permissionSettings()
    {
        QFETCH(bool, exists);
        QFETCH(bool, credentials);
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(QString, use);
        const bool write = use != QLatin1String("read");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        if (exists) {
            writeFile(path, "[General]\nold=1\n");
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(before)));
        }
        {
            // The inner scope matters: QSettings may write pending values only in its destructor,
            // so content and permissions are checked after it.
            PermissionSettings settings(path, QSettings::IniFormat);
            settings.setHoldsCredentials(credentials);
            if (write) {
                settings.setValue(QStringLiteral("key"), QStringLiteral("value"));
                // Once synced, the destructor has no pending value left to write, yet the final
                // permissions must be the same as without the sync.
                if (use == QLatin1String("write-sync"))
                    settings.sync();
            } else
                QCOMPARE(settings.value(QStringLiteral("old")).toInt(), 1);
        }
        // Execute bits are left out, and so are Qt's separate bits for the current user, which
        // permissions() also reports and the expected values do not contain.
        const int mask = int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
            | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther);
        QCOMPARE(int(QFile::permissions(path)) & mask, after);
        QCOMPARE(QSettings(path, QSettings::IniFormat).value(QStringLiteral("key")).toString(),
            write ? QStringLiteral("value") : QString());
    }

    void byteSize_data()
    {
        QTest::addColumn<quint64>("size");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << 2 << "0.00 bytes";
        // This is the last value below the first unit step. One more byte gives 1024 / 1024 and
        // the text 1.00 KiB.
        QTest::newRow("below-kib") << quint64(1023) << 2 << "1023.00 bytes";
        QTest::newRow("one-kib") << quint64(1024) << 2 << "1.00 KiB";
        QTest::newRow("one-and-a-half-kib") << quint64(1536) << 1 << "1.5 KiB";
        QTest::newRow("one-mib") << quint64(1048576) << 2 << "1.00 MiB";
        // The value is 2^64 - 1, and divided by 2^60 it lies just under 16, which rounds to 16
        // with no decimals.
        QTest::newRow("max") << std::numeric_limits<quint64>::max() << 0 << "16 EiB";
    }
    void byteSize()
    {
        QFETCH(quint64, size);
        QFETCH(int, precision);
        QFETCH(QString, text);
        QCOMPARE(formatByteSize(size, precision), text);
    }
};

VNX_TEST_MAIN_CORE(tst_FileUtils)
#include "tst_fileutils.moc"
