/*
 * Answers requests for files below root() over HTTP and spoils the answers that the URL's first
 * part, or a route standing in for it, selects. The C++ side starts the server with a Python
 * handler class, builds URLs, and writes route files; the handler does the rest for each GET. The
 * two sides share nothing but the folder: setRoute writes below root()/.routes and the handler
 * looks there under its working directory, which therefore has to be root(). Routes are read on
 * every request, so a changed route takes effect without a restart.
 */
#include "support/hostileserver.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace VnxTest {

// The handler uses Base, log, os and time without defining them, so the script it is put into has
// to supply them. "/xml-cut/repo/Updates.xml" splits into fault "xml-cut" and file
// "repo/Updates.xml"; the fault then splits at its first '-' into kind "xml" and behaviour "cut".
// Announced lengths must match what is written: "nest" adds 50,000 times 7 bytes, the length of
// "<a>" plus "</a>", which is 350,000. Clients that give up early break the pipe, and that is
// ignored.
static const char hostileHandler[] = R"PY(
import gzip
MiB = 1024 * 1024
_bomb = []
def bomb():
    # Gzip members one after another are one gzip body: 1024 of 1 MiB of
    # zeros each, built at once.
    if not _bomb:
        _bomb.append(gzip.compress(bytes(MiB), 9) * 1024)
    return _bomb[0]

def kind_of(name):
    if name.endswith("Updates.xml"):
        return "xml"
    if name.endswith(".7z") and not name.endswith("meta.7z"):
        return "archive"
    return "other"

class Handler(Base):
    def head_and_body(self, status, length, headers=None):
        self.send_response(status)
        for key, value in (headers or {}).items():
            self.send_header(key, value)
        if length is None:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(length))
        self.end_headers()

    def inserted(self, body, piece_writer):
        # Writes body with piece_writer's output inside its first package.
        mark = body.find(b"</PackageUpdate>")
        if mark < 0:
            mark = body.find(b"</Updates>")
        self.wfile.write(body[:mark])
        piece_writer()
        self.wfile.write(body[mark:])

    def do_GET(self):
        path = self.path.split("?")[0]
        fault, _, rest = path.lstrip("/").partition("/")
        log("GET %s encoding=%s" % (self.path, self.headers.get("Accept-Encoding", "")))
        route = os.path.join(os.getcwd(), ".routes", fault)
        if os.path.isfile(route):
            with open(route) as f:
                fault = f.read().strip()
        full = os.path.join(os.getcwd(), rest)
        if not os.path.isfile(full):
            return self.reply(404, b"not found")
        with open(full, "rb") as f:
            body = f.read()
        target, _, behaviour = fault.partition("-")
        if fault == "plain" or target not in (kind_of(rest), "any"):
            return self.reply(200, body)
        try:
            self.misbehave(behaviour, body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def misbehave(self, behaviour, body):
        filler = (b" " if kind_of(self.path.split("?")[0]) == "xml" else b"\0") * (64 * 1024)
        if behaviour == "hold":
            time.sleep(3600)
        elif behaviour == "holdbody":
            self.head_and_body(200, len(body) + 1)
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            time.sleep(3600)
        elif behaviour == "cut":
            self.head_and_body(200, None)
            self.wfile.write(body[:len(body) // 2])
        elif behaviour == "trickle":
            self.head_and_body(200, len(body))
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(0.5)
        elif behaviour == "endless":
            self.head_and_body(200, None)
            self.wfile.write(body)
            while True:
                self.wfile.write(filler)
        elif behaviour == "huge":
            size = 80 * MiB
            self.head_and_body(200, size)
            self.wfile.write(body)
            left = size - len(body)
            while left > 0:
                piece = filler[:min(left, len(filler))]
                self.wfile.write(piece)
                left -= len(piece)
        elif behaviour == "gzip":
            data = bomb()
            self.head_and_body(200, len(data), {"Content-Encoding": "gzip"})
            self.wfile.write(data)
        elif behaviour == "nest":
            depth = 50000
            self.head_and_body(200, len(body) + depth * 7)
            self.inserted(body, lambda: self.wfile.write(b"<a>" * depth + b"</a>" * depth))
        elif behaviour in ("bigtext", "bigattr"):
            size = 60 * MiB
            opening, closing = ((b"<Description>", b"</Description>") if behaviour == "bigtext"
                                else (b'<UpdateFile CompressedSize="', b'"/>'))
            self.head_and_body(200, len(body) + len(opening) + size + len(closing))
            def piece():
                self.wfile.write(opening)
                for _ in range(size // MiB):
                    self.wfile.write(b"1" * MiB)
                self.wfile.write(closing)
            self.inserted(body, piece)
        else:
            self.reply(400, b"unknown fault")
        self.wfile.flush()
)PY";

// The script has to stay plain ASCII: it is converted as Latin-1, which would garble UTF-8 text.
bool HostileServer::start()
{
    return PythonHttpServer::start(QString::fromLatin1(hostileHandler));
}

// The handler cuts the path at its first slash, so the fault must hold none. A route name fits in
// its place: faultUrl("r1", "Updates.xml") asks for "r1/Updates.xml" and gets whatever fault route
// r1 holds at that moment.
QUrl HostileServer::faultUrl(const QString &fault, const QString &path) const
{
    return url(fault + QLatin1Char('/') + path);
}

// Setting a route again replaces its fault. False means that the route file could not be opened or
// was not taken in full.
bool HostileServer::setRoute(const QString &route, const QString &fault)
{
    // An existing folder is fine here; if it cannot be made, opening the file below fails and
    // reports it.
    QDir().mkpath(root() + QLatin1String("/.routes"));
    // The route must be a single path part, since the handler looks up just the text before the
    // first slash.
    QFile file(root() + QLatin1String("/.routes/") + route);
    // Bytes written are compared with UTF-16 units, which agree because fault names are ASCII. The
    // file closes on return, so a request made afterwards sees the new fault.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(fault.toUtf8()) == fault.size();
}

} // namespace VnxTest
