#include "gui/pathpolicy.h"

#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

using namespace Varnix;

namespace {

PathRules rules(bool allowSpace, bool allowNonAscii = false, const QString &tool = "maintain")
{
    PathRules result;
    result.allowSpaceInPath = allowSpace;
    result.allowNonAsciiCharacters = allowNonAscii;
    result.maintenanceToolName = tool;
    return result;
}

const char Empty[] = "The installation path cannot be empty, please specify a valid folder.";
const char Relative[] = "The installation path cannot be relative, please specify an absolute path.";
const char NonAscii[] = "The path or installation directory contains non ASCII characters. This is "
    "currently not supported! Please choose a different path or installation directory.";
const char TooLong[] = "The path you have entered is too long, please make sure to specify a valid path.";
const char BadTarget[] = "The path you have entered is not valid, please make sure to specify a valid target.";
const char BadDrive[] = "The path you have entered is not valid, please make sure to specify a valid drive.";
const char Dot[] = "The installation path must not end with '.', please specify a valid folder.";

QString forbidden(const QString &what)
{
    return QString("The installation path must not contain '%1', please specify a valid folder.").arg(what);
}

QString deleted(const QString &path)
{
    return QString("As the install directory is completely deleted, installing in %1 is forbidden.").arg(path);
}

} // namespace

class tst_PathPolicy : public QObject
{
    Q_OBJECT

private slots:
    void windowsPolicy_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("allowSpace");
        QTest::addColumn<QString>("warning");

        const QString longBase = "C:\\" + QString(237, 'a');   // 240 characters
        const QString fitting = "C:\\" + QString(228, 'a');    // 231 characters
        QTest::newRow("empty") << "" << false << Empty;
        QTest::newRow("relative") << "Program\\App" << false << Relative;
        QTest::newRow("drive-relative") << "C:App" << false << Relative;
        QTest::newRow("plain") << "C:\\Programs\\App" << false << "";
        QTest::newRow("slashes-are-separators") << "C:/Programs/App" << false << "";
        QTest::newRow("non-ascii") << "C:\\Progr\u00e4mme\\App" << false << NonAscii;
        QTest::newRow("system-root") << "C:\\" << false << deleted("C:\\");
        QTest::newRow("home-any-case") << "c:\\users\\TESTER\\" << false
                                       << deleted("c:\\users\\TESTER");
        QTest::newRow("inside-home") << "C:\\Users\\tester\\App" << false << "";
        QTest::newRow("240+8+20-too-long") << longBase << false << TooLong;
        QTest::newRow("231+8+20-fits") << fitting << false << "";
        QTest::newRow("unknown-drive") << "Q:\\App" << false << BadDrive;
        QTest::newRow("lower-case-drive") << "d:\\App" << false << "";
        QTest::newRow("network-path") << "\\\\server\\share\\App" << false << "";
        QTest::newRow("ip-path") << "\\\\10.0.0.1\\share\\App" << false << "";
        QTest::newRow("network-without-name") << "\\\\\\share" << false << BadTarget;
        QTest::newRow("trailing-dot") << "C:\\Programs\\App." << false << Dot;
        QTest::newRow("space-forbidden") << "C:\\Program Files\\App" << false << forbidden(" ");
        QTest::newRow("space-allowed") << "C:\\Program Files\\App" << true << "";
        QTest::newRow("colon-after-drive") << "C:\\App:Stream" << false << forbidden(":");
        QTest::newRow("hash") << "C:\\App#2" << false << forbidden("#");
        QTest::newRow("con") << "C:\\Apps\\con" << false << forbidden("\\con");
        QTest::newRow("COM1-with-more") << "C:\\COM1\\sub" << false << forbidden("\\COM1\\");
        QTest::newRow("lpt-any-case") << "C:\\x\\lPt3" << false << forbidden("\\lPt3");
        QTest::newRow("console-is-fine") << "C:\\console" << false << "";
        QTest::newRow("nul-on-share") << "\\\\server\\NUL" << false << forbidden("\\NUL");
    }

    void windowsPolicy()
    {
        QFETCH(QString, path);
        QFETCH(bool, allowSpace);
        QFETCH(QString, warning);
        const WindowsPathPolicy policy(rules(allowSpace), { "C:\\", "D:\\" }, "C:\\",
            "C:\\Users\\tester");
        QCOMPARE(policy.warning(path), warning);
    }

    void windowsNonAsciiAllowed()
    {
        const WindowsPathPolicy policy(rules(false, true), { "C:\\" }, "C:\\", "C:\\Users\\x");
        QCOMPARE(policy.warning("C:\\Progr\u00e4mme"), QString());
    }

    void unixPolicy_data()
    {
        QTest::addColumn<QString>("path");   // @HOME@ is the home folder
        QTest::addColumn<bool>("allowSpace");
        QTest::addColumn<QString>("warning");

        QTest::newRow("empty") << "" << false << Empty;
        QTest::newRow("relative") << "opt/app" << false << Relative;
        QTest::newRow("plain") << "/opt/app" << false << "";
        QTest::newRow("root") << "/" << false << deleted("/");
        QTest::newRow("root-dotted") << "/./" << false << deleted("/");
        QTest::newRow("home") << "@HOME@" << false << deleted("@HOME@");
        QTest::newRow("home-trailing-slash") << "@HOME@/" << false << deleted("@HOME@");
        QTest::newRow("inside-home") << "@HOME@/app" << false << "";
        QTest::newRow("non-ascii") << "/opt/\u00e4pp" << false << NonAscii;
        QTest::newRow("trailing-dot") << "/opt/app." << false << Dot;
        QTest::newRow("space-forbidden") << "/opt/my app" << false << forbidden(" ");
        QTest::newRow("space-allowed") << "/opt/my app" << true << "";
        QTest::newRow("question-mark") << "/opt/app?" << false << forbidden("?");
        // Every road of a run takes it for a separator.
        QTest::newRow("backslash") << "/opt/my\\app" << true << forbidden("\\");
        // Device names belong to the other system.
        QTest::newRow("con-is-a-name") << "/opt/con" << false << "";
        // No drive logic, no 260 limit.
        QTest::newRow("long") << "/opt/" + QString(300, 'a') << false << "";
    }

    void unixPolicy()
    {
        QFETCH(QString, path);
        QFETCH(bool, allowSpace);
        QFETCH(QString, warning);
        QTemporaryDir home;
        const QString homePath = QDir(home.path()).canonicalPath();
        path.replace("@HOME@", homePath);
        warning.replace("@HOME@", homePath);
        const UnixPathPolicy policy(rules(allowSpace), homePath);
        QCOMPARE(policy.warning(path), warning);
    }

    void unixPolicyRefusesLinkToHome()
    {
        QTemporaryDir home;
        QTemporaryDir other;
        const QString homePath = QDir(home.path()).canonicalPath();
        const QString link = other.path() + "/home";
        QVERIFY(QFile::link(homePath, link));
        const UnixPathPolicy policy(rules(false), homePath);
        QCOMPARE(policy.warning(link), deleted(homePath));
    }
};

VNX_TEST_MAIN_CORE(tst_PathPolicy)
#include "tst_pathpolicy.moc"
