// An installer whose program is this helper, assembled like any other: it is
// the graphical program (start-up, wizard, run, maintenance tool) and
// prints on standard output what a person would see of the wizard:
//   page=<object name>             each page the wizard enters
//   ProgressLabel=<text>           changes of the progress form, while the
//   DownloadStatus=<text>          perform page is current
//   Details=<shown|hidden> <last line of the details>
// The exit code is the program's.

#include "app/varnixhost.h"

#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "gui/packagemanagergui.h"
#include "gui/wizardnames.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QWizardPage>

#include <cstdio>

namespace {

using namespace Varnix;

void printLine(const QString &key, const QString &value)
{
    std::printf("%s=%s\n", qPrintable(key), qPrintable(value));
    std::fflush(stdout);
}

class Watcher : public QObject
{
public:
    Watcher()
    {
        // The wizard enters its first page before it is shown: it is caught
        // by the first event it gets while it is built.
        qApp->installEventFilter(this);
        connect(&m_timer, &QTimer::timeout, this, &Watcher::sample);
        m_timer.start(20);
    }

protected:
    bool eventFilter(QObject *object, QEvent *) override
    {
        if (auto *gui = qobject_cast<PackageManagerGui *>(object)) {
            qApp->removeEventFilter(this);
            m_gui = gui;
            connect(gui, &QWizard::currentIdChanged, this, [this](int id) {
                if (QWizardPage *page = m_gui->page(id))
                    printLine(QStringLiteral("page"), page->objectName());
            });
        }
        return false;
    }

private:
    void sample()
    {
        if (!m_gui || m_gui->currentId() != PackageManagerCore::PerformInstallation)
            return;
        QWizardPage *page = m_gui->currentPage();
        for (const char *name : { WizardNames::ProgressLabel, WizardNames::DownloadStatus }) {
            if (auto *label = page->findChild<QLabel *>(QLatin1String(name)))
                report(QLatin1String(name), label->text());
        }
        if (auto *details = page->findChild<QPlainTextEdit *>(WizardNames::DetailsBrowser)) {
            const QString text = details->toPlainText().trimmed();
            report(QStringLiteral("Details"), (details->isHidden() ? QLatin1String("hidden ")
                : QLatin1String("shown ")) + text.section(QLatin1Char('\n'), -1));
        }
    }

    void report(const QString &key, const QString &value)
    {
        QString &last = m_last[key];
        if (last == value)
            return;
        last = value;
        printLine(key, value);
    }

    QTimer m_timer;
    QPointer<PackageManagerGui> m_gui;
    QHash<QString, QString> m_last;
};

} // namespace

int main(int argc, char *argv[])
{
    try {
        VarnixHost host(argc, argv);
        Watcher watcher;
        return host.run();
    } catch (const Error &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
    }
    return 1;
}
