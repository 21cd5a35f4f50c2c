#!/usr/bin/python3
"""Independent NTRIP 1.0 peers for the stream tests, built only on the standard
library (socket, base64).  Requests are composed here from their parts, so the
module's bytes are compared with the protocol text, not with the module's code.

Modes (every text argument may use \\r and \\n escapes):

  caster  --get MOUNT [--user U --password P]   expect a client's GET request
          --source PASSWORD MOUNT STR           or a server's SOURCE request
          --reply TEXT [--data N] [--hold-ms T] [--read N]
      Listens on 127.0.0.1 (a free port), prints "PORT <n>", accepts one
      connection, reads the request up to its blank line, sends the reply and N
      data bytes (byte i is i % 251) in one send, then reads N bytes back when
      --read is given, keeps the connection T ms and closes.  Prints
      "REQUEST <hex>", "CHECK ok" or "CHECK bad <expected hex>", and with --read
      "READ ok" or "READ bad <count>".

  client  PORT (--get MOUNT [--user U --password P] | --source PASSWORD MOUNT STR
          | --raw TEXT) [--split-ms T] [--data N] [--read N] [--until-closed]
          [--wait-ms T]
      Connects to 127.0.0.1:PORT, sends the request (in two halves T ms apart
      with --split-ms), then N data bytes once the caster answered, reads the
      reply and prints "REPLY <hex>".  A caster that refuses or drops a request
      closes the connection: the reply is what came until then.  One that takes
      it answers "ICY 200 OK" and keeps the connection: the reply is that line,
      or with --until-closed all that came until the caster closed.  --wait-ms
      (default 30000) only bounds a caster that does neither.  With --read N it
      reads N data bytes after the reply and prints "DATA ok" or "DATA bad
      <count>".
"""
import base64
import socket
import sys
import time


def unescape(text):
    return text.replace("\\r", "\r").replace("\\n", "\n").encode("latin-1")


def get_request(mount, user, password):
    req = b"GET /" + mount.encode() + b" HTTP/1.0\r\n"
    req += b"User-Agent: NTRIP KAVEX\r\n"
    if user:
        token = base64.b64encode((user + ":" + password).encode()).decode()
        req += b"Authorization: Basic " + token.encode() + b"\r\n"
    else:
        req += b"Accept: */*\r\nConnection: close\r\n"
    return req + b"\r\n"


def source_request(password, mount, string):
    return (b"SOURCE " + password.encode() + b" " + mount.encode() + b"\r\n"
            b"Source-Agent: NTRIP KAVEX\r\nSTR: " + string.encode() + b"\r\n\r\n")


def pattern(n):
    return bytes(i % 251 for i in range(n))


def recv_until(conn, deadline, done, limit=None):
    """Receives until done(what came), the peer closes or the deadline passes;
    never more than limit bytes when a limit is given."""
    got = b""
    while not done(got) and time.time() < deadline:
        conn.settimeout(max(0.01, deadline - time.time()))
        try:
            chunk = conn.recv(4096 if limit is None else limit - len(got))
        except socket.timeout:
            break
        if not chunk:
            break
        got += chunk
    return got


def recv_exact(conn, n, deadline):
    return recv_until(conn, deadline, lambda got: len(got) >= n, n)


def options(argv):
    opts = {"user": "", "password": ""}
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--get":
            opts["get"] = argv[i + 1]
            i += 2
        elif a == "--source":
            opts["source"] = argv[i + 1:i + 4]
            i += 4
        elif a in ("--user", "--password", "--reply", "--raw"):
            opts[a[2:]] = argv[i + 1]
            i += 2
        elif a == "--until-closed":
            opts["until-closed"] = True
            i += 1
        elif a in ("--data", "--hold-ms", "--read", "--split-ms", "--wait-ms"):
            opts[a[2:]] = int(argv[i + 1])
            i += 2
        else:
            opts.setdefault("args", []).append(a)
            i += 1
    return opts


def request_of(opts):
    if "get" in opts:
        return get_request(opts["get"], opts["user"], opts["password"])
    if "source" in opts:
        return source_request(*opts["source"])
    return unescape(opts.get("raw", ""))


def caster(opts):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("PORT", listener.getsockname()[1], flush=True)
    listener.settimeout(10)
    conn, _ = listener.accept()
    req = recv_until(conn, time.time() + 10, lambda got: b"\r\n\r\n" in got)
    print("REQUEST", req.hex(), flush=True)
    expected = request_of(opts)
    print("CHECK ok" if req == expected else "CHECK bad " + expected.hex(), flush=True)
    conn.sendall(unescape(opts.get("reply", "")) + pattern(opts.get("data", 0)))
    if "read" in opts:
        got = recv_exact(conn, opts["read"], time.time() + 10)
        print("READ ok" if got == pattern(opts["read"]) else "READ bad %d" % len(got), flush=True)
    time.sleep(opts.get("hold-ms", 0) / 1000.0)
    conn.close()
    listener.close()


def client(opts):
    port = int(opts["args"][0])
    conn = socket.create_connection(("127.0.0.1", port), timeout=5)
    req = request_of(opts)
    if "split-ms" in opts:
        half = len(req) // 2
        conn.sendall(req[:half])
        time.sleep(opts["split-ms"] / 1000.0)
        conn.sendall(req[half:])
    else:
        conn.sendall(req)
    deadline = time.time() + opts.get("wait-ms", 30000) / 1000.0
    reply = recv_until(conn, deadline, lambda got: b"\r\n" in got)
    accepted = reply.startswith(b"ICY 200 OK\r\n")
    if "data" in opts and accepted:
        conn.sendall(pattern(opts["data"]))
    data = b""
    if "read" in opts:
        data = reply[len(b"ICY 200 OK\r\n"):]
        reply = reply[:len(b"ICY 200 OK\r\n")]
        data += recv_exact(conn, opts["read"] - len(data), time.time() + 10)
    elif not accepted or "until-closed" in opts:
        reply += recv_until(conn, deadline, lambda got: False)
    print("REPLY", reply.hex(), flush=True)
    if "read" in opts:
        print("DATA ok" if data == pattern(opts["read"]) else "DATA bad %d" % len(data), flush=True)
    conn.close()


if __name__ == "__main__":
    o = options(sys.argv[2:])
    {"caster": caster, "client": client}[sys.argv[1]](o)
