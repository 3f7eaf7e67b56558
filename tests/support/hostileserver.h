#ifndef VNXTEST_HOSTILESERVER_H
#define VNXTEST_HOSTILESERVER_H

#include "testservers.h"

namespace VnxTest {

// An HTTP server that misbehaves on request, as a hostile or broken
// repository would. A URL's first path part names the fault as
// "<kind>-<behaviour>", the rest a file of directory() + "/root". The fault
// hits only files of its kind: "xml" (a name ending in Updates.xml),
// "archive" (a .7z that is not a meta archive) or "any"; other files, and
// the fault "plain", are served as they are. Behaviours:
//   hold      reads the request and never answers
//   holdbody  announces one byte more than the file, sends half, holds
//   cut       sends half the file without a length, then closes
//   trickle   announces the file and sends one byte every half second
//   endless   sends the file, then filler without end (no length)
//   huge      announces 80 MiB: the file padded with filler
//   gzip      a gzip body, marked so, inflating to 1 GiB, whatever was asked
//   nest      Updates.xml with 50,000 nested elements in its first package
//   bigtext   Updates.xml with a 60 MiB text in its first package
//   bigattr   Updates.xml with a 60 MiB attribute in its first package
// A first path part that names a route set with setRoute takes that route's
// fault, so one URL can behave well for an installation and badly later.
// Every request is logged as "GET <path> encoding=<Accept-Encoding>".
class HostileServer : public PythonHttpServer
{
public:
    bool start();
    QString root() const { return directory() + QLatin1String("/root"); }
    // url(fault + "/" + path)
    QUrl faultUrl(const QString &fault, const QString &path) const;
    bool setRoute(const QString &route, const QString &fault);
};

} // namespace VnxTest

#endif // VNXTEST_HOSTILESERVER_H
