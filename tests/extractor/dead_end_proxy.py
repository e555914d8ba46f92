"""A proxy that forwards nothing: it writes the target of every request it gets to a log
file, one per line ("host:port" for CONNECT, the absolute address otherwise), and answers
502. Prints its port on the first line.

usage: dead_end_proxy.py LOG_FILE
"""

import socketserver
import sys


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline(65536).decode("latin-1").strip()
        parts = line.split()
        if len(parts) >= 2:
            with open(self.server.log_path, "a", encoding="latin-1") as log:
                log.write(parts[1] + "\n")
        self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


def main():
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log_path = sys.argv[1]
    open(server.log_path, "w").close()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
