"""What the tests' Python stand-in servers share: they serve on 127.0.0.1 at a port the
system picks, and print it (several ports: one line, separated by spaces) as their first line
of output, which the test reads (tests/support/local_server.h) before it sends a request.

A server script beside a test imports it with:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    from local_http import serve
"""
import threading
from http.server import ThreadingHTTPServer


def serve(handler, count=1, server_class=ThreadingHTTPServer):
    """Serves handler on count ports until the process is ended; never returns."""
    servers = [server_class(("127.0.0.1", 0), handler) for _ in range(count)]
    for server in servers:
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(" ".join(str(server.server_address[1]) for server in servers), flush=True)
    threading.Event().wait()
