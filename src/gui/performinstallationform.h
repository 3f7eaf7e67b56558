#ifndef VARNIX_PERFORMINSTALLATIONFORM_H
#define VARNIX_PERFORMINSTALLATIONFORM_H

#include <QtCore/QObject>

QT_BEGIN_NAMESPACE
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;
QT_END_NAMESPACE

namespace Varnix {

class LazyPlainTextEdit;
class TaskbarProgress;

// The widgets of the run page: the progress bar and label that follow the
// progress coordinator every 30 ms while a run goes, the download status,
// and the details view with its Show/Hide button.
class PerformInstallationForm : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PerformInstallationForm)

public:
    explicit PerformInstallationForm(QObject *parent = nullptr);

    void setupUi(QWidget *widget);

    void startUpdateProgress();
    void stopUpdateProgress();
    void enableDetails();
    void setDetailsButtonEnabled(bool enabled);
    void setDetailsWidgetVisible(bool visible);
    bool isShowingDetails() const;
    void scrollDetailsToTheEnd();

signals:
    void showDetailsChanged();

public slots:
    void appendProgressDetails(const QString &details);
    void updateProgress();
    void toggleDetails();
    void clearDetailsBrowser();
    void onDownloadStatusChanged(const QString &status);

private:
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_progressLabel = nullptr;
    QLabel *m_downloadStatus = nullptr;
    QPushButton *m_detailsButton = nullptr;
    LazyPlainTextEdit *m_detailsBrowser = nullptr;
    QTimer *m_updateTimer = nullptr;
    TaskbarProgress *m_taskbar;   // null where the system has none
};

} // namespace Varnix

#endif // VARNIX_PERFORMINSTALLATIONFORM_H
