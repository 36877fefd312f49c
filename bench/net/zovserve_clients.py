#!/usr/bin/env python3
"""How zovserve holds up against idle, slow and greedy clients.

Starts `zovserve serve --threads 4` on 127.0.0.1 (port 0) with a certificate and a tree of its
own, then for each scenario opens the crowd, waits a moment, and times a normal client (a new
TLS connection and one GET) three times. It also sends an oversized POST and a head with a
million header lines and reports how soon they are refused and the server's peak memory.

    bench/net/zovserve_clients.py [path/to/zovserve]
"""
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

CROWD = 5


def start_server(zovserve, work):
    cert = os.path.join(work, "cert")
    tree = os.path.join(work, "tree")
    os.makedirs(tree)
    with open(os.path.join(tree, "news.html"), "w") as f:
        f.write("<p>news</p>\n")
    subprocess.run([zovserve, "cert", "--out", cert], check=True, stdout=subprocess.DEVNULL)
    proc = subprocess.Popen(
        [zovserve, "serve", "--root", tree, "--cert", cert, "--threads", "4"],
        stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    port = int(line.strip().rstrip("/").rsplit(":", 1)[1])
    threading.Thread(target=lambda: proc.stdout.read(), daemon=True).start()
    ctx = ssl.create_default_context(cafile=os.path.join(cert, "ca.pem"))
    return proc, port, ctx


def tls(port, ctx, timeout=30):
    raw = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    return ctx.wrap_socket(raw, server_hostname="localhost")


def normal_client(port, ctx):
    """Seconds for a new connection to get the news page, or None on failure."""
    start = time.monotonic()
    try:
        with tls(port, ctx) as s:
            s.sendall(b"GET /news.html HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            reply = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
        if not reply.startswith(b"HTTP/1.1 200"):
            return None
    except OSError:
        return None
    return time.monotonic() - start


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def idle_tcp(port, ctx, stop, ready):
    s = socket.create_connection(("127.0.0.1", port))
    ready.release()
    stop.wait()
    s.close()


def idle_tls(port, ctx, stop, ready):
    s = tls(port, ctx)
    ready.release()
    stop.wait()
    s.close()


def slow_tls_hello(port, ctx, stop, ready):
    # The first bytes of a TLS record, one every 200 ms.
    s = socket.create_connection(("127.0.0.1", port))
    ready.release()
    for b in b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" * 10:
        if stop.wait(0.2):
            break
        try:
            s.send(bytes([b]))
        except OSError:
            break
    s.close()


def slow_headers(port, ctx, stop, ready):
    s = tls(port, ctx)
    ready.release()
    head = b"GET /news.html HTTP/1.1\r\nHost: localhost\r\n" + b"X-Slow: y\r\n" * 200
    for i in range(len(head)):
        if stop.wait(0.2):
            break
        try:
            s.send(head[i:i + 1])
        except OSError:
            break
    s.close()


def keep_alive_after_reply(port, ctx, stop, ready):
    s = tls(port, ctx)
    s.sendall(b"GET /news.html HTTP/1.1\r\nHost: localhost\r\n\r\n")
    s.recv(65536)
    ready.release()
    stop.wait()
    s.close()


def scenario(name, crowd, port, ctx, count=CROWD):
    stop = threading.Event()
    ready = threading.Semaphore(0)
    threads = [threading.Thread(target=crowd, args=(port, ctx, stop, ready), daemon=True)
               for _ in range(count)]
    for t in threads:
        t.start()
    # The crowd is in place (connected, or through its first reply) before the timing starts.
    for _ in threads:
        ready.acquire(timeout=60)
    time.sleep(0.3)
    times = [normal_client(port, ctx) for _ in range(3)]
    stop.set()
    for t in threads:
        t.join(timeout=5)
    shown = ", ".join("failed" if t is None else f"{t * 1000:.0f} ms" for t in times)
    print(f"{name:<44} {shown}")


def refused_at_once(port, ctx, head, body_bytes):
    """Seconds until the status line arrives, and the status line."""
    start = time.monotonic()
    status = b""
    try:
        with tls(port, ctx) as s:
            s.sendall(head)
            sent = 0
            s.settimeout(0.05)
            block = b"x" * 65536
            while sent < body_bytes:
                try:
                    status = s.recv(256)
                    break
                except (socket.timeout, ssl.SSLWantReadError):
                    pass
                s.sendall(block)
                sent += len(block)
            s.settimeout(30)
            if not status:
                status = s.recv(256)
    except OSError:
        # The server answered and closed while the request was still being sent.
        status = status or b"closed by the server"

    return time.monotonic() - start, status.split(b"\r\n")[0].decode(errors="replace")


def main():
    zovserve = sys.argv[1] if len(sys.argv) > 1 else "build/release/tools/zovserve/zovserve"
    with tempfile.TemporaryDirectory() as work:
        proc, port, ctx = start_server(zovserve, work)
        try:
            print(f"zovserve --threads 4; a normal client's GET, three times, while "
                  f"{CROWD} connections ...")
            scenario("... sit idle without a byte", idle_tcp, port, ctx)
            scenario("... sit idle after the TLS handshake", idle_tls, port, ctx)
            scenario("... sit idle after a reply (keep-alive)", keep_alive_after_reply, port, ctx)
            scenario("... send their TLS hello a byte per 200 ms", slow_tls_hello, port, ctx)
            scenario("... send their headers a byte per 200 ms", slow_headers, port, ctx)
            scenario("200 keep-alive connections after a reply", keep_alive_after_reply, port,
                     ctx, 200)
            before = peak_kib(proc.pid)
            t, status = refused_at_once(
                port, ctx, b"POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1073741824"
                b"\r\n\r\n", 1 << 30)
            print(f"POST of 1 GiB: {status!r} after {t * 1000:.0f} ms")
            t, status = refused_at_once(
                port, ctx, b"POST / HTTP/1.1\r\nHost: localhost\r\n\r\n", 0)
            print(f"POST without Content-Length: {status!r} after {t * 1000:.0f} ms")
            many = b"GET /news.html HTTP/1.1\r\nHost: localhost\r\n" + b"X: y\r\n" * 1000000
            t, status = refused_at_once(port, ctx, many, 0)
            print(f"1,000,000 header lines: {status!r} after {t * 1000:.0f} ms")
            print(f"server peak memory: {before} KiB before the refusals, "
                  f"{peak_kib(proc.pid)} KiB after")
        finally:
            proc.terminate()
            proc.wait()


if __name__ == "__main__":
    main()
