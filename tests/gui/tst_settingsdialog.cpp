/*
 * Drives the settings dialog through its widgets, found by object name, and checks the settings it
 * hands back. A fixture first fills a core's settings with known proxies and repositories; the
 * dialog is then built from that core, changed, and accepted. The accept helper catches the signal
 * that carries the new settings, so a test can compare them with the fixture's values, or see that
 * no signal came. The fixture must outlive the dialog, which holds a pointer to its core, so tests
 * declare it first. The last test has the dialog contact a local HTTP server instead of just
 * editing values.
 */
#include "gui/settingsdialog.h"

#include "config/settings.h"
#include "core/packagemanagercore.h"
#include "foundation/binarycontent.h"
#include "repositories/filedownloaders.h"

#include "gui/wizardtesting.h"
#include "testservers.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkProxy>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

using namespace Varnix;

namespace {

// Builds a repository from its URL text. The enabled state goes through its own setter, since the
// constructor call takes just the URL and the default flag.
Repository repository(const QString &url, bool isDefault, bool enabled = true)
{
    Repository repo(QUrl(url), isDefault);
    repo.setEnabled(enabled);
    return repo;
}

// The core's settings as a configuration file would give them, with one
// repository of each kind and manual proxies.
struct DialogFixture
{
    // Declared ahead of the core, so the folder is made before it and removed after it: members
    // are destroyed in reverse order.
    QTemporaryDir dir;
    PackageManagerCore core { BinaryContent::InstallerMarker };

    // The two flags cover what the tests vary: whether the repository page is visible, which goes
    // through the configuration file, and whether the temporary repositories replace the others,
    // which is set directly on the settings.
    explicit DialogFixture(bool repositoryPageVisible = true, bool replacement = false)
    {
        QFile config(dir.filePath("config.xml"));
        config.open(QIODevice::WriteOnly);
        config.write(QString("<Installer><Name>App</Name><Version>1.0</Version>"
            "<RepositorySettingsPageVisible>%1</RepositorySettingsPageVisible></Installer>")
            .arg(repositoryPageVisible ? "true" : "false").toUtf8());
        // Closing flushes the buffered text to disk. Without it the loader on the next line, which
        // opens the file by name, could read an empty or partial file.
        config.close();
        const Settings loaded = Settings::fromFileAndPrefix(config.fileName(), dir.path());
        // The loaded settings are assigned first because the assignment overwrites the whole
        // object; repositories or proxies set before it would be lost.
        core.updateSettings([&](Settings &settings) {
            settings = loaded;
            settings.setDefaultRepositories({ repository("http://127.0.0.1:1/default", true) });
            settings.setTemporaryRepositories({ repository("http://127.0.0.1:1/tmp", false) },
                replacement);
            // This is the one repository with an account, so the tests can follow a user name and
            // password through the tree and back.
            Repository user = repository("http://127.0.0.1:1/user", false);
            user.setUsername("alice");
            user.setPassword("secret");
            settings.setUserRepositories({ user });
            settings.setProxyType(Settings::UserDefinedProxy);
            settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "proxy", 3128));
            // The FTP entry also has the type HttpProxy. Its host and port differ from those of
            // the HTTP entry, so a mix-up of the two would show.
            settings.setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "ftpproxy", 2121));
        });
    }
};

// Searches the whole tree of children, not just the direct ones. A missing or renamed widget, or
// one of another type, ends the program through qFatal(), so callers use the result without a null
// check.
template <typename T>
T *child(QObject *parent, const char *name)
{
    T *widget = parent->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

QTreeWidget *view(SettingsDialog &dialog)
{
    return child<QTreeWidget>(&dialog, "m_repositoriesView");
}

// The tests rely on the order of the top-level rows: 0 holds the default repositories, 1 the
// temporary ones and 2 the user's.
QTreeWidgetItem *root(SettingsDialog &dialog, int index)
{
    return view(dialog)->topLevelItem(index);
}

// Accepts the dialog and returns the settings from its signal, or default ones if none came.
// *emitted is true for exactly one signal: with two, the first one's settings are still returned
// but the flag is false, so a test has to check the flag before it trusts the settings.
Settings acceptAndTake(SettingsDialog &dialog, bool *emitted)
{
    // The spy has to exist before accept(), because it records just the signals sent after it was
    // connected.
    QSignalSpy spy(&dialog, &SettingsDialog::networkSettingsChanged);
    dialog.accept();
    *emitted = spy.count() == 1;
    return spy.isEmpty() ? Settings() : spy.at(0).at(0).value<Settings>();
}

} // namespace

class tst_SettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // QSignalSpy keeps signal arguments as QVariant, which needs the type known to Qt's
        // meta-type system. acceptAndTake() takes the Settings out of such a variant.
        qRegisterMetaType<Settings>("Varnix::Settings");
        // Needed for repositoryTest(), where the dialog fetches from a server.
        RzUpdater::registerFileDownloaders();
        QVERIFY(VnxTest::registerInstallerConfig("<Name>App</Name><Version>1.0</Version>"));
    }

    // Checks that the constructor alone fills the widgets from the core; nothing is clicked or
    // edited here.
    void showsTheCoreSettings()
    {
        DialogFixture fixture;
        SettingsDialog dialog(&fixture.core);
        QVERIFY(child<QRadioButton>(&dialog, "m_manualProxySettings")->isChecked());
        QCOMPARE(child<QLineEdit>(&dialog, "m_httpProxy")->text(), QString("proxy"));
        QCOMPARE(child<QSpinBox>(&dialog, "m_ftpProxyPort")->value(), 2121);
        QVERIFY(child<QLineEdit>(&dialog, "m_ftpProxy")->isEnabled());

        QCOMPARE(root(dialog, 0)->childCount(), 1);
        QCOMPARE(root(dialog, 1)->childCount(), 1);
        QCOMPARE(root(dialog, 2)->childCount(), 1);
        // In a repository row, column 1 carries the check box for the enabled state and column 2
        // the user name.
        QTreeWidgetItem *user = root(dialog, 2)->child(0);
        QCOMPARE(user->text(2), QString("alice"));
        QCOMPARE(user->checkState(1), Qt::Checked);
        QVERIFY(user->flags() & Qt::ItemIsEditable);
        // The row of a default repository can't be edited, unlike the user's row checked just
        // above.
        QVERIFY(!(root(dialog, 0)->child(0)->flags() & Qt::ItemIsEditable));
        // The fixture's temporary repository alone does not enable this box. In
        // temporaryRepositoriesOnly() it becomes enabled once a row has been added.
        QVERIFY(!child<QCheckBox>(&dialog, "m_useTmpRepositories")->isEnabled());
    }

    void acceptWithoutChangesEmitsNothing()
    {
        DialogFixture fixture;
        SettingsDialog dialog(&fixture.core);
        // Starts at the opposite of the expected result, so the check depends on what the helper
        // writes.
        bool emitted = true;
        acceptAndTake(dialog, &emitted);
        QVERIFY(!emitted);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // The radio button is named by its object name, so one test body serves the three choices. A
    // host is expected back just for manual proxies; the other two choices must give an empty one.
    void proxyEdits_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("httpHost");
        QTest::addColumn<int>("expectedType");
        QTest::addColumn<QString>("expectedHttpHost");

        QTest::newRow("manual-to-none") << "m_noProxySettings" << "proxy"
                                        << int(Settings::NoProxy) << "";
        QTest::newRow("manual-to-system") << "m_systemProxySettings" << "proxy"
                                          << int(Settings::SystemProxy) << "";
        QTest::newRow("other-host") << "m_manualProxySettings" << "other"
                                    << int(Settings::UserDefinedProxy) << "other";
        // Blanks and tabs at the ends are dropped: " other\t" comes back as "other".
        QTest::newRow("blanks-around-host") << "m_manualProxySettings" << " other\t"
                                            << int(Settings::UserDefinedProxy) << "other";
    }

    void proxyEdits()
    {
        QFETCH(QString, choice);
        QFETCH(QString, httpHost);
        QFETCH(int, expectedType);
        QFETCH(QString, expectedHttpHost);

        DialogFixture fixture;
        SettingsDialog dialog(&fixture.core);
        child<QRadioButton>(&dialog, choice.toLatin1())->setChecked(true);
        // In the first two rows the field still says "proxy" while the expected host is empty: the
        // chosen radio button decides, not the text left in the field.
        child<QLineEdit>(&dialog, "m_httpProxy")->setText(httpHost);
        bool emitted = false;
        const Settings settings = acceptAndTake(dialog, &emitted);
        QVERIFY(emitted);
        QCOMPARE(settings.proxyType(), expectedType);
        QCOMPARE(settings.httpProxy().hostName(), expectedHttpHost);
        if (expectedType == Settings::UserDefinedProxy) {
            QCOMPARE(settings.httpProxy().type(), QNetworkProxy::HttpProxy);
            // The FTP fields were not touched, so the fixture's values have to come back even
            // though the HTTP host next to them may have changed.
            QCOMPARE(settings.ftpProxy().hostName(), QString("ftpproxy"));
            QCOMPARE(settings.ftpProxy().port(), quint16(2121));
        } else {
            QCOMPARE(settings.ftpProxy().hostName(), QString());
        }
        // The repositories come along unchanged.
        QCOMPARE(settings.userRepositories(), fixture.core.settings().userRepositories());
        QCOMPARE(settings.defaultRepositories(), fixture.core.settings().defaultRepositories());
    }

    // The rows state the rules for the three buttons: adding works in the temporary and user
    // groups, on the root as well as on a repository; removing needs a repository of one of these
    // two groups; testing needs a repository of whichever group.
    void buttonsFollowTheCurrentItem_data()
    {
        QTest::addColumn<int>("rootIndex");
        QTest::addColumn<int>("childIndex");   // -1: the root itself
        QTest::addColumn<bool>("add");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<bool>("test");

        QTest::newRow("default-root") << 0 << -1 << false << false << false;
        QTest::newRow("default-repository") << 0 << 0 << false << false << true;
        QTest::newRow("temporary-root") << 1 << -1 << true << false << false;
        QTest::newRow("temporary-repository") << 1 << 0 << true << true << true;
        QTest::newRow("user-root") << 2 << -1 << true << false << false;
        QTest::newRow("user-repository") << 2 << 0 << true << true << true;
    }

    void buttonsFollowTheCurrentItem()
    {
        QFETCH(int, rootIndex);
        QFETCH(int, childIndex);
        QFETCH(bool, add);
        QFETCH(bool, remove);
        QFETCH(bool, test);

        DialogFixture fixture;
        SettingsDialog dialog(&fixture.core);
        QTreeWidgetItem *item = root(dialog, rootIndex);
        if (childIndex >= 0)
            item = item->child(childIndex);
        // Clearing the current item first makes the next call a real change. If the dialog had
        // already made this item current, setting it again would send no signal and the buttons
        // would not be updated.
        view(dialog)->setCurrentItem(nullptr);
        view(dialog)->setCurrentItem(item);
        QCOMPARE(child<QPushButton>(&dialog, "m_addRepository")->isEnabled(), add);
        QCOMPARE(child<QPushButton>(&dialog, "m_removeRepository")->isEnabled(), remove);
        QCOMPARE(child<QPushButton>(&dialog, "m_testRepository")->isEnabled(), test);
    }

    // Follows the box for using temporary repositories alone through its life: it is enabled by
    // adding a row, switches the other groups off when checked, and is reset when the last
    // temporary row goes.
    void temporaryRepositoriesOnly()
    {
        DialogFixture fixture;
        SettingsDialog dialog(&fixture.core);
        auto *useTmp = child<QCheckBox>(&dialog, "m_useTmpRepositories");

        // The new row goes ahead of the current one and is edited at once.
        view(dialog)->setCurrentItem(root(dialog, 1)->child(0));
        child<QPushButton>(&dialog, "m_addRepository")->click();
        QCOMPARE(root(dialog, 1)->childCount(), 2);
        // Row 0 is now the new row; the fixture's repository has moved to row 1.
        QCOMPARE(view(dialog)->currentItem(), root(dialog, 1)->child(0));
        QVERIFY(useTmp->isEnabled());

        // click() acts as the user does and sends clicked() as well as toggled(); setChecked()
        // would send just the latter.
        useTmp->click();
        QVERIFY(useTmp->isChecked());
        QVERIFY(!(root(dialog, 0)->flags() & Qt::ItemIsEnabled));
        QVERIFY(!(root(dialog, 2)->flags() & Qt::ItemIsEnabled));

        // Two rounds, for the added row and the fixture's one. Row 0 is taken both times because
        // the remaining row moves up, and it is made current again because the button works on the
        // current item.
        for (int i = 0; i < 2; ++i) {
            view(dialog)->setCurrentItem(root(dialog, 1)->child(0));
            child<QPushButton>(&dialog, "m_removeRepository")->click();
        }
        QCOMPARE(root(dialog, 1)->childCount(), 0);
        // With no temporary repository left, the box must not stay checked: the other groups would
        // remain disabled with nothing to take their place.
        QVERIFY(!useTmp->isChecked());
        QVERIFY(!useTmp->isEnabled());
        QVERIFY(root(dialog, 0)->flags() & Qt::ItemIsEnabled);
        QVERIFY(root(dialog, 2)->flags() & Qt::ItemIsEnabled);

        bool emitted = false;
        const Settings settings = acceptAndTake(dialog, &emitted);
        QVERIFY(emitted);
        QVERIFY(settings.temporaryRepositories().isEmpty());
        QVERIFY(!settings.hasReplacementRepos());
    }

    // The list of temporary repositories stays the same and just the flag for replacement changes.
    // That has to count as a change and send the signal, with the repository kept.
    void replacementFlagOnlyIsAChange()
    {
        DialogFixture fixture(true, true);
        SettingsDialog dialog(&fixture.core);
        auto *useTmp = child<QCheckBox>(&dialog, "m_useTmpRepositories");
        QVERIFY(useTmp->isChecked());
        // With replacement on, the dialog opens with the temporary root as the current item.
        QCOMPARE(view(dialog)->currentItem(), root(dialog, 1));
        useTmp->click();
        bool emitted = false;
        const Settings settings = acceptAndTake(dialog, &emitted);
        QVERIFY(emitted);
        QVERIFY(!settings.hasReplacementRepos());
        QCOMPARE(settings.temporaryRepositories().size(), 1);
    }

    // Edits URL and user name in the row of an existing repository. The result must hold one
    // repository, so the edit replaces the old entry instead of adding to it.
    void editedRepositoryIsAChange()
    {
        DialogFixture fixture;
        SettingsDialog dialog(&fixture.core);
        QTreeWidgetItem *user = root(dialog, 2)->child(0);
        // Column 4 holds the URL. Writing with the edit role stands for what an editor in the cell
        // would do.
        user->setData(4, Qt::EditRole, "http://127.0.0.1:1/moved");
        user->setData(2, Qt::EditRole, "bob");
        bool emitted = false;
        const Settings settings = acceptAndTake(dialog, &emitted);
        QVERIFY(emitted);
        QCOMPARE(settings.userRepositories().size(), 1);
        const Repository edited = *settings.userRepositories().cbegin();
        QCOMPARE(edited.url(), QUrl("http://127.0.0.1:1/moved"));
        QCOMPARE(edited.username(), QString("bob"));
        // The password column was not touched, so the fixture's password must survive the edit of
        // its neighbours.
        QCOMPARE(edited.password(), QString("secret"));
    }

    void typedRepositoryUrl_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QUrl>("url");
        QTest::newRow("as typed") << "http://127.0.0.1:1/moved" << QUrl("http://127.0.0.1:1/moved");
        // Just the outer blanks are removed; the one inside the path belongs to it, so the result
        // is the local path "/srv/my repo".
        QTest::newRow("blanks around") << "  file:///srv/my repo \t"
                                       << QUrl::fromLocalFile("/srv/my repo");
    }

    void typedRepositoryUrl()
    {
        QFETCH(QString, typed);
        QFETCH(QUrl, url);
        DialogFixture fixture;
        SettingsDialog dialog(&fixture.core);
        root(dialog, 2)->child(0)->setData(4, Qt::EditRole, typed);
        bool emitted = false;
        const Settings settings = acceptAndTake(dialog, &emitted);
        QVERIFY(emitted);
        QCOMPARE(settings.userRepositories().size(), 1);
        QCOMPARE(settings.userRepositories().cbegin()->url(), url);
    }

    void passwordsAreMaskedUntilShown()
    {
        DialogFixture fixture;
        SettingsDialog dialog(&fixture.core);
        QTreeWidget *tree = view(dialog);
        // Leads to the password cell of the user's repository: top-level row 2, then its row 0,
        // column 3.
        const QModelIndex index = tree->model()->index(0, 3, tree->model()->index(2, 0));
        QAbstractItemDelegate *delegate = tree->itemDelegateForColumn(3);
        // Asks the delegate for the text it would paint, because the masking is done there. The
        // cast is needed as displayText() belongs to QStyledItemDelegate and not to the abstract
        // class; the delegate of this column must therefore derive from it.
        auto text = [&]() {
            return static_cast<QStyledItemDelegate *>(delegate)->displayText(index.data(),
                QLocale());
        };
        // One bullet for each of the six characters of the fixture's password.
        QCOMPARE(text(), QString(6, QChar(0x25CF)));
        auto *button = child<QPushButton>(&dialog, "m_showPasswords");
        button->click();
        QCOMPARE(text(), QString("secret"));
        QCOMPARE(button->text(), QString("Hide Passwords"));
        button->click();
        QCOMPARE(button->text(), QString("Show Passwords"));
    }

    // With the page switched off in the configuration file, the network tab must be the one left,
    // not just hidden beside the other.
    void hiddenRepositoryPage()
    {
        DialogFixture fixture(false);
        SettingsDialog dialog(&fixture.core);
        auto *tabs = child<QTabWidget>(&dialog, "tabWidget");
        QCOMPARE(tabs->count(), 1);
        QCOMPARE(tabs->widget(0)->objectName(), QString("m_network"));
    }

    // The "good" row has an answer too, but it isn't used as no box appears. For the failures the
    // answer decides: Yes disables the repository, No leaves it enabled.
    void repositoryTest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("boxShown");
        QTest::addColumn<bool>("enabledAfter");

        QTest::newRow("good") << "good" << int(QMessageBox::Yes) << false << true;
        QTest::newRow("missing-answered-yes") << "missing" << int(QMessageBox::Yes) << true
                                              << false;
        QTest::newRow("missing-answered-no") << "missing" << int(QMessageBox::No) << true
                                             << true;
        QTest::newRow("not-xml") << "broken" << int(QMessageBox::Yes) << true << false;
    }

    void repositoryTest()
    {
        QFETCH(QString, path);
        QFETCH(int, answer);
        QFETCH(bool, boxShown);
        QFETCH(bool, enabledAfter);

        VnxTest::PythonHttpServer server;
        // Serves two index files: "good" is well-formed, "broken" has a tag that is not closed.
        // "missing" has no entry, so that row tests a failed download instead of a failed parse.
        QVERIFY2(server.start(QString(), {
            { "good/Updates.xml", "<Updates><ApplicationName>A</ApplicationName></Updates>" },
            { "broken/Updates.xml", "<Updates><unclosed></Updates>" } }),
            qPrintable(server.errorText()));

        DialogFixture fixture;
        // Downloads follow the core's proxies; the server is reached directly.
        fixture.core.updateSettings([](Settings &settings) {
            settings.setProxyType(Settings::NoProxy);
        });
        SettingsDialog dialog(&fixture.core);
        QTreeWidgetItem *user = root(dialog, 2)->child(0);
        // The port is known just once the server runs, so the URL is put into the row here rather
        // than in the fixture.
        user->setData(4, Qt::EditRole, server.url(path).toString());
        view(dialog)->setCurrentItem(user);

        VnxTest::BoxAnswerer answerer;
        answerer.click = QMessageBox::StandardButton(answer);
        // Armed before the click, because the result is read right after click() returns: a
        // message box has to be answered while that call is still running.
        answerer.arm();
        child<QPushButton>(&dialog, "m_testRepository")->click();
        QVERIFY2(answerer.answered == (boxShown ? 1 : 0), qPrintable(answerer.seenDetails));
        if (boxShown)
            QCOMPARE(answerer.seenText, QString("There was an error testing this repository."));
        QCOMPARE(user->checkState(1), enabledAfter ? Qt::Checked : Qt::Unchecked);
        // The tabs must be usable when the test has ended, after a failure as well as after a
        // success.
        QVERIFY(child<QTabWidget>(&dialog, "tabWidget")->isEnabled());
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included below the class.
VNX_TEST_MAIN(tst_SettingsDialog)
#include "tst_settingsdialog.moc"
