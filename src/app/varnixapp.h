#ifndef VARNIX_VARNIXAPP_H
#define VARNIX_VARNIXAPP_H

#include "foundation/binarycontent.h"
#include "foundation/errors.h"
#include "foundation/resourcecollection.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QList>

#include <exception>
#include <memory>

// The parts of the application base that do not depend on its base class.
namespace AppSupport {

// Registers each non-empty resource of the collection under ":/metadata";
// returns the buffers that were registered, which must outlive their
// registration.
QList<QByteArray> registerMetaResources(const Varnix::ResourceCollection &collection);
void unregisterMetaResources(const QList<QByteArray> &buffers);

// The maintenance tool's data file for binaryFile, or empty when binaryFile
// is not a maintenance tool. Throws Varnix::Error when it cannot be read.
QString datFile(const QString &binaryFile);

// Logs every path of the resource tree when vnx.resources debugs.
void dumpResourceTree();

// The binary content of the running program: the executable's own, or its
// data file's when it is a maintenance tool.
struct ProgramContent
{
    QList<Varnix::StoredOperation> operations;
    Varnix::ResourceCollectionRegistry registry;
    qint64 marker = 0;
    // An installer keeps its executable open: its resources read from it.
    std::unique_ptr<QFile> file;
};
// Throws Varnix::Error.
ProgramContent readProgramContent(const QString &binaryFile);

// A lock file of that name beside the executable, or, when that folder
// cannot be written (a tool installed by an administrator, run by a user), in
// the runtime folder under a name made of the executable's path.
QString lockFilePath(const QString &name);

// A fatal log line for an exception that left an event handler.
[[noreturn]] void fatalException(const std::exception_ptr &exception);

} // namespace AppSupport

// The application base of every mode, over QCoreApplication or QApplication.
template <typename Base>
class VarnixApp : public Base
{
public:
    VarnixApp(int &argc, char **argv)
        : Base(argc, argv, QT_VERSION_CHECK(5, 5, 1))
    {
    }

    ~VarnixApp() override
    {
        AppSupport::unregisterMetaResources(m_metaResources);
    }

    // An exception that leaves an event handler ends the process with a
    // fatal message; nothing sensible can run on after it.
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return Base::notify(receiver, event);
        } catch (...) {
            AppSupport::fatalException(std::current_exception());
        }
    }

    void registerMetaResources(const Varnix::ResourceCollection &collection)
    {
        m_metaResources += AppSupport::registerMetaResources(collection);
    }

    static QString binaryFile() { return QCoreApplication::applicationFilePath(); }
    static QString datFile(const QString &binaryFile) { return AppSupport::datFile(binaryFile); }
    static void dumpResourceTree() { AppSupport::dumpResourceTree(); }

private:
    QList<QByteArray> m_metaResources; // registered under ":/metadata"
};

#endif // VARNIX_VARNIXAPP_H
