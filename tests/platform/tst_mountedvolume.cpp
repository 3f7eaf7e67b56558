/*
 * Checks how mounted volumes are read from a mount table, how a path finds its volume and which
 * paths count as lying on a local device. Most tests write a made-up table to a temporary
 * directory and pass its path along, so the mounts of the machine do not matter. freeSpaceOfRoot
 * differs: it uses the real root volume and takes the output of df as its reference.
 * localDevicePath joins real files and links with a table that declares one ordinary folder to be
 * a network share.
 */
#include "platform/mountedvolume.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

using namespace RzUpdater;

namespace {

// Nested mounts, a mount point that is a prefix of another's name, an
// escaped blank, a bind mount of the root volume, an over-mount, network
// shares and a line that is no mount.
const char Fixture[] =
    "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 21 8:17 / /mnt/data rw,relatime shared:2 - xfs /dev/sdb1 rw\n"
    "31 21 8:33 / /mnt/database rw shared:3 master:7 - ext4 /dev/sdc1 rw\n"
    "40 21 0:60 / /net/share rw,relatime - cifs //server/share rw,vers=3.0\n"
    "32 30 0:50 / /mnt/data/nested rw - tmpfs tmpfs rw,size=1024k\n"
    "41 21 0:61 / /srv/nfs rw - nfs4 server:/export rw\n"
    "33 21 8:49 / /mnt/with\\040space rw - ext4 /dev/sdd1 rw\n"
    "34 21 8:1 /sub /bind rw - ext4 /dev/sda1 rw\n"
    "not a mount line\n"
    "35 30 0:70 / /mnt/data rw - tmpfs tmpfs rw\n";

// Returns the path of the written table, or an empty string if the file could not be opened or
// took fewer bytes than given. The file is closed on return, so its content is flushed before a
// caller reads it. A second call with the same directory overwrites the first table.
QString writeTable(const QTemporaryDir &dir, const QByteArray &text)
{
    const QString path = dir.filePath(QStringLiteral("mountinfo"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return path;
}

} // namespace

class tst_MountedVolume : public QObject
{
    Q_OBJECT

private slots:
    void listFromTable()
    {
        QTemporaryDir dir;
        const QList<MountedVolume> volumes = listMountedVolumes(writeTable(dir, Fixture));
        QStringList paths;
        QStringList descriptors;
        for (const MountedVolume &volume : volumes) {
            paths << volume.mountPath();
            descriptors << volume.volumeDescriptor();
        }
        // Local volumes first, once per mount path, then the network shares.
        QCOMPARE(paths, (QStringList{ "/", "/mnt/data", "/mnt/database", "/mnt/data/nested",
            "/mnt/with space", "/bind", "/net/share", "/srv/nfs" }));
        // Local volumes are named by the major:minor field, shares by the source after the dash.
        // /mnt/data shows 0:70 and not 8:17 because the last table line mounts over the earlier
        // one, yet it keeps the earlier one's place in the order.
        QCOMPARE(descriptors, (QStringList{ "/dev/block/8:1", "/dev/block/0:70", "/dev/block/8:33",
            "/dev/block/0:50", "/dev/block/8:49", "/dev/block/8:1", "//server/share", "server:/export" }));
        // The root volume bound elsewhere is still the same volume.
        QCOMPARE(volumes.at(0), volumes.at(5));
        // These two differ in device as well as in path. Since / and /bind compare equal above, a
        // different mount path alone does not make two volumes unequal.
        QVERIFY(volumes.at(1) != volumes.at(2));
    }

    void fromPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mountPath");
        QTest::newRow("inside-mount") << "/mnt/data/x" << "/mnt/data";
        // As plain text "/mnt/database/y" also starts with "/mnt/data", so a match has to end at a
        // path separator.
        QTest::newRow("prefix-is-not-parent") << "/mnt/database/y" << "/mnt/database";
        // No mount is named /mnt/datafile, and /mnt/data is only the start of that name, so the
        // path falls back to the root volume.
        QTest::newRow("name-starts-like-mount") << "/mnt/datafile" << "/";
        // Three mount points contain this path: /, /mnt/data and /mnt/data/nested. The longest one
        // must win, whatever the order of the list.
        QTest::newRow("nested-wins") << "/mnt/data/nested/deep/er" << "/mnt/data/nested";
        QTest::newRow("mount-point-itself") << "/mnt/data/nested" << "/mnt/data/nested";
        QTest::newRow("trailing-slash") << "/mnt/data/" << "/mnt/data";
        // The path is cleaned before it is matched: /mnt/data/../database/z becomes
        // /mnt/database/z and so leaves /mnt/data.
        QTest::newRow("dot-dot-cleaned") << "/mnt/data/../database/z" << "/mnt/database";
        QTest::newRow("escaped-blank") << "/mnt/with space/f" << "/mnt/with space";
        QTest::newRow("network-share") << "/net/share/doc" << "/net/share";
        QTest::newRow("elsewhere") << "/usr/lib" << "/";
    }

    void fromPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, mountPath);
        QTemporaryDir dir;
        const QList<MountedVolume> volumes = listMountedVolumes(writeTable(dir, Fixture));
        QCOMPARE(MountedVolume::fromPath(path, volumes).mountPath(), mountPath);
    }

    void fromPathWithoutMatch()
    {
        // The list holds no "/" entry, so there is nothing to fall back to, and /mnt/data is only
        // a textual prefix of the path. The non-zero size would show if values of the wrong volume
        // got into the result.
        MountedVolume data;
        data.setMountPath(QStringLiteral("/mnt/data"));
        data.setVolumeDescriptor(QStringLiteral("/dev/block/8:17"));
        data.setSize(100);
        const MountedVolume none = MountedVolume::fromPath(QStringLiteral("/mnt/database/x"), { data });
        QVERIFY(none.mountPath().isEmpty());
        QVERIFY(none.volumeDescriptor().isEmpty());
        QCOMPARE(none.size(), quint64(0));
        QCOMPARE(none.availableSize(), quint64(0));
    }

    void freeSpaceOfRoot()
    {
        if (!VnxTest::haveProgram(QStringLiteral("df")))
            QSKIP("df is not installed");
        QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
        QVERIFY(mountInfo.open(QIODevice::ReadOnly));
        bool rootMounted = false;
        // The fifth field, index 4, is the mount point. value() yields an empty array for a line
        // with fewer fields, such as the empty one after the last newline, where at() would be out
        // of range.
        for (const QByteArray &line : mountInfo.readAll().split('\n'))
            rootMounted = rootMounted || line.split(' ').value(4) == "/";
        if (!rootMounted)
            QSKIP("the process root is no mount point here (a changed root)");
        const MountedVolume root = MountedVolume::fromPath(QStringLiteral("/"));
        QCOMPARE(root.mountPath(), QStringLiteral("/"));

        QByteArray output;
        // With -B1 df prints bytes, so the total can be compared exactly instead of in rounded
        // blocks.
        QCOMPARE(VnxTest::run(QStringLiteral("df"), { QStringLiteral("-B1"),
            QStringLiteral("--output=size,avail"), QStringLiteral("/") }, &output), 0);
        const QList<QByteArray> lines = output.trimmed().split('\n');
        // One header line and one line of numbers. Without trimmed() the final newline would add
        // an empty third element.
        QCOMPARE(lines.size(), 2);
        // df pads its columns with blanks. simplified() reduces each run to one, so the split
        // gives just the two numbers.
        const QList<QByteArray> fields = lines.at(1).simplified().split(' ');
        QCOMPARE(fields.size(), 2);
        QCOMPARE(root.size(), fields.at(0).toULongLong());
        // Others write to the same disk meanwhile.
        const qint64 difference = qint64(root.availableSize()) - fields.at(1).toLongLong();
        // The difference is signed because free space may have grown or shrunk between the two
        // readings; unsigned subtraction would wrap. The limit is 536870912 bytes in either
        // direction.
        QVERIFY2(qAbs(difference) < 512 * 1024 * 1024,
            qPrintable(QString::number(difference)));
        QVERIFY(root.availableSize() <= root.size());
    }

    void localDevicePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("local");
        QTest::newRow("local-file") << "local/file" << true;
        QTest::newRow("local-directory") << "local" << true;
        QTest::newRow("on-share") << "share/file" << false;
        // The link lies in the local folder but its target is on the share. The target decides,
        // here and in the reverse case share/to-local.
        QTest::newRow("link-to-share") << "local/to-share" << false;
        QTest::newRow("below-link-to-share") << "local/to-share/file" << false;
        QTest::newRow("link-to-local") << "share/to-local" << true;
        // A path that cannot be resolved is not local, be it missing or part of a loop of links.
        QTest::newRow("missing") << "local/missing" << false;
        QTest::newRow("link-loop") << "loop-a" << false;
        QTest::newRow("unc-form") << "//server/share/file" << false;
    }

    void localDevicePath()
    {
        QFETCH(QString, path);
        QFETCH(bool, local);
        QTemporaryDir dir;
        QDir root(dir.path());
        QVERIFY(root.mkpath(QStringLiteral("local")) && root.mkpath(QStringLiteral("share")));
        // Opening for writing is enough to create the empty file, which closes at the end of the
        // loop body.
        for (const char *name : { "local/file", "share/file" }) {
            QFile file(dir.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("share")), dir.filePath(QStringLiteral("local/to-share"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("local")), dir.filePath(QStringLiteral("share/to-local"))));
        // loop-b does not exist yet at this point. A symbolic link may be made before its target,
        // which is what allows the two to point at each other.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("loop-b")), dir.filePath(QStringLiteral("loop-a"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("loop-a")), dir.filePath(QStringLiteral("loop-b"))));

        // Two mounts: a local root and the temporary share folder as cifs. Nothing is really
        // mounted; the folder counts as a network share only because this table says so.
        const QString table = writeTable(dir, QByteArray("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
            "2 1 0:60 / ") + QFile::encodeName(dir.filePath(QStringLiteral("share")))
            + " rw - cifs //server/share rw\n");
        // QTemporaryDir::filePath() accepts relative names only, so the form with two leading
        // slashes is passed on as it is.
        const QString full = path.startsWith(QLatin1String("//")) ? path : dir.filePath(path);
        QCOMPARE(isLocalDevicePath(full, table), local);
    }
};

VNX_TEST_MAIN_CORE(tst_MountedVolume)
#include "tst_mountedvolume.moc"
