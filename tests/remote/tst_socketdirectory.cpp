/*
 * Checks the life of a private folder that holds one local socket: how it is created, and what its
 * removal may and may not delete. The removal test is driven by a table. Each row names a
 * situation, which the test body sets up at the folder's path between creating and removing it. It
 * then compares the result of remove() and what is left on disk with the row's two flags. A socket
 * in a second temporary folder shows whether a link was followed.
 */
#include "remote/socketdirectory.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Varnix;

namespace {

const QString SocketName = QStringLiteral("s");

// A listening socket at the path, as the server makes it.
bool bindSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed first because the copy below leaves out the terminating null; the zero bytes after
    // the path end it.
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    // Binding is what creates the socket's file. Closing the descriptor does not unlink it, so the
    // entry stays for the test to find.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

bool writeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("keep") == 4;
}

} // namespace

class tst_SocketDirectory : public QObject
{
    Q_OBJECT

private slots:
    void createsAPrivateFolder()
    {
        QTemporaryDir base;
        auto directory = SocketDirectory::create(base.path(), SocketName);
        QVERIFY(directory);
        const QFileInfo info(directory->path());
        // isDir() follows links, so a link to a folder would pass without the second check.
        QVERIFY(info.isDir() && !info.isSymLink());
        // The User flags repeat the current user's access, so they are masked out. What remains
        // must be exactly owner read, write and execute (0700), with no group or other bits.
        QCOMPARE(info.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(QFileInfo(directory->socketPath()).absolutePath(), directory->path());
        // A socket name with a slash would lie in a subfolder, so creation must yield nothing.
        QVERIFY(!SocketDirectory::create(base.path(), QStringLiteral("a/b")));
    }

    // What is at the folder's path when the client removes it, and whether
    // the folder goes. Whatever stays must be untouched.
    void removal_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("removed");    // the folder made here is gone
        QTest::addColumn<bool>("pathRemains"); // something else is left at its path
        QTest::newRow("socket-still-there") << "socket" << true << false;
        // The server, ending, unlinked its socket while the client removed the folder.
        QTest::newRow("server-removed-its-socket-first") << "nothing" << true << false;
        QTest::newRow("folder-already-gone") << "gone" << true << false;
        QTest::newRow("file-in-place-of-the-socket") << "file" << false << true;
        QTest::newRow("link-in-place-of-the-socket") << "socket-link" << false << true;
        QTest::newRow("folder-replaced-by-a-link") << "folder-link" << true << true;
        QTest::newRow("folder-replaced-by-another") << "other-folder" << true << true;
        QTest::newRow("folder-moved-and-replaced") << "moved" << false << true;
    }

    void removal()
    {
        QFETCH(QString, situation);
        QFETCH(bool, removed);
        QFETCH(bool, pathRemains);
        QTemporaryDir base;
        QTemporaryDir outside;
        // Has the same file name as the socket in the folder under test. In the "folder-link" row,
        // path + "/s" therefore leads to this very file, and a removal that followed the link
        // would delete it.
        const QString outsideSocket = outside.filePath(SocketName);
        QVERIFY(bindSocket(outsideSocket));
        auto directory = SocketDirectory::create(base.path(), SocketName);
        QVERIFY(directory);
        const QString path = directory->path();
        const QString socket = directory->socketPath();

        // "nothing" has no branch here: the folder simply stays empty, as create() left it.
        if (situation == QLatin1String("socket")) {
            QVERIFY(bindSocket(socket));
        } else if (situation == QLatin1String("gone")) {
            QVERIFY(QDir(path).rmdir(path));
        } else if (situation == QLatin1String("file")) {
            QVERIFY(writeFile(socket));
        } else if (situation == QLatin1String("socket-link")) {
            QVERIFY(QFile::link(outsideSocket, socket));
        } else if (situation == QLatin1String("folder-link")) {
            // rmdir() succeeds only on an empty folder, so this also relies on create() putting
            // nothing inside.
            QVERIFY(QDir().rmdir(path));
            QVERIFY(QFile::link(outside.path(), path));
        } else if (situation == QLatin1String("other-folder")) {
            QVERIFY(QDir().rmdir(path));
            QVERIFY(QDir().mkdir(path));
            QVERIFY(bindSocket(socket));
        } else if (situation == QLatin1String("moved")) {
            // Unlike in "other-folder", the original folder still exists under another name, so
            // remove() has to return false here.
            QVERIFY(QDir().rename(path, path + QLatin1String("-moved")));
            QVERIFY(QDir().mkdir(path));
            QVERIFY(bindSocket(socket));
        }

        // The expected warning is also required: QtTest fails the row if no matching message
        // arrives. The pattern "." accepts any text that isn't empty.
        if (!removed)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1String(".")));
        QCOMPARE(directory->remove(), removed);
        // exists() follows links and is false for a dangling one, so the link itself is checked
        // too.
        const auto remains = [&path]() {
            return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
        };
        QCOMPARE(remains(), pathRemains);
        QVERIFY2(QFileInfo(outsideSocket).exists(), "removed through a link");
        if (situation == QLatin1String("file")) {
            QFile file(socket);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("keep"));
        } else if (situation == QLatin1String("socket-link")) {
            // Looks at the link itself, since its target was already checked above.
            QVERIFY(QFileInfo(socket).isSymLink());
        } else if (situation == QLatin1String("other-folder")
            || situation == QLatin1String("moved")) {
            QVERIFY2(QFileInfo::exists(socket), "removed from a folder made elsewhere");
        }
        // The destructor tries no second time.
        directory.reset();
        QCOMPARE(remains(), pathRemains);
    }
};

VNX_TEST_MAIN_CORE(tst_SocketDirectory)
#include "tst_socketdirectory.moc"
