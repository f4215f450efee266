#!/usr/bin/env python3
"""Serves a folder (the web build's site) on 127.0.0.1 until Ctrl+C, at the port named after the
folder or else at a free one, and prints the address. What a browser can take compressed
(Accept-Encoding: gzip) goes out gzip-compressed.
    serve_site.py FOLDER [PORT]"""
import functools
import gzip
import http.server
import os
import sys

COMPRESSED_TYPES = ('text/', 'application/javascript', 'application/wasm', 'application/json')


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      '.wasm': 'application/wasm', '.js': 'text/javascript'}
    _cache = {}  # path -> (mtime, compressed bytes)

    def _wants_gzip(self):
        for part in self.headers.get('Accept-Encoding', '').split(','):
            name, _, params = part.strip().partition(';')
            if name.strip().lower() == 'gzip' and params.replace(' ', '') != 'q=0':
                return True
        return False

    def do_GET(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path):
            path = os.path.join(path, 'index.html')
        kind = self.guess_type(path)
        if not (os.path.isfile(path) and self._wants_gzip() and kind.startswith(COMPRESSED_TYPES)):
            return super().do_GET()
        mtime = os.stat(path).st_mtime_ns
        cached = self._cache.get(path)
        if cached is None or cached[0] != mtime:
            with open(path, 'rb') as f:
                cached = (mtime, gzip.compress(f.read(), compresslevel=9, mtime=0))
            self._cache[path] = cached
        body = cached[1]
        self.send_response(200)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Encoding', 'gzip')
        self.send_header('Vary', 'Accept-Encoding')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def port_named(text):
    """The port a user named (1 to 65535), or None."""
    if not text.isdigit() or not 1 <= int(text) <= 65535:
        return None
    return int(text)


def main():
    folder = sys.argv[1]
    port = 0
    if len(sys.argv) > 2:
        port = port_named(sys.argv[2])
        if port is None:
            print(f"qx: '{sys.argv[2]}' is not a port (use a number from 1 to 65535)",
                  file=sys.stderr)
            sys.exit(2)
    handler = functools.partial(Handler, directory=folder)
    try:
        server = http.server.ThreadingHTTPServer(('127.0.0.1', port), handler)
    except OSError as e:
        print(f'qx: cannot serve on 127.0.0.1:{port}: {e.strerror}', file=sys.stderr)
        sys.exit(1)
    print(f'qx: serving {folder} at http://127.0.0.1:{server.server_address[1]}/ '
          '(Ctrl+C stops)', flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == '__main__':
    main()
