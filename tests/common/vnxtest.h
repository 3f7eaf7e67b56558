#ifndef VNXTEST_H
#define VNXTEST_H

#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

namespace VnxTest {

// Points HOME, the XDG folders, TMPDIR and the registry root at a fresh
// temporary tree, so that a test never touches the machine and tests can run
// in parallel. Called by VNX_TEST_MAIN before the application object exists.
void isolateEnvironment();

// The root of that tree (removed at exit).
QString sandboxRoot();

// Absolute path of a helper program built from tests/<area>/helper_<name>.cpp.
QString helperPath(const QString &name);

// A copy of a file (a helper program, a script) in a folder every user may
// enter, for tests that run it as another user: the build and source trees
// may lie where that user cannot reach. Removed at exit.
QString copyForAnyUser(const QString &path);

// Runs a program to completion and returns its exit code (-1 when it could
// not start or crashed); the merged output goes to output when given.
int run(const QString &program, const QStringList &arguments,
    QByteArray *output = nullptr, const QString &workingDirectory = QString(),
    int timeoutMs = 120000);

// The system's Python (with the packages scripts/packages installs), not
// whatever interpreter PATH finds first.
QString python();

// Whether a program is on PATH.
bool haveProgram(const QString &name);

// Builds a binary resource bundle with rcc from the given files (relative
// path -> bytes) under the resource prefix; returns the bundle's path, or an
// empty text when rcc fails.
QString buildResourceBundle(const QString &prefix, const QMap<QString, QByteArray> &files);

// Builds a binary resource bundle with rcc from the given files (relative
// path -> bytes) under the resource prefix and registers it; returns false
// when rcc fails. The bundle stays registered for the process.
bool registerResourceFiles(const QString &prefix, const QMap<QString, QByteArray> &files);

// The TCP ports on which a process listens, read from its own sockets: a
// server that binds port 0 reports its port this way without any output.
QList<quint16> listeningPorts(qint64 pid);

// Waits until a started server listens on a port of its own and returns it;
// 0 when the process ends first or the time runs out.
quint16 waitForListeningPort(QProcess &process, int timeoutMs = 30000);

} // namespace VnxTest

#define VNX_TEST_MAIN(TestObject) \
    int main(int argc, char *argv[]) \
    { \
        VnxTest::isolateEnvironment(); \
        QApplication app(argc, argv); \
        app.setAttribute(Qt::AA_Use96Dpi, true); \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    }

#define VNX_TEST_MAIN_CORE(TestObject) \
    int main(int argc, char *argv[]) \
    { \
        VnxTest::isolateEnvironment(); \
        QCoreApplication app(argc, argv); \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    }

#endif // VNXTEST_H
