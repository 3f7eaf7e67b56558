#ifndef VARNIX_TESTREPOSITORY_H
#define VARNIX_TESTREPOSITORY_H

#include "config/repository.h"
#include "foundation/rzjob.h"

#include <QtNetwork/QAuthenticator>

#include <memory>

namespace Varnix {

class TestRepositoryPrivate;

// Checks that a repository answers: fetches its Updates.xml and requires
// well-formed XML, nothing more. Reused for one test after another; the
// repository it holds keeps credentials entered during a test, also when
// the test then fails.
class TestRepository : public RzJob
{
    Q_OBJECT
    Q_DISABLE_COPY(TestRepository)

public:
    enum Error {
        InvalidUrl = 150276,
        DownloadError = 150278,
        ParseError = 150279
    };

    // How long waitForFinished waits before the test counts as timed out.
    static constexpr int DefaultTimeout = 10000;

    explicit TestRepository(QObject *parent = nullptr);
    ~TestRepository() override;

    Repository repository() const;
    // Cancels a running test, clears the outcome and takes the repository.
    void setRepository(const Repository &repository);

private Q_SLOTS:
    void downloadCompleted();
    void downloadAborted(const QString &reason);
    void onAuthenticatorChanged(const QAuthenticator &authenticator);

protected:
    void doStart() override;
    void doCancel() override;

private:
    void releaseDownloader();
    void cancelDownloader();

    std::unique_ptr<TestRepositoryPrivate> d;
};

} // namespace Varnix

#endif // VARNIX_TESTREPOSITORY_H
