# A web server that serves a folder once and then stops answering: the first GET of a file
# is answered, every HEAD reports a Last-Modified one second later than the one before, and
# the second GET of a file touches "<file>.stalled" in the folder and never answers (unless
# --always-answer is given).
# Command line and first line as `python3 -m http.server`: port --bind address --directory
# folder; it prints "Serving HTTP on <address> port <port>" once it listens.
import argparse
import email.utils
import http.server
import os
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("port", type=int)
parser.add_argument("--bind", default="127.0.0.1")
parser.add_argument("--directory", default=".")
parser.add_argument("--always-answer", action="store_true")
# With --always-answer every GET is answered: the server only keeps reporting newer times.
args = parser.parse_args()

lock = threading.Lock()
gets = {}
heads = [0]
start = time.time()


class Handler(http.server.BaseHTTPRequestHandler):
    def path_on_disk(self):
        return os.path.join(args.directory, self.path.lstrip("/"))

    def do_HEAD(self):
        with lock:
            heads[0] += 1
            moment = start + heads[0]
        self.send_response(200)
        self.send_header("Last-Modified", email.utils.formatdate(moment, usegmt=True))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        path = self.path_on_disk()
        with lock:
            gets[path] = gets.get(path, 0) + 1
            count = gets[path]
        if count > 1 and not args.always_answer:
            open(path + ".stalled", "w").close()
            threading.Event().wait()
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
