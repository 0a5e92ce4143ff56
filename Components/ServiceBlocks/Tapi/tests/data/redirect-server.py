# A web server for the media addresses' downloads: serves a folder, and answers
# "/redirect?<address>" with a redirect (302) to that address.
# Command line and first line as `python3 -m http.server`: port --bind address --directory
# folder; it prints "Serving HTTP on <address> port <port>" once it listens.
import argparse
import http.server
import os
import urllib.parse

parser = argparse.ArgumentParser()
parser.add_argument("port", type=int)
parser.add_argument("--bind", default="127.0.0.1")
parser.add_argument("--directory", default=".")
args = parser.parse_args()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        if parts.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", urllib.parse.unquote(parts.query))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = os.path.join(args.directory, parts.path.lstrip("/"))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *unused):
        pass


server = http.server.ThreadingHTTPServer((args.bind, args.port), Handler)
server.daemon_threads = True
print("Serving HTTP on %s port %d" % server.server_address[:2], flush=True)
server.serve_forever()
