/*
 * Carries single file-system steps to the elevated server and brings their outcome back.
 * Registration installs both ends: runInElevatedServer() as the elevation hook and serveStep() as
 * the command's handler. Both must stream the same fields in the same order: kind, root, path,
 * second, flag and data one way, done and error the other.
 */
#include "remote/elevatedlinksafe.h"

#include "foundation/errors.h"
#include "platform/linksafe.h"
#include "remote/remoteclient.h"
#include "remote/remoteobject.h"
#include "remote/servercommand.h"

#include <QtCore/QDataStream>

#include <cerrno>

namespace Varnix {

namespace {

const char StepCommand[] = "LinkSafeStep";

class LinkSafeClient : public RemoteObject
{
public:
    LinkSafeClient() : RemoteObject(QLatin1String(StepCommand)) {}

    bool reach() { return connectToServer(); }

    QByteArray run(const Platform::LinkSafeStep &step)
    {
        return callWithNotices(QLatin1String(StepCommand),
            encodeValues(qint32(step.kind), step.root, step.path, step.second, step.flag, step.data),
            [](const QByteArray &, const QByteArray &) {}, [] {}, 1000);
    }
};

bool runInElevatedServer(const Platform::LinkSafeStep &step, int *errorNumber)
{
    *errorNumber = 0;
    // Returns made without a readable reply leave errorNumber at 0.
    if (!RemoteClient::instance().isActive())
        return false;
    LinkSafeClient client;
    if (!client.reach())
        return false;
    // An Error thrown during the exchange becomes a plain false here.
    try {
        const QByteArray reply = client.run(step);
        QDataStream stream(reply);
        prepareStream(stream);
        bool done = false;
        qint32 error = 0;
        stream >> done >> error;
        if (stream.status() != QDataStream::Ok)
            return false;
        *errorNumber = int(error);
        return done;
    } catch (const Error &) {
        return false;
    }
}

void serveStep(ServerExchange &exchange)
{
    qint32 kind = 0;
    Platform::LinkSafeStep step;
    exchange.arguments() >> kind >> step.root >> step.path >> step.second >> step.flag >> step.data;
    bool done = false;
    int error = EINVAL;
    // kind arrives as a bare number, so its range is checked before the cast; an unreadable or
    // unknown request runs nothing and is answered with false and EINVAL. A new kind outside
    // Remove to Append needs wider bounds here.
    if (exchange.arguments().status() == QDataStream::Ok && kind >= Platform::LinkSafeStep::Remove
            && kind <= Platform::LinkSafeStep::Append) {
        step.kind = Platform::LinkSafeStep::Kind(kind);
        error = 0;
        done = Platform::runLinkSafeStep(step, &error);
    }
    exchange.reply(encodeValues(done, qint32(error)));
}

} // namespace

void registerElevatedLinkSafeSteps()
{
    Platform::setLinkSafeElevation(&runInElevatedServer);
    registerServerCommand(QByteArray(StepCommand), &serveStep);
}

} // namespace Varnix
