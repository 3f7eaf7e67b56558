# Handler of the download tests, appended to the shared server prelude.
# Routes of the handler: /plain, /relative (301 to b/target), /b/target,
# /nolength, /loop-a <-> /loop-b, /chain/N -> /chain/N+1, /short (closes in
# mid-body), /reset (ends the connection in mid-body as a dying server's
# system does), /missing and /denied (XML error bodies), /stall, /to-file,
# /secret (Basic auth alice:right, asked every time), /cross (auth, then a
# redirect to localhost), /open (logs whether Authorization came along).
import struct


class Handler(Base):
    def do_GET(self):
        path = self.path
        if path == "/plain":
            self.reply(200, b"plain content")
        elif path == "/relative":
            self.reply(301, headers={"Location": "b/target"})
        elif path == "/b/target":
            self.reply(200, b"redirected content")
        elif path == "/nolength":
            self.reply(200, b"x" * 5000, length=False)
        elif path == "/loop-a":
            self.reply(302, headers={"Location": "/loop-b"})
        elif path == "/loop-b":
            self.reply(302, headers={"Location": "/loop-a"})
        elif path.startswith("/chain/"):
            n = int(path[7:])
            if n >= int(self.headers.get("X-Chain-End", "1000")):
                self.reply(200, b"end of chain")
            else:
                self.reply(302, headers={"Location": "/chain/%d" % (n + 1)})
        elif path == "/ten":
            self.reply(302, headers={"Location": "/chain/991"})
        elif path == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"y" * 500)
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
        elif path == "/reset":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"y" * 50000)
            self.wfile.flush()
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
        elif path == "/missing":
            self.reply(404, b"<?xml version='1.0'?><Error><Code>NoSuchKey</Code></Error>",
                       {"Content-Type": "application/xml"})
        elif path == "/denied":
            self.reply(403, b"<?xml version='1.0'?><Error><Code>AccessDenied</Code></Error>",
                       {"Content-Type": "application/xml"})
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"z")
            self.wfile.flush()
            time.sleep(60)
        elif path == "/to-file":
            self.reply(302, headers={"Location": "file:///etc/hostname"})
        elif path in ("/secret", "/cross"):
            if self.headers.get("Authorization") != basic("alice", "right"):
                self.reply(401, b"no", {"WWW-Authenticate": 'Basic realm="<b>Vault</b>"'})
            elif path == "/secret":
                self.reply(200, b"secret content")
            else:
                self.reply(302, headers={"Location": "http://localhost:%d/open" % self.server.server_address[1]})
        elif path == "/open":
            log("open host=%s auth=%s" % (self.headers.get("Host"), self.headers.get("Authorization")))
            self.reply(200, b"open content")
        else:
            self.reply(404, b"unknown")
