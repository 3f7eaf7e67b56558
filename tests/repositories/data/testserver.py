# A small HTTP server for the repository tests. Serves the folder given as
# the first argument and a few special paths, logging each request path to
# the file named by the second argument when given; binds port 0 on 127.0.0.1 and
# prints "PORT <n>" once it listens.
#   /redirect/<n>/<path>   n redirects (relative Location) before <path>
#   /goto?<url>            one redirect to the absolute <url>
#   /loop/a, /loop/b       redirect to each other
#   /status/<code>/<path>  that status with an XML error body
#   /auth/<path>           Basic authentication as user:secret
#   /nolength/<path>       the file without Content-Length
#   /truncate/<path>       announces the whole file, sends half, closes
#   /stall/<path>          headers, then nothing for a minute
import base64
import http.server
import os
import sys
import time
import urllib.parse

ROOT = os.path.abspath(sys.argv[1])
LOG = sys.argv[2] if len(sys.argv) > 2 else None
EXPECTED = 'Basic ' + base64.b64encode(b'user:secret').decode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def body(self, path):
        full = os.path.abspath(os.path.join(ROOT, urllib.parse.unquote(path).lstrip('/')))
        if not full.startswith(ROOT + os.sep) or not os.path.isfile(full):
            return None
        with open(full, 'rb') as f:
            return f.read()

    def send(self, code, data, headers=(), length=True):
        self.send_response(code)
        for key, value in headers:
            self.send_header(key, value)
        if length:
            self.send_header('Content-Length', str(len(data)))
        else:
            self.send_header('Connection', 'close')
        self.end_headers()
        self.wfile.write(data)
        if not length:
            self.close_connection = True

    def do_GET(self):
        if LOG:
            with open(LOG, 'a') as log:
                log.write(self.path + '\n')
        path, _, query = self.path.partition('?')
        parts = path.split('/')
        if path.startswith('/redirect/'):
            count = int(parts[2])
            rest = '/'.join(parts[3:])
            target = ('/redirect/%d/%s' % (count - 1, rest)) if count > 1 else '/' + rest
            return self.send(302, b'moved', [('Location', target)])
        if path in ('/loop/a', '/loop/b'):
            return self.send(302, b'moved', [('Location', '/loop/' + ('b' if path[-1] == 'a' else 'a'))])
        if path == '/goto':
            return self.send(302, b'moved', [('Location', urllib.parse.unquote(query))])
        if path.startswith('/status/'):
            code = int(parts[2])
            return self.send(code, b'<?xml version="1.0"?><Error><Code>Denied</Code></Error>',
                             [('Content-Type', 'application/xml')])
        if path.startswith('/auth/'):
            if self.headers.get('Authorization') != EXPECTED:
                return self.send(401, b'no', [('WWW-Authenticate', 'Basic realm="Test Realm"')])
            path = path[len('/auth'):]
        if path.startswith('/stall/'):
            self.send_response(200)
            self.send_header('Content-Length', '1000')
            self.end_headers()
            self.wfile.flush()
            time.sleep(60)
            return
        mode = None
        for prefix in ('/nolength/', '/truncate/'):
            if path.startswith(prefix):
                mode = prefix
                path = path[len(prefix) - 1:]
        data = self.body(path)
        if data is None:
            return self.send(404, b'<html><body>404 Not Found</body></html>')
        if mode == '/nolength/':
            return self.send(200, data, length=False)
        if mode == '/truncate/':
            self.send_response(200)
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.send(200, data)


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
print('PORT %d' % server.server_address[1], flush=True)
server.serve_forever()
